#pragma once
// Answers a modal dialog that the test's next step opens. The code under test may let events through
// before it shows the dialog (a wait, a background read, a progress update), so a one-off timer could
// look too early, find nothing and leave the test waiting on the dialog for ever. This one looks every
// 10 ms from its construction until the wanted dialog is up, acts on it once and stops. It stops too
// when it goes out of scope: declare it after the objects its action uses and in the narrowest block
// around the step, so that it cannot act on a dialog of a later step.
//
// Only for tests that link widgets; kept out of testsupport.h, which the engine's tests include too.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class WhenModal
{
public:
    using Wanted = std::function<bool(QWidget *)>;
    using Action = std::function<void(QWidget *)>;

    // Looks at nothing.
    WhenModal() = default;
    // Acts on the first modal widget `wanted` accepts.
    WhenModal(Wanted wanted, Action act) : m_state(std::make_unique<State>())
    {
        State *s = m_state.get();
        s->wanted = std::move(wanted);
        s->act = std::move(act);
        QObject::connect(&s->timer, &QTimer::timeout, [s] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !s->wanted(w))
                return;
            // Stopped first: the action may run the dialog's own loop, and this must not look again.
            s->timer.stop();
            s->acted = true;
            s->act(w);
        });
        s->timer.start(10);
    }
    // Acts on the first modal dialog of type Dialog.
    template <class Dialog>
    static WhenModal of(std::function<void(Dialog *)> act)
    {
        return WhenModal([](QWidget *w) { return qobject_cast<Dialog *>(w) != nullptr; },
                         [act = std::move(act)](QWidget *w) { act(qobject_cast<Dialog *>(w)); });
    }

    // Acts on the first modal dialog of type Dialog; a modal window of another kind that comes up first
    // (other than the window of type Driven the test drives) is closed instead, so the test fails on what
    // it checks rather than waiting on that window. `seen` says whether it was the dialog.
    template <class Dialog, class Driven>
    static WhenModal ofOrClose(std::function<void(Dialog *)> act, bool *seen = nullptr)
    {
        return WhenModal([](QWidget *w) { return !qobject_cast<Driven *>(w); },
                         [act = std::move(act), seen](QWidget *w) {
                             auto *dialog = qobject_cast<Dialog *>(w);
                             if (seen)
                                 *seen = dialog != nullptr;
                             if (dialog)
                                 act(dialog);
                             else
                                 w->close();
                         });
    }

    // Moving keeps the looking going; destroying or assigning over it stops it. Never from its own action.
    WhenModal(WhenModal &&) = default;
    WhenModal &operator=(WhenModal &&) = default;

    bool acted() const { return m_state && m_state->acted; }
    void stop()
    {
        if (m_state)
            m_state->timer.stop();
    }

private:
    struct State
    {
        QTimer timer;
        Wanted wanted;
        Action act;
        bool acted = false;
    };
    std::unique_ptr<State> m_state; // on the heap: the timer's slot keeps its address when this moves
};
