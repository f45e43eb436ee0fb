// produtosverko-batch: the catalogue's long jobs for cron and systemd timers, without any window.
#include "batch/batchtool.h"
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("produtosverko-batch"));
    return BatchTool::run(app.arguments().mid(1));
}
