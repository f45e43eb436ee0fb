// produtosverko-batch: the catalogue's long jobs for cron and systemd timers, without any window.
#include "app/numericlocale.h"
#include "batch/batchtool.h"
#include <QCoreApplication>
#include "catalog/remoteprovider.h"

int main(int argc, char *argv[])
{
    IgnoreBrokenPipes();
    QCoreApplication app(argc, argv);
    UseCNumericFormatting();
    QCoreApplication::setApplicationName(QStringLiteral("produtosverko-batch"));
    return BatchTool::run(app.arguments().mid(1));
}
