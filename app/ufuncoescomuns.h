#pragma once
#include <QLocale>
#include <QString>
#include <QStringList>

// The decimal digits of a text, in order.
QString SoNumero(const QString &texto);

// Splits with delimited-text rules: a blank also separates pieces, a piece in
// double quotes is taken whole without its quotes (a doubled quote inside is one quote).
void SplitString(QChar Delimitador, const QString &Texto, QStringList &Lista);

// Company code given by the first command-line argument ("codempresa=7"), or a null
// string when the argument gives none.
QString CompanyCodeFromArgument(const QString &firstArgument);

// SQL text literal: enclosed in single quotes, every quote inside doubled.
QString QuotedStr(const QString &value);

// LIKE pattern of typed text: each blank becomes "%", every letter is upper-cased (as
// UPPER() does in a UTF8 database, accented letters included), "%" added at the start
// (when leading) and at the end.
QString SearchPattern(const QString &typed, bool leading = true);

// The condition "column matches typed text" ignoring case and accents ("ipe" finds "IPÊ",
// "tabua" finds "TÁBUA"): the column under the accent-insensitive Unicode collation, LIKE
// the quoted SearchPattern. The column must be a text column of a UTF8 database.
QString TextMatches(const QString &column, const QString &typed);

// Whether a company code can name a company (an integer); an empty code, one that was not
// read or any other text cannot, and no search of that company can list anything.
bool CompanyCodeKnown(const QString &code);
// What the user is told when the company is unknown.
extern const QString UnknownCompanyMessage;

// `locale` reading numbers strictly: a group separator is refused, so "0.125" under a decimal
// comma is no number rather than 125. For numbers people type or write as text in a sheet.
QLocale PlainNumberLocale(QLocale locale = QLocale());

// Whether users other than the owner may read, or change, a file: a secret or a configuration
// that others can read leaks, one they can change is no longer the owner's word.
bool ReadableByOthers(const QString &path);
bool WritableByOthers(const QString &path);

// Rounds to `casas` decimals, exact halves to the even neighbour.
double ArredondaCasa(double value, int casas);

// Formats with a pattern such as "###,##0.000" or "###,##0.###" under `locale`'s separators.
QString FormatFloat(const QString &pattern, double value, const QLocale &locale = QLocale());

// How far a long job is, "1.200 de 4.850": grouped as the program's Portuguese texts are,
// whatever the machine's locale.
QString CountOfTotal(int done, int total);
// Where a job the user stopped ended: "Interrompido pelo usuário: 1.200 de 4.850 produtos".
QString StoppedAt(int done, int total, const QString &what);
