/*
 * Splits SQL text into tokens by the engine's rules, one for each call of next(). The first
 * character chooses the branch, and helpers for quoted text, q-strings and numbers return the end
 * position or -1 when the form does not hold. Every token starts where the previous one ended, and
 * spaces, comments and malformed pieces are tokens too, so the ranges cover the text without gaps.
 * The state between calls is the position and what qString remembers of its failed searches.
 */
#include "app/sqllexer.h"

namespace SqlLexer {
namespace {
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
// Firebird 3 counts the braces among the letters of a name.
bool isLetter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '{' || c == '}'; }
bool isHex(char16_t c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isIdent(char16_t c) { return isLetter(c) || isDigit(c) || c == '_' || c == '$'; }
bool isSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parameter names follow the client's rule, which takes any letter.
bool paramStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool paramPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// A delimiter without a mirrored partner closes itself, as in q'!a!'.
char16_t closingOf(char16_t c)
{
    switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return c;
    }
}

bool twoCharOperator(char16_t a, char16_t b)
{
    switch (a) {
    case '<': return b == '=' || b == '>';
    case '>': return b == '=';
    case '!': case '^': case '~': return b == '=' || b == '<' || b == '>';
    case '|': return b == '|';
    default: return false;
    }
}
}

// Returns the position after the closing quote, or -1 when there is none. A doubled quote belongs
// to the content: in 'it''s' the pair at 3 and 4 is skipped and the quote at 6 ends the token at
// 7.
qsizetype Lexer::quoted(qsizetype i) const
{
    const char16_t quote = m_text[i].unicode();
    const qsizetype n = m_text.size();
    for (qsizetype j = i + 1; j < n; ++j) {
        if (m_text[j].unicode() != quote)
            continue;
        if (j + 1 < n && m_text[j + 1].unicode() == quote) {
            ++j;
            continue;
        }
        return j + 1;
    }
    return -1;
}

qsizetype Lexer::qString(qsizetype i)
{
    const qsizetype n = m_text.size();
    if (i + 2 >= n || m_text[i + 1] != QLatin1Char('\''))
        return -1;
    const char16_t open = m_text[i + 2].unicode();
    // The engine compares bytes of UTF-8: a non-ASCII delimiter's first byte is never followed by a quote.
    if (open >= 128)
        return -1;
    // An ASCII opener gives an ASCII closer, which bounds the index into the two tables below.
    const char16_t closing = closingOf(open);
    const qsizetype from = i + 3;
    // A search that failed from an earlier position proves there is no closing pair further on
    // either. Without this shortcut, a text full of unclosed q' openings would be scanned to its
    // end for each one.
    if (m_noClosingKnown[closing] && from >= m_noClosingFrom[closing])
        return -1;
    // A lone quote does not end the string: q'(it's)' runs on to the bracket and quote at 7 and 8,
    // and ends at 9.
    for (qsizetype k = from; k + 1 < n; ++k)
        if (m_text[k].unicode() == closing && m_text[k + 1] == QLatin1Char('\''))
            return k + 2;
    m_noClosingKnown[closing] = true;
    m_noClosingFrom[closing] = from;
    return -1;
}

// Expects a digit, or a point followed by one, at i. Returns the end of the number, or -1 when it
// is refused as a whole.
qsizetype Lexer::number(qsizetype i) const
{
    const qsizetype n = m_text.size();
    auto at = [&](qsizetype k) -> char16_t { return k < n ? m_text[k].unicode() : 0; };

    // 0x followed by 1 to 16 hex digits; with more, the engine reads 0 and then a word.
    if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && isHex(at(i + 2))) {
        qsizetype j = i + 2;
        while (j < n && isHex(at(j)))
            ++j;
        // With more digits, the loop below reads the 0 and stops at the x.
        if (j - (i + 2) <= 16)
            return j;
    }

    // expSign means that the place for a sign has passed, so a first exponent digit sets it as
    // well. 1e-5 is complete, while 1e and 1e+ end without expDigit and are refused.
    bool digit = false, decimal = false, exp = false, expSign = false, expDigit = false;
    // The digits' value, ignoring the point: above 2^63 the engine refuses the number.
    constexpr quint64 limit = quint64(1) << 63;
    quint64 value = 0;
    bool overflow = false;
    qsizetype j = i;
    for (; j < n; ++j) {
        const char16_t c = at(j);
        if (expDigit && !isDigit(c))
            break;
        if (expSign && !isDigit(c))
            return -1;
        if (exp) {
            if (c == '-' || c == '+')
                expSign = true;
            else if (isDigit(c))
                expDigit = expSign = true;
            else
                return -1;
        } else if (c == '.') {
            if (decimal)
                return -1;
            decimal = true;
        } else if (isDigit(c)) {
            digit = true;
            const unsigned d = unsigned(c - '0');
            if (!overflow) {
                // Tested before multiplying, so value never exceeds the limit: 9223372036854775808
                // still passes, a final 9 instead of the 8 overflows. Digits after the point
                // count, those of the exponent do not.
                if (value > (limit - d) / 10)
                    overflow = true;
                else
                    value = value * 10 + d;
            }
        } else if ((c == 'E' || c == 'e') && digit) {
            exp = true;
        } else {
            break;
        }
    }
    if (overflow || (exp && !expDigit))
        return -1;
    return j;
}

