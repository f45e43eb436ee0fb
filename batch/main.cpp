// produtosverko-batch: the catalogue's long jobs for cron and systemd timers, without any window.
#include "batch/batchtool.h"
#include <QCoreApplication>
#include "data/remoteprovider.h"

int main(int argc, char *argv[])
{
    IgnoreBrokenPipes();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("produtosverko-batch"));
    return BatchTool::run(app.arguments().mid(1));
}
