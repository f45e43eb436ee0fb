#include "app/actionerror.h"
#include "app/dataerror.h"
#include <new>

namespace UiAction {

const char *const OutOfMemoryMessage =
    "Faltou memória para concluir a operação. Feche outros programas ou reduza a quantidade de dados "
    "e tente de novo.";
const char *const InternalErrorMessage =
    "Ocorreu um erro interno no programa e a operação não foi concluída. Tente de novo; se o erro se repetir, "
    "avise o suporte e informe o texto abaixo.";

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

} // namespace UiAction
