/*
 * Starts the updater program found beside the executable as a detached process, and reports
 * whether it was missing, started or failed.
 */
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

Outcome Start(const QString &exeFolder, QString *why)
{
    const QString path = Path(exeFolder);
    const QFileInfo file(path);
    // A folder of that name counts as missing too.
    if (!file.isFile())
        return Outcome::Missing;
    // An argument list, not a command line: blanks in the folder cannot split it.
    QProcess process;
    process.setProgram(path);
    process.setArguments({Argument()});
    process.setWorkingDirectory(exeFolder);
    if (process.startDetached())
        return Outcome::Started;
    // The most specific reason wins: a missing execute permission, then Qt's own message if it
    // names a known error, then a general sentence. A caller may pass null.
    if (why) {
        if (!file.isExecutable())
            *why = QStringLiteral("o arquivo não tem permissão de execução");
        else if (!process.errorString().isEmpty() && process.error() != QProcess::UnknownError)
            *why = process.errorString();
        else
            *why = QStringLiteral("o sistema recusou executá-lo");
    }
    return Outcome::Failed;
}
}
