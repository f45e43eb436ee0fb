#pragma once
#include "app/actionerror.h"
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <utility>

// The one way a window handler runs work that may fail: a wait cursor while it runs (gone again on every
// path, before any message shows), and whatever escapes turned into a message for the user. Errors the
// data layer raises for users keep their own text; an out-of-memory and any other fault get a Portuguese
// text that says what to do, with the technical text kept for support.
namespace UiAction {

enum class Cursor { Wait, Keep };

// Shows the text describe() gives (app/actionerror.h) for an exception that left a handler.
void report(std::exception_ptr error);

class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// Controls switched off while a long handler runs, and on again on every path out of it.
class DisabledWhile
{
public:
    explicit DisabledWhile(const QList<QWidget *> &widgets);
    ~DisabledWhile();
    DisabledWhile(const DisabledWhile &) = delete;
    DisabledWhile &operator=(const DisabledWhile &) = delete;

private:
    QList<QPointer<QWidget>> m_widgets;
};

// Runs f; returns whether it completed. When it did not, the user has been told why.
template <class F>
bool run(F &&f, Cursor cursor = Cursor::Wait)
{
    try {
        if (cursor == Cursor::Wait) {
            WaitCursor busy;
            std::forward<F>(f)();
        } else {
            std::forward<F>(f)();
        }
        return true;
    } catch (...) {
        report(std::current_exception());
        return false;
    }
}

} // namespace UiAction
