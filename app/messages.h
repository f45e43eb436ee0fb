#pragma once
#include <QString>
#include <functional>

// The one seam through which the program talks to the user in boxes: the
// standard error dialog, plain information boxes and Yes/No questions ("Atenção").
// Tests install a sink to read what the user would have seen and to answer.
// The seam itself needs no widget: the windowed program installs the message boxes
// (app/messageboxes.h) as its presenter; without one, texts go to the standard error.
class MessageSink
{
public:
    virtual ~MessageSink() = default;
    virtual void error(const QString &text) = 0;
    virtual void information(const QString &text) = 0;
    virtual bool question(const QString &text) = 0;
};

namespace Messages {
// Also written to the user's fault log (app/faultlog.h), with or without a sink.
void error(const QString &text);
void information(const QString &text);
bool question(const QString &text);
// Installs a sink (nullptr restores the presenter: the message boxes); returns the previous one.
MessageSink *install(MessageSink *sink);
// What shows the texts when no sink is installed; the windowed program sets its message boxes
// here once at start. Without a presenter, errors and information go to the standard error and
// a question is answered No.
void installPresenter(MessageSink *presenter);
}
