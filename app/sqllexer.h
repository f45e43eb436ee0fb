#pragma once
#include <QString>
#include <QStringView>

// Splits a Firebird statement into tokens the way the engine's own lexer does, so that what is
// text, a comment or a name here is the same there. Everything that rewrites or checks SQL text
// goes through it: the ":NAME" rewrite, and the integration server's check of what it runs.
//
// Where the engine's reading is not obvious it was measured on the engine itself:
// - a plain string '...' doubles a quote inside; so does a quoted name "...";
// - q'<d>...<d>' runs to the first <d>' after the opening (no doubling inside); ( [ { < close with
//   ) ] } >; any other ASCII character, also a blank, a line break or a quote, closes with itself.
//   Without that closing pair (or with a non-ASCII <d>), q is a word and the quote starts a plain
//   string;
// - X'..' is a binary string only with an even number of hex digits; otherwise X is a word again;
// - -- runs to the line feed or carriage return (no other line break ends it); /* to the first */;
// - white space is blank, tab, line feed and carriage return only;
// - a number ends at the first character that cannot continue it: 1GEN_ID is 1 and GEN_ID, 1E5X is
//   1E5 and X, 0x1G is 0x1 and G, 1e1e1 is 1e1 and e1; 0x takes at most 16 hex digits (more: 0 and a
//   word). A malformed number (1E, 1.5E, 1.2.3, 1E+, or digits worth more than 2^63) is refused by
//   the engine: its first character is an Invalid token and lexing goes on after it;
// - a word starts with an ASCII letter, "{", "}" or "_" and goes on with those, digits and "$"
//   (so A{1} is one name); non-ASCII characters are not part of any word.
namespace SqlLexer {

enum class Kind : unsigned char {
    Space,
    LineComment,
    BlockComment,
    String,     // '...'
    QString,    // q'<d>...<d>'
    HexString,  // X'0A1B'
    QuotedName, // "..."
    Number,     // 12  1.5  .5  1.  1E5  0x1F
    Word,       // keywords and names, also _charset introducers
    Parameter,  // :NAME, the client's named parameter (not the engine's syntax: rewritten to "?")
    Marker,     // ?
    Operator,   // punctuation: one character, or two for <= >= <> != ^= ~= !< !> ^< ^> ~< ~> ||
    Unterminated, // a string, q-string-turned-string, quoted name or block comment without its end
    Invalid,    // what the engine refuses to read: a malformed number's first character, a non-ASCII character
};

struct Token
{
    Kind kind = Kind::Space;
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype size() const { return end - begin; }
};

class Lexer
{
public:
    explicit Lexer(QStringView text) : m_text(text) {}
    // The next token; false at the end of the text.
    bool next(Token *token);

private:
    qsizetype number(qsizetype i) const; // end of the number at i, or -1 when malformed
    qsizetype quoted(qsizetype i) const; // end of the '...' or "..." at i, or -1 when unterminated
    qsizetype qString(qsizetype i);      // end of the q-string at i, or -1 when it is none

    QStringView m_text;
    qsizetype m_pos = 0;
    // For each closing character: a q-string closed by it was looked for from here on and not
    // found, so any later one is not found either (keeps q'!q'!q'!... linear).
    qsizetype m_noClosingFrom[128] = {};
    bool m_noClosingKnown[128] = {};
};

// Whether a token is text of the statement's data or a comment, rather than code.
inline bool IsLiteral(Kind k)
{
    return k == Kind::String || k == Kind::QString || k == Kind::HexString;
}
inline bool IsSkipped(Kind k)
{
    return k == Kind::Space || k == Kind::LineComment || k == Kind::BlockComment;
}

} // namespace SqlLexer
