/*
 * Text, number and file permission helpers that keep no changing state between calls. Some build
 * on others: SplitString takes the command-line argument apart for CompanyCodeFromArgument,
 * TextMatches quotes what SearchPattern builds, and StoppedAt embeds CountOfTotal.
 */
#include "app/ufuncoescomuns.h"
#include <QFileInfo>
#include <cmath>

// Compares with ASCII digits, so digits of other scripts are dropped as well: "12.345-6" gives
// "123456".
QString SoNumero(const QString &texto)
{
    QString out;
    for (QChar c : texto)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

// With ";" as delimiter, a b;"c;d"; gives a, b, c;d and an empty piece. Two delimiters in a row
// also leave an empty piece between them: "a;;b" gives three.
void SplitString(QChar Delimitador, const QString &Texto, QStringList &Lista)
{
    Lista.clear();
    const int n = Texto.size();
    auto isBlank = [&](int i) { return i < n && Texto[i].unicode() >= 1 && Texto[i].unicode() <= 32; };
    int p = 0;
    while (isBlank(p))
        ++p;
    while (p < n) {
        QString piece;
        if (Texto[p] == QLatin1Char('"')) {
            ++p;
            // A quoted piece without its closing quote runs to the end of the text.
            while (p < n) {
                if (Texto[p] == QLatin1Char('"')) {
                    if (p + 1 < n && Texto[p + 1] == QLatin1Char('"')) {
                        piece += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                piece += Texto[p++];
            }
        } else {
            const int start = p;
            while (p < n && Texto[p].unicode() > 32 && Texto[p] != Delimitador)
                ++p;
            piece = Texto.mid(start, p - start);
        }
        Lista << piece;
        while (isBlank(p))
            ++p;
        if (p < n && Texto[p] == Delimitador) {
            if (p + 1 == n)
                Lista << QString(); // a trailing delimiter leaves an empty last piece
            do {
                ++p;
            } while (isBlank(p));
        }
    }
}

QString CompanyCodeFromArgument(const QString &firstArgument)
{
    if (firstArgument.isEmpty())
        return QString();
    QStringList pieces;
    SplitString(QLatin1Char('='), firstArgument, pieces);
    // The name is compared case-sensitively. "codempresa=" gives an empty but non-null code, so
    // the caller can tell it from an argument that names no company, which gives null.
    if (pieces.size() >= 2 && pieces[0] == QLatin1String("codempresa"))
        return pieces[1].isNull() ? QStringLiteral("") : pieces[1];
    return QString();
}

QString QuotedStr(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// "mesa ipe" becomes "%MESA%IPE%", or "MESA%IPE%" without leading, so the words must occur in the
// order typed.
QString SearchPattern(const QString &typed, bool leading)
{
    QString out;
    out.reserve(typed.size() + 2);
    for (QChar c : typed) {
        if (c == QLatin1Char(' '))
            out += QLatin1Char('%');
        else
            out += c.toUpper(); // one to one, as the database's UPPER()
    }
    return (leading ? QStringLiteral("%") : QString()) + out + QLatin1Char('%');
}

QString TextMatches(const QString &column, const QString &typed)
{
    return column + QStringLiteral(" COLLATE UNICODE_CI_AI LIKE ") + QuotedStr(SearchPattern(typed));
}

// The header's extern declaration gives this external linkage; a const at namespace level would
// otherwise be local to its source file.
const QString UnknownCompanyMessage = QStringLiteral(
    "Empresa desconhecida: não há como listar produtos sem saber a empresa. Inicie o programa com o código da "
    "empresa, por exemplo: ProdutosVerko codempresa=1. Sem esse argumento a empresa é lida da tabela EMPRESA "
    "do banco de dados configurado; confira se ele está acessível e tem a empresa cadastrada.");

bool CompanyCodeKnown(const QString &code)
{
    bool ok = false;
    // Surrounding blanks are accepted, and so are 0 and negative numbers; a value beyond the range
    // of int is not.
    code.trimmed().toInt(&ok);
    return ok;
}

QLocale PlainNumberLocale(QLocale locale)
{
    // Adds to the options the locale already has; the parameter is a copy, so the caller's locale
    // keeps its own.
    locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
    return locale;
}

bool ReadableByOthers(const QString &path)
{
    // The group counts as others: mode 0640 gives true, 0600 false.
    return QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther);
}

bool WritableByOthers(const QString &path)
{
    return QFileInfo(path).permissions() & (QFile::WriteGroup | QFile::WriteOther);
}

double ArredondaCasa(double value, int casas)
{
    // 0.125 to 2 decimals scales to 12.5 and gives 0.12. Only halves exact in binary count: 1.005
    // scales to just under 100.5 and gives 1.
    const double factor = std::pow(10.0, casas);
    // nearbyint follows the default rounding mode: exact halves to the even neighbour
    return std::nearbyint(value * factor) / factor;
}

// Only the digits after the dot and a comma before it matter in the pattern: "0" is a decimal
// always shown, "#" one shown when needed. The value is written with the maximum number of
// decimals, then surplus zeros are cut. Under Brazilian separators "###,##0.0##" turns 1234.5 into
// "1.234,500" and then "1.234,5".
QString FormatFloat(const QString &pattern, double value, const QLocale &locale)
{
    const int dot = pattern.indexOf(QLatin1Char('.'));
    int minDec = 0, maxDec = 0;
    if (dot >= 0) {
        for (int i = dot + 1; i < pattern.size(); ++i) {
            if (pattern[i] == QLatin1Char('0'))
                ++minDec, ++maxDec;
            else if (pattern[i] == QLatin1Char('#'))
                ++maxDec;
        }
    }
    const bool grouping = pattern.left(dot < 0 ? pattern.size() : dot).contains(QLatin1Char(','));
    // Half away from zero, as pattern formatting does.
    const double factor = std::pow(10.0, maxDec);
    // 2.5 without decimals gives 3 here, where ArredondaCasa gives 2.
    double rounded = std::round(std::fabs(value) * factor) / factor;
    if (value < 0)
        rounded = -rounded;
    QLocale loc = locale;
    // Replaces the locale's own options, so the pattern alone decides on grouping.
    loc.setNumberOptions(grouping ? QLocale::NumberOptions() : QLocale::OmitGroupSeparator);
    QString text = loc.toString(rounded, 'f', maxDec);
    if (maxDec > minDec) {
        const QString dec = loc.decimalPoint();
        const int dp = text.lastIndexOf(dec);
        if (dp >= 0) {
            int end = text.size();
            // Stops at the first digit that is not zero, or once only the minDec obligatory
            // decimals are left.
            while (end > dp + dec.size() + minDec && text[end - 1] == loc.zeroDigit()[0])
                --end;
            // With no decimal left the separator goes too: "1.234,000" under "###,##0.###" ends as
            // "1.234".
            if (minDec == 0 && end == dp + dec.size())
                end = dp;
            text.truncate(end);
        }
    }
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

QString CountOfTotal(int done, int total)
{
    static const QLocale pt(QLocale::Portuguese, QLocale::Brazil);
    return QStringLiteral("%1 de %2").arg(pt.toString(done), pt.toString(total));
}

QString StoppedAt(int done, int total, const QString &what)
{
    // Both texts go in with one arg call, so a "%2" inside the first would not be replaced by the
    // second.
    return QStringLiteral("Interrompido pelo usuário: %1 %2").arg(CountOfTotal(done, total), what);
}
