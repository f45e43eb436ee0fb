#pragma once

// Files, SQL and the wire carry numbers with a decimal point whatever the user's locale; the
// user's own formatting goes through QLocale, which does not read the C library's locale.

// Sets the C library's LC_NUMERIC to "C" for the whole process. Qt's application object sets
// every category from the environment (LANG=pt_BR.UTF-8 gives a decimal comma to printf,
// strtod and everything linked that uses them, libxlsxwriter and the database client among
// them), so call this right after creating it and before any other thread starts.
void UseCNumericFormatting();

// The same for the calling thread only, for as long as the object lives: for code that writes
// a file format from a library and must be right also in a process that never called the above.
class CNumericScope
{
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope &) = delete;
    CNumericScope &operator=(const CNumericScope &) = delete;

private:
    void *m_previous = nullptr;
    void *m_own = nullptr;
};
