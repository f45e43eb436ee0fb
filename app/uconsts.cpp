/*
 * Derives the program's folder and, below it, the INI path, whose file name comes from NrSerie.
 */
#include "app/uconsts.h"
#include "app/ufuncwin.h"
#include <QCoreApplication>
#include <QDir>

namespace {
// A static inside a function exists from its first use, whatever the initialisation order; empty
// means no override.
QString &exeFolderOverride()
{
    static QString folder;
    return folder;
}
}

QString ExeFolder()
{
    QString folder = exeFolderOverride();
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    // "/opt/app" becomes "/opt/app/".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

void SetExeFolderForTesting(const QString &folder) { exeFolderOverride() = folder; }

QString IniTalvero()
{
    // The doubled separator the concatenation produces is harmless; keep the path clean here.
    return ExeFolder() + QStringLiteral("configuracoes/") + NrSerie(QStringLiteral("C")) + QStringLiteral(".Ini");
}
