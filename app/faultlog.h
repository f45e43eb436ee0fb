#pragma once
#include <QString>

// The user's own record of the faults the programs met: every error shown to the user and every
// failure of the batch tool, one line each with the time and the program, in
// $XDG_DATA_HOME/ProdutosVerko/erros.log (~/.local/share/ProdutosVerko/erros.log), readable by the
// user alone. Kept under about a megabyte: the older part moves to erros.log.1.
namespace FaultLog {
QString path();
// Writes one line; a failure to write is ignored (the fault itself is still shown).
void write(const QString &text);
}
