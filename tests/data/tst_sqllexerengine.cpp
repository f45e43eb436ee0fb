// The SQL lexer against the Firebird engine itself: random select lists of literals, q-strings,
// binary strings, numbers, aliases, quoted names and comments, some of them broken on purpose.
// Wherever the lexer's tokens say what the engine must answer (these values under these names, or
// an error), the engine must answer just that. The seed is fixed: a failure repeats.
#include "app/sqllexer.h"
#include "catalog/localprovider.h"
#include "testsupport.h"
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>
#include <cmath>

namespace {
using SqlLexer::Kind;

// The answer expected for one statement. values and names run in parallel, one entry per column,
// and count only when what is Rows: a parse given up halfway leaves them partly filled under
// Nothing.
struct Prediction
{
    // Error means the engine must refuse the text. Nothing makes no claim, so either answer passes
    // and the text is only counted.
    enum What { Rows, Error, Nothing } what = Nothing;
    QVariantList values;  // QString for text, QByteArray for binary strings, double for numbers
    QStringList names;    // the alias of each column, empty when the engine names it
};

// sameValue applies this to both sides, so texts that differ only in spaces at the end are equal.
// Tabs and line breaks stay and are compared.
QString withoutTrailingBlanks(QString s)
{
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    return s;
}

// Alias words the generator writes; none is reserved, nor is any word made by gluing them.
bool knownAlias(const QString &upper)
{
    static const QStringList plain{QStringLiteral("X"), QStringLiteral("Q"), QStringLiteral("N"), QStringLiteral("E"),
                                   QStringLiteral("E5")};
    // Expects upper case, as predict passes it. A mutation can still leave another word, such as
    // ETA from zeta without its z, and that one is not known.
    return upper.startsWith(QLatin1Char('Z')) || plain.contains(upper);
}

// What the engine must answer to `sql`, read from the lexer's tokens alone.
Prediction predict(const QString &sql)
{
    QList<SqlLexer::Token> tokens;
    SqlLexer::Lexer lexer(sql);
    SqlLexer::Token t;
    Prediction p;
    // Collects the whole text before parsing it. One unterminated or invalid token settles the
    // prediction as an error, wherever it stands, since the engine has to read the full text too.
    while (lexer.next(&t)) {
        if (t.kind == Kind::Unterminated || t.kind == Kind::Invalid) {
            p.what = Prediction::Error;
            return p;
        }
        // Skipped tokens are left out here, so the indexes below count only the tokens that matter
        // to the grammar.
        if (!SqlLexer::IsSkipped(t.kind))
            tokens << t;
    }
    // Gives an empty text past the end, as word and isOp give false, so the parser can look ahead
    // without checking the size first.
    auto text = [&](int i) { return i < tokens.size() ? sql.mid(tokens[i].begin, tokens[i].size()) : QString(); };
    // The kind is compared as well as the text, so a quoted "FROM" is taken as a name and not as
    // the keyword.
    auto word = [&](int i, const char *w) {
        return i < tokens.size() && tokens[i].kind == Kind::Word && text(i).toUpper() == QLatin1String(w);
    };
    auto isOp = [&](int i, char c) { return i < tokens.size() && tokens[i].kind == Kind::Operator && text(i) == QLatin1Char(c); };
    if (!word(0, "SELECT"))
        return p;
    int i = 1;
    // Each round reads one column: a value, then an optional alias, then a comma that asks for
    // another round.
    for (;;) {
        if (i >= tokens.size())
            return p;
        const QString v = text(i);
        switch (tokens[i].kind) {
        case Kind::String:
            // Drops the outer quotes and halves the doubled ones: 'a''b' gives a'b.
            p.values << v.mid(1, v.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
            break;
        case Kind::QString:
            // Three characters go in front (q, quote, delimiter) and two behind: q'{abc}' has 8,
            // so 3 are kept from position 3, abc. Quotes inside are not doubled in this form and
            // stay as written.
            p.values << v.mid(3, v.size() - 5);
            break;
        case Kind::HexString:
            // x'4142' has 7 characters, of which the 4 from position 2 are the digits: the bytes
            // 41 and 42.
            p.values << QByteArray::fromHex(v.mid(2, v.size() - 3).toLatin1());
            break;
        case Kind::Number: {
            double d = 0;
            if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
                const quint64 u = v.mid(2).toULongLong(nullptr, 16);
                // The count of digits, not the value, chooses the width: 0xFFFFFFFF has 8 and is
                // the 32-bit -1, while 0x0FFFFFFFF has 9 and is 4294967295.
                d = v.size() - 2 <= 8 ? double(qint32(quint32(u))) : double(qint64(u));
            } else {
                bool ok = false;
                d = v.toDouble(&ok);
                // An exponent the engine cannot hold is its error, whatever the digits before it.
                const qsizetype e = v.indexOf(QLatin1Char('e'), 0, Qt::CaseInsensitive);
                if (e >= 0 && std::abs(v.mid(e + 1).toDouble()) > 300)
                    return p;
                // 2^63 itself gets through the lexer and is out of range for the engine.
                if (!ok || !std::isfinite(d) || std::abs(d) >= 9.2233720368547e18)
                    return p;
            }
            p.values << d;
            break;
        }
        // A word, an operator or a quoted name where a value should be may still be valid SQL, so
        // nothing is claimed about it.
        default:
            return p;
        }
        ++i;
        QString name;
        const bool as = word(i, "AS");
        if (as)
            ++i;
        // AS is optional, so a word right after the value is its alias, unless it is FROM, which
        // ends the list.
        if (i < tokens.size() && tokens[i].kind == Kind::Word && !word(i, "FROM")) {
            name = text(i).toUpper();
            // Tested before knownAlias: a name this long is refused whichever word it is.
            if (name.size() > 31) {
                p.what = Prediction::Error;
                return p;
            }
            // An unknown word might be reserved, and the tokens alone cannot tell whether the
            // engine would take it.
            if (!knownAlias(name))
                return p;
            ++i;
        } else if (i < tokens.size() && tokens[i].kind == Kind::QuotedName) {
            const QString q = text(i);
            // A quoted name keeps its case, while a plain word was raised to upper case above.
            // "Z""a" becomes Z"a.
            name = q.mid(1, q.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
            // The engine's lexer refuses a name of no characters, or of more than 31 bytes.
            if (name.isEmpty() || name.toUtf8().size() > 31) {
                p.what = Prediction::Error;
                return p;
            }
            ++i;
        } else if (as) {
            return p;
        }
        // Added even when empty, so that names keeps the same length as values and one column
        // index serves both.
        p.names << name;
        if (isOp(i, ','))
            ++i;
        else
            break;
    }
    // The size test demands that nothing follows RDB$DATABASE. Two values without a comma between
    // them also end here, since the second one is not FROM.
    if (!word(i, "FROM") || !word(i + 1, "RDB$DATABASE") || i + 2 != tokens.size())
        return p;
    // The only place that promises a row, reached when every token has been accounted for.
    p.what = Prediction::Rows;
    return p;
}

// ---------------------------------------------------------------- the generator
class Generator
{
public:
    explicit Generator(quint32 seed) : m_rng(seed) {}

    QString statement()
    {
        QString list;
        const int items = 1 + pick(4);
        for (int i = 0; i < items; ++i) {
            if (i)
                list += gap() + QLatin1Char(',');
            list += gap() + value() + alias() + gap();
        }
        // About a third of the lists get one to three mutations. Only the list is touched, but a
        // quote or comment opened in it can swallow the FROM added afterwards.
        if (chance(35)) {
            for (int m = 1 + pick(3); m > 0; --m)
                mutate(list);
        }
        return QStringLiteral("SELECT ") + list + QStringLiteral(" FROM RDB$DATABASE");
    }

private:
    // Gives 0 to n - 1, so n must be at least 1.
    int pick(int n) { return int(m_rng.bounded(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    // Returns a single UTF-16 unit: the string must not be empty nor hold characters outside the
    // basic plane, or half a character would come out.
    QChar oneOf(const QString &s) { return s[pick(int(s.size()))]; }

    QString content(int maxLength)
    {
        // Everything that could end a literal or start a comment, and text the engine sees as bytes.
        static const QStringList pieces{
            QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("q"), QStringLiteral("e"),
            QStringLiteral("z"), QStringLiteral(" "), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("9"),
            QStringLiteral("'"), QStringLiteral("''"), QStringLiteral("\""), QStringLiteral("-"), QStringLiteral("--"),
            QStringLiteral("/"), QStringLiteral("/*"), QStringLiteral("*/"), QStringLiteral("*"), QStringLiteral(","),
            QStringLiteral("."), QStringLiteral("?"), QStringLiteral("!"), QStringLiteral("#"), QStringLiteral("{"),
            QStringLiteral("}"), QStringLiteral("("), QStringLiteral(")"), QStringLiteral("["), QStringLiteral("]"),
            QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\t"),
            QStringLiteral("é"), QStringLiteral("ç"), QString::fromUtf8("🌳"), QStringLiteral("$"), QStringLiteral("_")};
        QString s;
        // Counts pieces, not characters: some pieces are two units long, and neighbours can join,
        // two single dashes making a comment start.
        for (int n = pick(maxLength + 1); n > 0; --n)
            s += pieces[pick(int(pieces.size()))];
        return s;
    }

    QString value()
    {
        // Two draws in five give a plain string, and one each a q-string, a binary string and a
        // number.
        switch (pick(5)) {
        case 0:
        case 1: {
            QString c = content(8);
            // Doubling the quotes keeps the literal whole whatever the content; predict undoes it.
            return QLatin1Char('\'') + c.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
        }
        case 2: {
            static const QString delimiters = QStringLiteral("!#{([< '\naé?*-/x");
            const QChar open = oneOf(delimiters);
            // An opening bracket is closed by its partner, any other delimiter by itself.
            const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open == QLatin1Char('(') ? QLatin1Char(')')
                              : open == QLatin1Char('[') ? QLatin1Char(']') : open == QLatin1Char('<') ? QLatin1Char('>') : open;
            // The content must not hold the closing pair: q'!a!'b!' would end right after the a.
            // The replacement turns a!'b into a! b.
            QString c = content(8);
            if (chance(75)) // mostly a literal that holds; sometimes one that ends early
                c.replace(QString(close) + QLatin1Char('\''), QString(close) + QLatin1Char(' '));
            return QString(oneOf(QStringLiteral("qQ"))) + QLatin1Char('\'') + open + c + close + QLatin1Char('\'');
        }
        case 3: {
            QString hex;
            // Zero to four bytes from 41 to 5A, the letters A to Z. They are valid UTF-8, so
            // sameValue can still compare them when the driver returns text.
            for (int n = pick(5); n > 0; --n)
                hex += QString::number(0x41 + pick(26), 16).toUpper();
            // Leaves an odd number of digits, 4142 becoming 414. An empty literal stays as it is.
            if (chance(10))
                hex.chop(1);
            if (chance(10))
                hex.insert(pick(int(hex.size()) + 1), oneOf(QStringLiteral("G '")));
            return QString(oneOf(QStringLiteral("xX"))) + QLatin1Char('\'') + hex + QLatin1Char('\'');
        }
        default:
            return number();
        }
    }

    QString digits(int min, int max)
    {
        QString s;
        for (int n = min + pick(max - min + 1); n > 0; --n)
            s += QChar(u'0' + pick(10));
        return s;
    }

    QString number()
    {
        switch (pick(9)) {
        case 0: return digits(1, 9);
        case 1: return digits(1, 6) + QLatin1Char('.') + digits(1, 6);
        case 2: return QLatin1Char('.') + digits(1, 6);
        case 3: return digits(1, 6) + QLatin1Char('.');
        case 4: return digits(1, 3) + oneOf(QStringLiteral("eE")) + (chance(50) ? QString(oneOf(QStringLiteral("+-"))) : QString()) + digits(1, 2);
        // The exponent may have no digits, as in 12.5e, to see where the lexer and the engine end
        // such a number.
        case 5: return digits(1, 3) + QStringLiteral(".") + digits(0, 2) + oneOf(QStringLiteral("eE")) + digits(0, 2);
        // One to 18 digits, so the lengths cross both the 8 digits of 32 bits and the 16 of 64
        // bits.
        case 6: return QStringLiteral("0") + oneOf(QStringLiteral("xX")) + QStringLiteral("123456789abcdefABCDEF0").mid(pick(10), 1 + pick(18));
        case 7: return digits(18, 21); // around 2^63
        default: return digits(1, 3) + QLatin1Char('.') + digits(1, 3) + QLatin1Char('.') + digits(1, 2);
        }
    }

    QString alias()
    {
        if (chance(50))
            return QString();
        static const QStringList words{QStringLiteral("Z1"), QStringLiteral("ZQ"), QStringLiteral("Z$"), QStringLiteral("Z_A"),
                                       QStringLiteral("zeta"), QStringLiteral("X"), QStringLiteral("Q"), QStringLiteral("N"),
                                       QStringLiteral("E"), QStringLiteral("E5")};
        // Without the space the alias touches the value: 12 followed by E5 reads as the number
        // 12E5, with no alias left.
        const QString lead = chance(30) ? QString() : QStringLiteral(" ");
        const QString as = chance(30) ? QStringLiteral("AS ") : QString();
        if (chance(25)) {
            QString c = QStringLiteral("Z") + content(4);
            return lead + as + QLatin1Char('"') + c.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        }
        return lead + as + words[pick(int(words.size()))];
    }

    QString gap()
    {
        switch (pick(8)) {
        case 0: return QString();
        case 1: return QStringLiteral("\n");
        case 2: return QStringLiteral("\t\r ");
        // The content may itself hold the closing mark, which ends the comment early and leaves
        // the rest as part of the statement.
        case 3: return QStringLiteral("/*") + content(6) + QStringLiteral("*/");
        // Line feeds are taken out of the content so that the one added at the end closes the
        // comment and the statement goes on after it.
        case 4: return QStringLiteral("--") + content(6).remove(QLatin1Char('\n')) + QStringLiteral("\n");
        default: return QStringLiteral(" ");
        }
    }

    // Removes, inserts or doubles one character. The surrogate tests keep a character of two
    // units, such as the tree, from being split. At the end of the text only the insertion does
    // anything.
    void mutate(QString &s)
    {
        static const QString inserted = QStringLiteral("'\"-/*\n xqXe0.{}!,");
        const int at = pick(int(s.size()) + 1);
        switch (pick(3)) {
        case 0:
            if (!s.isEmpty() && at < s.size() && !s[at].isSurrogate())
                s.remove(at, 1);
            break;
        case 1:
            if (at == s.size() || !s[at].isLowSurrogate())
                s.insert(at, oneOf(inserted));
            break;
        default:
            if (at < s.size() && !s[at].isSurrogate())
                s.insert(at, s[at]);
            break;
        }
    }

    QRandomGenerator m_rng;
};

// Names the driver hands back as written, up to runs of blanks: it decodes others as Latin-1, and
// line breaks in a name come back as blanks. None of that is where a name begins or ends.
bool plainName(const QString &name)
{
    // A column without an alias is named by the engine, so there is nothing to compare.
    if (name.isEmpty())
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// The type of the expected value chooses the comparison: numbers with a tolerance, bytes exactly
// if the driver gives bytes, and the rest as text without trailing blanks.
bool sameValue(const QVariant &expected, const QVariant &got)
{
    if (expected.typeId() == QMetaType::Double) {
        const double e = expected.toDouble(), g = got.toDouble();
        // The tolerance is 1e-9 up to 1 and grows with the value beyond it: 2000000 may differ by
        // 0.002.
        return std::abs(e - g) <= 1e-9 * std::max(1.0, std::abs(e));
    }
    if (expected.typeId() == QMetaType::QByteArray) {
        // The driver hands binary text back as text, decoded as UTF-8.
        const QByteArray bytes = expected.toByteArray();
        return got.typeId() == QMetaType::QByteArray ? got.toByteArray() == bytes
                                                     : withoutTrailingBlanks(got.toString()) == withoutTrailingBlanks(QString::fromUtf8(bytes));
    }
    return withoutTrailingBlanks(got.toString()) == withoutTrailingBlanks(expected.toString());
}
}

class TestSqlLexerEngine : public QObject
{
    Q_OBJECT
private slots:
    void lexerReadsGeneratedTextsAsTheEngine()
    {
        // Declared before the connection, so it is destroyed after it and the folder outlives the
        // connection to the database inside.
        QTemporaryDir dir;
        LocalConnection connection(QStringLiteral("lexer-differential"));
        connection.setDatabaseName(TestDb::freshCatalogue(dir.path()));
        QSqlDatabase db = connection.database();
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QVERIFY(db.transaction());

        constexpr int kTexts = 20000;
        Generator generator(20261217);
        int rows = 0, errors = 0, unpredicted = 0;
        QStringList mismatches;
        for (int n = 0; n < kTexts; ++n) {
            const QString sql = generator.statement();
            const Prediction p = predict(sql);
            QSqlQuery q(db);
            q.setForwardOnly(true);
            const bool prepared = q.prepare(sql);
            // The driver rewrites ":name" itself; the generator writes no colon, so it sends the text as it is.
            QCOMPARE(q.executedQuery(), sql);
            // Preparing, executing and fetching must all succeed, so an error that shows only when
            // the row is read counts as a refusal too.
            const bool ran = prepared && q.exec() && q.next();
            QString problem;
            if (p.what == Prediction::Error && ran)
                problem = QStringLiteral("the lexer expected an error, the engine answered a row");
            else if (p.what == Prediction::Rows && !ran)
                problem = QStringLiteral("the lexer expected a row, the engine said: ") + q.lastError().text();
            else if (p.what == Prediction::Rows) {
                const QSqlRecord rec = q.record();
                // Also guards the loop below, which runs only while there is no problem and
                // indexes the expected lists by the engine's columns.
                if (rec.count() != p.values.size())
                    problem = QStringLiteral("%1 columns expected, %2 answered").arg(p.values.size()).arg(rec.count());
                for (int c = 0; problem.isEmpty() && c < rec.count(); ++c) {
                    if (!sameValue(p.values[c], q.value(c)))
                        problem = QStringLiteral("column %1: expected [%2], answered [%3]")
                                      .arg(c).arg(p.values[c].toString(), q.value(c).toString());
                    else if (plainName(p.names[c]) && rec.fieldName(c).simplified() != p.names[c].simplified())
                        problem = QStringLiteral("column %1: expected the name %2, answered %3").arg(c).arg(p.names[c], rec.fieldName(c));
                }
            }
            // Ten examples are enough to read; later mismatches are not listed, but they are
            // missing from the counts too.
            if (!problem.isEmpty() && mismatches.size() < 10) {
                QString shown = sql;
                shown.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r"))
                    .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
                mismatches << QStringLiteral("#%1 %2\n    %3").arg(n).arg(shown, problem);
            }
            (p.what == Prediction::Rows ? rows : p.what == Prediction::Error ? errors : unpredicted) += problem.isEmpty() ? 1 : 0;
            // Releases the statement before the next one is prepared and before the final
            // rollback.
            q.finish();
        }
        db.rollback();
        // Printed before the checks, so the counts are seen even when the test fails. They add up
        // to kTexts only when nothing mismatched.
        qInfo("%d generated texts: %d answered as the lexer predicted, %d refused as it predicted, %d without a prediction",
              kTexts, rows, errors, unpredicted);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));
        // The generator must keep producing texts of both kinds, or the test proves little.
        QVERIFY(rows > kTexts / 3);
        // With 20000 texts, more than 1000 must have been refused as predicted, and more than 6666
        // answered.
        QVERIFY(errors > kTexts / 20);
    }
};

QTEST_MAIN(TestSqlLexerEngine)
#include "tst_sqllexerengine.moc"
