#pragma once

// A crash of the server (a fault inside a database engine, say) leaves one line on stderr
// naming the signal, the faulting address and what the crashing thread was doing; the
// process then dies of the same signal, so the service manager sees a crash and restarts it.
namespace CrashTrace {
// Installs the handlers; call once, early in main().
void install();
// Gives the calling thread its own signal stack, so even a stack overflow is reported.
void prepareThread();
// What this thread is doing, for the crash line (copied; empty clears). Never put request
// text or secrets here.
void setActivity(const char *text);
}
