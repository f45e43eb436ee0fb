#include "products/updater.h"
#include <QFileInfo>
#include <QProcess>

namespace Updater {
QString Path(const QString &exeFolder)
{
#ifdef Q_OS_WIN
    return exeFolder + QStringLiteral("atuexe.exe");
#else
    return exeFolder + QStringLiteral("atuexe");
#endif
}

QString Argument() { return QStringLiteral("verko;ProdutosVerko"); }

bool Start(const QString &exeFolder)
{
    const QString path = Path(exeFolder);
    if (!QFileInfo(path).isFile())
        return false;
    // An argument list, not a command line: blanks in the folder cannot split it.
    QProcess::startDetached(path, {Argument()}, exeFolder);
    return true;
}
}
