#include "app/numericlocale.h"
#include <clocale>
#include <locale.h>

void UseCNumericFormatting()
{
    std::setlocale(LC_NUMERIC, "C");
}

CNumericScope::CNumericScope()
{
    // A copy of the thread's current locale with only the numbers changed: texts keep their
    // character set.
    const locale_t current = uselocale(static_cast<locale_t>(0));
    const locale_t base = duplocale(current);
    if (!base)
        return;
    const locale_t own = newlocale(LC_NUMERIC_MASK, "C", base);
    if (!own) {
        freelocale(base);
        return;
    }
    m_own = own;
    m_previous = uselocale(own);
}

CNumericScope::~CNumericScope()
{
    if (!m_own)
        return;
    uselocale(static_cast<locale_t>(m_previous));
    freelocale(static_cast<locale_t>(m_own));
}
