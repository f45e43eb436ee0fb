/*
 * Scope guards change the cursor and the widgets' enabled state and undo it when destroyed, also
 * when an exception passes.
 */
#include "app/uiaction.h"
#include "app/messages.h"
#include <QApplication>

namespace UiAction {

// Qt stacks override cursors, so nested guards each undo their own.
WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

DisabledWhile::DisabledWhile(const QList<QWidget *> &widgets)
{
    // Remembers only the widgets it switches off itself; one already disabled stays so afterwards.
    for (QWidget *w : widgets)
        if (w && w->isEnabled()) {
            w->setEnabled(false);
            m_widgets << w;
        }
}

DisabledWhile::~DisabledWhile()
{
    // A widget destroyed in the meantime reads as null here.
    for (const QPointer<QWidget> &w : m_widgets)
        if (w)
            w->setEnabled(true);
}

void report(std::exception_ptr error) { Messages::error(describe(error)); }

} // namespace UiAction
