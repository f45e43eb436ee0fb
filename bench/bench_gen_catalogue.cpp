// Writes a scale catalogue: bench_gen_catalogue FILE.fdb N
#include "benchsupport.h"
#include <QCoreApplication>
#include <cstdio>

// Passes the file name and product count from the command line to the generator, or returns 2 when
// either is missing.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: %s FILE.fdb PRODUCTS\n", argv[0]);
        return 2;
    }
    Bench::scaleCatalogue(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]).toInt());
    return 0;
}
