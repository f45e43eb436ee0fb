/*
 * Passes each text to the first receiver present: the sink, then the presenter, then the fallback.
 * The two pointers are plain globals, neither owned nor locked, so a receiver must outlive its
 * registration.
 */
#include "app/messages.h"
#include "app/faultlog.h"
#include <cstdio>

namespace {
MessageSink *g_sink = nullptr;
MessageSink *g_presenter = nullptr;

void toStandardError(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}
}

namespace Messages {
void error(const QString &text)
{
    // Before anything is shown: a program that dies on the box still leaves the line.
    FaultLog::write(text);
    if (g_sink)
        return g_sink->error(text);
    if (g_presenter)
        return g_presenter->error(text);
    toStandardError(text);
}

void information(const QString &text)
{
    if (g_sink)
        return g_sink->information(text);
    if (g_presenter)
        return g_presenter->information(text);
    toStandardError(text);
}

bool question(const QString &text)
{
    if (g_sink)
        return g_sink->question(text);
    if (g_presenter)
        return g_presenter->question(text);
    // With nobody to ask, the caller gets the same answer as from a declined question.
    return false;
}

// The returned sink lets a caller put back what it replaced, so installations can nest.
MessageSink *install(MessageSink *sink)
{
    MessageSink *previous = g_sink;
    g_sink = sink;
    return previous;
}

void installPresenter(MessageSink *presenter) { g_presenter = presenter; }
}
