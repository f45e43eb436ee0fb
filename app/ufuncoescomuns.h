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

// LIKE pattern of typed text: each blank becomes "%", only a-z are upper-cased,
// "%" added at the start (when leading) and at the end.
QString SearchPattern(const QString &typed, bool leading = true);

// Rounds to `casas` decimals, exact halves to the even neighbour.
double ArredondaCasa(double value, int casas);

// Formats with a pattern such as "###,##0.000" or "###,##0.###" under `locale`'s separators.
QString FormatFloat(const QString &pattern, double value, const QLocale &locale = QLocale());
