#pragma once
#include <QStringList>

// The command-line tool's subcommands. Everything goes to stdout (the summary, or one JSON object with
// --json) and stderr (errors, and a progress bar when stderr is a terminal); nothing asks a question.
namespace BatchTool {
// Exit codes.
constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int BadArguments = 2;

// Runs one subcommand with its arguments (the program name left out); returns the exit code.
int run(const QStringList &arguments);
}
