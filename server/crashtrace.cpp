#include "server/crashtrace.h"
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
thread_local char t_activity[192];

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Formatting by hand: the handler may call nothing that allocates or locks.
struct Line
{
    char buf[512];
    size_t n = 0;
    void add(const char *s)
    {
        while (*s && n < sizeof buf - 1)
            buf[n++] = *s++;
    }
    void addNumber(uintptr_t v, unsigned base)
    {
        char digits[24];
        int k = 0;
        do {
            const unsigned d = unsigned(v % base);
            digits[k++] = char(d < 10 ? '0' + d : 'a' + d - 10);
            v /= base;
        } while (v && k < int(sizeof digits));
        while (k > 0 && n < sizeof buf - 1)
            buf[n++] = digits[--k];
    }
};

void onFatalSignal(int sig, siginfo_t *info, void *)
{
    Line line;
    line.add("integration-server: crashed: fatal signal ");
    line.addNumber(uintptr_t(sig), 10);
    line.add(" (");
    line.add(signalName(sig));
    line.add(")");
    if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE) && info->si_code > 0) {
        line.add(" at address 0x");
        line.addNumber(reinterpret_cast<uintptr_t>(info->si_addr), 16);
    } else if (info && info->si_code <= 0) {
        line.add(" sent by process ");
        line.addNumber(uintptr_t(info->si_pid), 10);
    }
    if (t_activity[0]) {
        line.add(" while ");
        line.add(t_activity);
    }
    line.add("\n");
    ssize_t ignored = write(STDERR_FILENO, line.buf, line.n);
    (void)ignored;
    // SA_RESETHAND put the default action back: the signal ends the process as a crash.
    raise(sig);
}
}

namespace CrashTrace {
void install()
{
    prepareThread();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
}

void prepareThread()
{
    // Left allocated for the thread's life: the handler may run on it at any moment.
    const size_t size = 64 * 1024;
    stack_t st;
    std::memset(&st, 0, sizeof st);
    st.ss_sp = std::malloc(size);
    if (!st.ss_sp)
        return;
    st.ss_size = size;
    sigaltstack(&st, nullptr);
}

void setActivity(const char *text)
{
    // Written with a plain copy; a crash in the middle leaves at worst a cut text.
    size_t i = 0;
    if (text)
        for (; text[i] && i < sizeof t_activity - 1; ++i)
            t_activity[i] = text[i];
    t_activity[i] = '\0';
}
}
