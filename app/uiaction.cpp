#include "app/uiaction.h"
#include "app/messages.h"
#include "app/dataerror.h"
#include <QApplication>
#include <new>

namespace UiAction {

const char *const OutOfMemoryMessage =
    "Faltou memória para concluir a operação. Feche outros programas ou reduza a quantidade de dados "
    "e tente de novo.";
const char *const InternalErrorMessage =
    "Ocorreu um erro interno no programa e a operação não foi concluída. Tente de novo; se o erro se repetir, "
    "avise o suporte e informe o texto abaixo.";

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

DisabledWhile::DisabledWhile(const QList<QWidget *> &widgets)
{
    for (QWidget *w : widgets)
        if (w && w->isEnabled()) {
            w->setEnabled(false);
            m_widgets << w;
        }
}

DisabledWhile::~DisabledWhile()
{
    for (const QPointer<QWidget> &w : m_widgets)
        if (w)
            w->setEnabled(true);
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DataError &e) {
        return e.message();
    } catch (const std::bad_alloc &) {
        return QString::fromUtf8(OutOfMemoryMessage);
    } catch (const std::exception &e) {
        return QString::fromUtf8(InternalErrorMessage) + QStringLiteral("\n\nDetalhe técnico: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString::fromUtf8(InternalErrorMessage) + QStringLiteral("\n\nDetalhe técnico: exceção desconhecida");
    }
}

void report(std::exception_ptr error) { Messages::error(describe(error)); }

} // namespace UiAction
