#pragma once
#include <QString>

// The program updater "atuexe" beside the executable.
namespace Updater {
// Its path in `exeFolder` (a folder ending in a separator).
QString Path(const QString &exeFolder);
// The one argument it receives.
QString Argument();
// Starts it without waiting when the file exists; returns whether it existed
// (the program then ends, whether or not the start succeeded).
bool Start(const QString &exeFolder);
}