// Returns false only at the end of the text; otherwise it moves forward by at least one character,
// so a loop over it ends.
bool Lexer::next(Token *token)
{
    const qsizetype n = m_text.size();
    const qsizetype i = m_pos;
    if (i >= n)
        return false;
    auto at = [&](qsizetype k) -> char16_t { return k < n ? m_text[k].unicode() : 0; };
    auto take = [&](Kind kind, qsizetype end) {
        *token = {kind, i, end};
        m_pos = end;
        return true;
    };
    const char16_t c = at(i);

    if (isSpace(c)) {
        qsizetype j = i + 1;
        while (j < n && isSpace(at(j)))
            ++j;
        return take(Kind::Space, j);
    }
    // The line break stays outside the comment and starts a Space token.
    if (c == '-' && at(i + 1) == '-') {
        qsizetype j = i + 2;
        while (j < n && at(j) != '\n' && at(j) != '\r')
            ++j;
        return take(Kind::LineComment, j);
    }
    if (c == '/' && at(i + 1) == '*') {
        const qsizetype close = m_text.indexOf(QLatin1String("*/"), i + 2);
        // An unclosed comment takes the rest of the text, so the next call returns false.
        return close < 0 ? take(Kind::Unterminated, n) : take(Kind::BlockComment, close + 2);
    }
    if (c == '\'' || c == '"') {
        const qsizetype end = quoted(i);
        if (end < 0)
            return take(Kind::Unterminated, n);
        return take(c == '\'' ? Kind::String : Kind::QuotedName, end);
    }
    // Must come before the word branch, which would take the q as a name. When no q-string holds,
    // control falls through to it.
    if (c == 'q' || c == 'Q') {
        const qsizetype end = qString(i);
        if (end >= 0)
            return take(Kind::QString, end);
    }
    if ((c == 'x' || c == 'X') && at(i + 1) == '\'') {
        qsizetype j = i + 2;
        while (j < n && isHex(at(j)))
            ++j;
        // Digits must come in pairs: x'ABC' fails here and becomes the word x followed by a
        // string, while x'' passes with none.
        if (at(j) == '\'' && (j - (i + 2)) % 2 == 0)
            return take(Kind::HexString, j + 1);
    }
    if (isDigit(c) || (c == '.' && isDigit(at(i + 1)))) {
        const qsizetype end = number(i);
        if (end >= 0)
            return take(Kind::Number, end);
        // The engine gives up on the number and reads its first character alone.
        return take(c == '.' ? Kind::Operator : Kind::Invalid, i + 1);
    }
    if (isLetter(c) || c == '_') {
        qsizetype j = i + 1;
        while (j < n && isIdent(at(j)))
            ++j;
        return take(Kind::Word, j);
    }
    // A colon right after another one starts no parameter, so a::b gives two operators between two
    // words.
    if (c == ':' && i + 1 < n && paramStart(m_text[i + 1]) && (i == 0 || at(i - 1) != ':')) {
        qsizetype j = i + 2;
        while (j < n && paramPart(m_text[j]))
            ++j;
        return take(Kind::Parameter, j);
    }
    if (c == '?')
        return take(Kind::Marker, i + 1);
    if (c >= 128) {
        // A surrogate pair stays in one token, so that no range cuts a character in half.
        const bool pair = QChar::isHighSurrogate(c) && QChar::isLowSurrogate(at(i + 1));
        return take(Kind::Invalid, i + (pair ? 2 : 1));
    }
    if (twoCharOperator(c, at(i + 1)))
        return take(Kind::Operator, i + 2);
    // Whatever no branch claimed, such as a comma or a bracket, passes as a one-character
    // operator.
    return take(Kind::Operator, i + 1);
}

} // namespace SqlLexer
