#pragma once
#include <QString>

// Folder of the running executable, ending in a separator. Tests may point it elsewhere.
QString ExeFolder();
void SetExeFolderForTesting(const QString &folder);

// Full path of the per-machine INI file.
QString IniTalvero();
