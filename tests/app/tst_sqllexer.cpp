// The SQL lexer on the cases where Firebird's reading is not the obvious one (each measured on the
// engine), and the ":NAME" rewrite built on it.
#include "app/sqllexer.h"
#include "app/sqlparams.h"
#include <QtTest>

namespace {
// The tokens other than blanks, as "kind:text": S string, Q q-string, H hex string, N quoted name,
// 9 number, W word, P parameter, M marker, O operator, C line comment, B block comment,
// U unterminated, I invalid.
QString tokens(const QString &sql)
{
    using SqlLexer::Kind;
    QStringList out;
    SqlLexer::Lexer lexer(sql);
    SqlLexer::Token t;
    // End of the previous token; blanks move it too, so it covers the whole text.
    qsizetype last = 0;
    while (lexer.next(&t)) {
        // Tokens must tile the input: each begins where the last one ended and holds at least one
        // character. For "1 A" the ranges are 0-1, 1-2 and 2-3. A gap is returned as text, which
        // makes the comparison fail and show the position.
        if (t.begin != last || t.end <= t.begin)
            return QStringLiteral("gap or empty token at %1").arg(t.begin);
        last = t.end;
        const char *k = "?";
        switch (t.kind) {
        // Inside the switch, continue goes on with the while loop, so a blank has been checked for
        // gaps but adds nothing to the list.
        case Kind::Space: continue;
        case Kind::String: k = "S"; break;
        case Kind::QString: k = "Q"; break;
        case Kind::HexString: k = "H"; break;
        case Kind::QuotedName: k = "N"; break;
        case Kind::Number: k = "9"; break;
        case Kind::Word: k = "W"; break;
        case Kind::Parameter: k = "P"; break;
        case Kind::Marker: k = "M"; break;
        case Kind::Operator: k = "O"; break;
        case Kind::LineComment: k = "C"; break;
        case Kind::BlockComment: k = "B"; break;
        case Kind::Unterminated: k = "U"; break;
        case Kind::Invalid: k = "I"; break;
        }
        out << QLatin1String(k) + QLatin1Char(':') + sql.mid(t.begin, t.size());
    }
    // A lexer that stops early would otherwise give a short list that looks complete.
    if (last != sql.size())
        return QStringLiteral("stopped at %1").arg(last);
    return out.join(QLatin1Char(' '));
}
}

