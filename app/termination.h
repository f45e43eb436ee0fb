#pragma once

// The database client library installs signal handlers of its own that swallow
// SIGTERM, SIGINT and SIGHUP. So these signals are blocked in every thread (call
// BlockTerminationSignals first in main, before any thread starts) and read from a
// signalfd by the event loop, which then ends (QuitOnTerminationSignals, once the
// application object exists).
void BlockTerminationSignals();
void QuitOnTerminationSignals();
// True once such a signal arrived, also when it came before the event loop ran
// (e.g. while a start-up error box was open).
bool TerminationRequested();
