#pragma once
#include <QString>

// The program updater "atuexe" beside the executable.
namespace Updater {
// Its path in `exeFolder` (a folder ending in a separator).
QString Path(const QString &exeFolder);
// The one argument it receives.
QString Argument();

enum class Outcome {
    Missing, // no updater file: nothing to do
    Started, // running on its own: the program ends
    Failed,  // there but could not be started: the program stays open
};
// Starts it without waiting when the file exists. On failure `why` says, in words for the
// user, what stopped it.
Outcome Start(const QString &exeFolder, QString *why = nullptr);
}
