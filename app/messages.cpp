#include "app/messages.h"
#include "app/faultlog.h"
#include <QApplication>
#include <QMessageBox>

namespace {
MessageSink *g_sink = nullptr;

QWidget *parentWindow()
{
    QWidget *w = QApplication::activeModalWidget();
    return w ? w : QApplication::activeWindow();
}
}

namespace Messages {
void error(const QString &text)
{
    // Before anything is shown: a program that dies on the box still leaves the line.
    FaultLog::write(text);
    if (g_sink)
        return g_sink->error(text);
    QMessageBox::critical(parentWindow(), QApplication::applicationName(), text);
}

void information(const QString &text)
{
    if (g_sink)
        return g_sink->information(text);
    QMessageBox::information(parentWindow(), QApplication::applicationName(), text);
}

bool question(const QString &text)
{
    if (g_sink)
        return g_sink->question(text);
    return QMessageBox::question(parentWindow(), QStringLiteral("Atenção"), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

MessageSink *install(MessageSink *sink)
{
    MessageSink *previous = g_sink;
    g_sink = sink;
    return previous;
}
}