class TestSqlLexer : public QObject
{
    Q_OBJECT
private slots:
    void readsAsFirebird_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        // q-strings: the first <closing>' ends them; no doubling inside.
        QTest::newRow("q bang") << "q'!a!!'" << "Q:q'!a!!'";
        QTest::newRow("q braces") << "q'{a}' Q'(b)' q'[c]' q'<d>'" << "Q:q'{a}' Q:Q'(b)' Q:q'[c]' Q:q'<d>'";
        QTest::newRow("q quote inside") << "Q'#it's#'" << "Q:Q'#it's#'";
        QTest::newRow("q blank delimiter") << "q' a '" << "Q:q' a '";
        QTest::newRow("q line break delimiter") << "q'\na\n'" << "Q:q'\na\n'";
        QTest::newRow("q letter delimiter") << "q'aba'" << "Q:q'aba'";
        // The delimiter is itself a quote: opening quote, delimiter, closing delimiter, closing
        // quote, with empty content between.
        QTest::newRow("q quote delimiter") << "q''''" << "Q:q''''";
        // The first two quotes in a row after the delimiter come after the a, so the content is 'a
        // and the last quote is left over, opening a string with no end.
        QTest::newRow("q quote delimiter, rest open") << "q'''a'''" << "Q:q'''a'' U:'";
        // A brace is closed by its mirror image, so {' does not end the text. With no }' ahead,
        // the q is an ordinary word and a plain string follows.
        QTest::newRow("q without its closing") << "q'{a{'" << "W:q S:'{a{'";
        // One ! cannot be both the opening and the closing delimiter.
        QTest::newRow("q too short") << "q'!'" << "W:q S:'!'";
        QTest::newRow("q non-ASCII delimiter") << "q'éxé'" << "W:q S:'éxé'";
        QTest::newRow("q inside a word") << "aq'!x!'" << "W:aq S:'!x!'";
        // With ? as delimiter the quotes around :A are content, because neither follows a ?. The
        // text ends at the ?' and :B is a parameter again.
        QTest::newRow("q hides a parameter") << "q'? ' :A' ?' :B" << "Q:q'? ' :A' ?' P::B";
        // Plain strings, quoted names, binary strings.
        QTest::newRow("doubled quotes") << "'it''s' \"a\"\"b\"" << "S:'it''s' N:\"a\"\"b\"";
        // The doubled quote is content, so the string has no end and takes the rest of the text.
        QTest::newRow("open string") << "'abc'' FROM" << "U:'abc'' FROM";
        QTest::newRow("open name") << "\"abc" << "U:\"abc";
        QTest::newRow("hex") << "X'4142' x''" << "H:X'4142' H:x''";
        QTest::newRow("hex odd") << "X'414'" << "W:X S:'414'";
        QTest::newRow("hex not hex") << "X'41 42'" << "W:X S:'41 42'";
        // Quotes are not doubled in a hex string: it ends at the first one after 41, and the next
        // one opens a plain string.
        QTest::newRow("hex then string") << "X'41''42'" << "H:X'41' S:'42'";
        QTest::newRow("introducer") << "_UTF8'abc'" << "W:_UTF8 S:'abc'";
        // Comments.
        QTest::newRow("slash star slash") << "/*/ x */1" << "B:/*/ x */ 9:1";
        QTest::newRow("open block comment") << "1 /* x *" << "9:1 U:/* x *";
        QTest::newRow("carriage return ends --") << "--x\rWHERE\nA" << "C:--x W:WHERE W:A";
        QTest::newRow("form feed does not end --") << "--x\fWHERE\nA" << "C:--x\fWHERE W:A";
        QTest::newRow("operator before --") << "1 <--1" << "9:1 O:< C:--1";
        QTest::newRow("slash before /*") << "2 //*x*/ 1" << "9:2 O:/ B:/*x*/ 9:1";
        QTest::newRow("two-character operators") << "<> < > != ||-- x" << "O:<> O:< O:> O:!= O:|| C:-- x";
        // Numbers end where the engine ends them.
        QTest::newRow("digits glued to a word") << "1GEN_ID 0GEN_ID" << "9:1 W:GEN_ID 9:0 W:GEN_ID";
        QTest::newRow("digits glued to operators") << "1LIKE 1AND" << "9:1 W:LIKE 9:1 W:AND";
        // A number takes one exponent; what follows it, even another e1, starts a word.
        QTest::newRow("exponent then a word") << "1E+5X 1e1e1" << "9:1E+5 W:X 9:1e1 W:e1";
        QTest::newRow("points") << "1. .5 1.e2 5.E+2" << "9:1. 9:.5 9:1.e2 9:5.E+2";
        // G is no hex digit, so the number stops before it: 0xABCDEFGEN_ID splits after the F.
        QTest::newRow("hex numbers") << "0x1F 0X1f 0x1G 0xABCDEFGEN_ID" << "9:0x1F 9:0X1f 9:0x1 W:G 9:0xABCDEF W:GEN_ID";
        QTest::newRow("0x alone") << "0x" << "9:0 W:x";
        QTest::newRow("16 hex digits") << "0x1234567890123456" << "9:0x1234567890123456";
        // One digit more than the row above and the text is no hex number at all: the 0 stands
        // alone and the x begins a word.
        QTest::newRow("17 hex digits") << "0x12345678901234567" << "9:0 W:x12345678901234567";
        // A refused number gives up its first character as invalid and reading resumes right after
        // it. Here 1 is refused, the point is an operator, then 5E fails in the same way and
        // leaves the word E.
        QTest::newRow("exponent without digits") << "1.5E" << "I:1 O:. I:5 W:E";
        QTest::newRow("exponent then a letter") << "1EA" << "I:1 W:EA";
        QTest::newRow("two points") << "1.2.3" << "I:1 O:. 9:2.3";
        QTest::newRow("sign without digits") << "1E+ 2" << "I:1 W:E O:+ 9:2";
        QTest::newRow("2^63 is still a number") << "9223372036854775808" << "9:9223372036854775808";
        // One above 2^63: the leading 9 is given up, and the digits left are small enough to be a
        // number.
        QTest::newRow("above 2^63") << "9223372036854775809" << "I:9 9:223372036854775809";
        // The limit counts the digits without the point: they read 9223372036854775809, one above
        // 2^63.
        QTest::newRow("above 2^63 with a point") << "922337203685477580.9" << "I:9 9:22337203685477580.9";
        QTest::newRow("underscore after digits") << "1_000" << "9:1 W:_000";
        QTest::newRow("dollar") << "1$ A$B" << "9:1 O:$ W:A$B";
        // What is not a word.
        QTest::newRow("non-ASCII outside text") << "ção" << "I:ç I:ã W:o";
        // The tree takes two UTF-16 units in a QString and must come out as one token, not as two
        // halves.
        QTest::newRow("astral character") << QString::fromUtf8("🌳x") << QString::fromUtf8("I:🌳 W:x");
        QTest::newRow("braces are letters") << "eZ{1e }B 1{" << "W:eZ{1e W:}B 9:1 W:{";
        QTest::newRow("form feed is no blank") << "\f1" << "O:\f 9:1";
        // The client's parameters.
        QTest::newRow("parameters") << "X:A ::B :Q'x' ?" << "W:X P::A O:: O:: W:B P::Q S:'x' M:?";
        QTest::newRow("accented parameter") << ":AÇÃO1" << "P::AÇÃO1";
    }

    void readsAsFirebird()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QCOMPARE(tokens(sql), expected);
    }

    void rewriteLeavesTextAndCommentsAlone()
    {
        struct Case { const char *sql; const char *positional; QStringList names; };
        // The names come out in upper case, one for each parameter replaced, in order and with
        // repeats: :a1 and :A1 give A1 twice. A ? already in the text stays and adds no name, so
        // names can be shorter than the row of markers.
        const Case cases[] = {
            {"SELECT q'? ' :A' ?' FROM T WHERE X = :b", "SELECT q'? ' :A' ?' FROM T WHERE X = ?", {"B"}},
            {"SELECT ':A', \":B\", /* :C */ X'41' -- :D\n, :E, q'{:F}'", "SELECT ':A', \":B\", /* :C */ X'41' -- :D\n, ?, q'{:F}'", {"E"}},
            {"A = :a1 AND B = :A1 OR C=:Ç", "A = ? AND B = ? OR C=?", {"A1", "A1", "Ç"}},
            {"1:A", "1?", {"A"}},
            {"'open :A", "'open :A", {}},
            {"SELECT ? FROM T WHERE Y = :Y", "SELECT ? FROM T WHERE Y = ?", {"Y"}},
        };
        for (const Case &c : cases) {
            const PositionalSql p = ToPositional(QString::fromUtf8(c.sql));
            QCOMPARE(p.sql, QString::fromUtf8(c.positional));
            QCOMPARE(p.names, c.names);
        }
        // Unlike the names above, this list holds a parameter once, where it first appears: :a
        // adds nothing after :A.
        QCOMPARE(ParameterNames(QStringLiteral("SELECT :A, :B, :a, q'!:C!'")), QStringList({"A", "B"}));
    }
};

// No application object is needed, as the lexer and the rewrite work on strings alone.
QTEST_APPLESS_MAIN(TestSqlLexer)
#include "tst_sqllexer.moc"
