/*
 * Judges an SQL statement against a provider's accepted kinds and the server's limits, first as
 * text and then as a prepared statement. CheckStatementText works without a database: it lets
 * ReadStatement scan the tokens once and compares the resulting shape with the configuration.
 * AsTheDriverSendsIt yields a text as it stands after Qt has turned its names into "?" markers,
 * the form in which CheckStatementText expects its input. CheckBoundValues and
 * PreparedStatementType need a query that is already prepared, because they ask the Firebird
 * client library about its statement handle. Both checks return an empty Refusal when they have no
 * objection, else a status code and a message.
 */
#include "server/sqlcheck.h"
#include "app/sqllexer.h"
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>
#include <cmath>
#include <dlfcn.h>
#include <vector>

// ---------------------------------------------------------------- reading the text
namespace {
// ReadStatement passes only the first character of an operator token. Commas and dots are left
// out, so a long IN list adds nothing to the depth.
bool isOperatorChar(char16_t c)
{
    switch (c) {
    case '+': case '-': case '*': case '/': case '|': case '=': case '<': case '>': case '!': case '^': case '~':
        return true;
    default:
        return false;
    }
}

// Expects the leading words in upper case, as ReadStatement collects them. Two words are enough to
// decide: UPDATE followed by OR is a Merge, UPDATE followed by a table name is an Update.
unsigned kindOf(const QStringList &w)
{
    // Gives an empty string past the end, so a text of one word, or of none, falls through the
    // comparisons without an index error.
    auto at = [&](int i) { return i < w.size() ? w[i] : QString(); };
    const QString a = at(0);
    if (a == QLatin1String("SELECT") || a == QLatin1String("WITH"))
        return StatementKind::Select;
    if (a == QLatin1String("INSERT"))
        return StatementKind::Insert;
    if (a == QLatin1String("UPDATE"))
        return at(1) == QLatin1String("OR") ? StatementKind::Merge : StatementKind::Update;
    if (a == QLatin1String("DELETE"))
        return StatementKind::Delete;
    if (a == QLatin1String("MERGE"))
        return StatementKind::Merge;
    if (a == QLatin1String("EXECUTE")) {
        if (at(1) == QLatin1String("PROCEDURE"))
            return StatementKind::Procedure;
        if (at(1) == QLatin1String("BLOCK"))
            return StatementKind::Block;
        // EXECUTE STATEMENT at the start of a text lands here too; ReadStatement also records it
        // in `uses`, so both bits must be accepted.
        return StatementKind::Other;
    }
    for (const char *ddl : {"CREATE", "ALTER", "DROP", "RECREATE", "COMMENT", "DECLARE", "GRANT", "REVOKE"})
        if (a == QLatin1String(ddl))
            return StatementKind::Ddl;
    // An empty list ends here as well, for example when the text starts with a bracket, so such a
    // text needs a provider that accepts Other.
    return StatementKind::Other;
}

// Used only for the refusal message; Other has no name of its own and takes the default wording.
QString kindText(unsigned kind)
{
    switch (kind) {
    case StatementKind::Select: return QStringLiteral("SELECT");
    case StatementKind::Insert: return QStringLiteral("INSERT");
    case StatementKind::Update: return QStringLiteral("UPDATE");
    case StatementKind::Delete: return QStringLiteral("DELETE");
    case StatementKind::Merge: return QStringLiteral("MERGE or UPDATE OR INSERT");
    case StatementKind::Procedure: return QStringLiteral("EXECUTE PROCEDURE");
    case StatementKind::Block: return QStringLiteral("EXECUTE BLOCK");
    case StatementKind::Ddl: return QStringLiteral("DDL (CREATE, ALTER, DROP ...)");
    default: return QStringLiteral("this kind of");
    }
}
}

// Makes a single pass over the tokens. When the depth passes stopAtDepth it returns early with the
// counts gathered so far, so a caller must test `depth` before relying on markers, parameters,
// uses or unterminated.
StatementShape ReadStatement(const QString &sql, int stopAtDepth)
{
    using SqlLexer::Kind;
    StatementShape shape;
    // One frame per open bracket, CASE or BEGIN: the operators met directly inside it and
    // the deepest frame closed inside it. A chain of N operators can parse into a tree N
    // deep, so the operators of a frame plus its deepest inner frame bound its depth.
    struct Frame
    {
        int ops = 0;
        int inner = 0;
    };
    // The bottom frame stands for the statement itself and is never popped, so frames.back() is
    // valid throughout.
    std::vector<Frame> frames(1);
    // Holds one for each open bracket plus the operators of the open frames: "a + (b * (c" gives
    // 4. What closed frames contributed is taken out again.
    int running = 0; // the depth that the open frames already reach
    QStringList leading;
    // Stays true until the first token that is neither a word nor skipped: "SELECT * FROM T"
    // leaves only SELECT in `leading`.
    bool leadingOpen = true;
    QString prev1, prev2;

    auto open = [&] {
        frames.emplace_back();
        ++running;
    };
    // Folds the innermost frame into its parent. For "1 + (2 * 3)" the bracket has one operator
    // and costs one level itself, so the parent's inner becomes 2 and the final depth 1 + 2 = 3. A
    // closing bracket or END without an opener is ignored, which keeps the bottom frame in place.
    auto close = [&] {
        if (frames.size() < 2)
            return;
        const Frame f = frames.back();
        frames.pop_back();
        // Takes back exactly what open() and op() added for this frame; otherwise many brackets
        // side by side would add up as if they were nested.
        running -= f.ops + 1;
        // Siblings do not deepen each other, so the larger one counts: "(a + b) * (c + d)" has
        // inner 2 and depth 3.
        frames.back().inner = std::max(frames.back().inner, f.ops + f.inner + 1);
    };
    auto op = [&] {
        ++frames.back().ops;
        ++running;
    };

    SqlLexer::Lexer lexer(sql);
    SqlLexer::Token t;
    while (lexer.next(&t)) {
        // Bounds the work on a hopeless text. The final depth can still exceed `running`, since it
        // adds operators written after a closed bracket to that bracket's depth, so the caller's
        // own test remains necessary.
        if (running > stopAtDepth) {
            shape.depth = running;
            shape.kind = kindOf(leading);
            return shape;
        }
        // Skipped tokens leave prev1, prev2 and the leading words alone, so words on either side
        // of one still count as neighbours.
        if (SqlLexer::IsSkipped(t.kind))
            continue;
        // Any other token breaks a sequence of words; NEXT, VALUE and FOR must follow each other
        // without one in between to be taken as a phrase.
        if (t.kind != Kind::Word) {
            leadingOpen = false;
            prev1.clear();
            prev2.clear();
        }
        switch (t.kind) {
        case Kind::Word: {
            // Upper case makes the comparisons below independent of how the client wrote its
            // keywords.
            const QString word = sql.mid(t.begin, t.size()).toUpper();
            if (leadingOpen && leading.size() < 3)
                leading << word;
            // GEN_ID and RDB$SET_CONTEXT are matched as bare words wherever they stand, without
            // looking for a bracket after them. The two phrases need the previous words, which is
            // why prev1 and prev2 are moved on only after these tests.
            if (word == QLatin1String("GEN_ID") ||
                (word == QLatin1String("FOR") && prev1 == QLatin1String("VALUE") && prev2 == QLatin1String("NEXT")))
                shape.uses |= StatementKind::Sequences;
            else if (word == QLatin1String("RDB$SET_CONTEXT"))
                shape.uses |= StatementKind::SetContext;
            else if (word == QLatin1String("STATEMENT") && prev1 == QLatin1String("EXECUTE"))
                shape.uses |= StatementKind::ExecuteStatement;
            // Chains of AND and OR nest like arithmetic. The AND of a BETWEEN is counted too,
            // which keeps the figure an upper bound.
            if (word == QLatin1String("AND") || word == QLatin1String("OR") || word == QLatin1String("NOT"))
                op();
            else if (word == QLatin1String("CASE") || word == QLatin1String("BEGIN"))
                open();
            else if (word == QLatin1String("END"))
                close();
            prev2 = prev1;
            prev1 = word;
            break;
        }
        case Kind::Operator: {
            const char16_t c = sql[t.begin].unicode();
            if (c == '(')
                open();
            else if (c == ')')
                close();
            else if (isOperatorChar(c))
                op();
            break;
        }
        case Kind::Marker:
            ++shape.markers;
            break;
        case Kind::Parameter:
            ++shape.parameters;
            break;
        // Keeps the first position only, since that is where the message should point.
        case Kind::Unterminated:
            if (shape.unterminated < 0)
                shape.unterminated = t.begin;
            break;
        default:
            break;
        }
    }
    // Frames still open at the end are folded in like closed ones, so "((a" has depth 2 rather
    // than 0.
    while (frames.size() > 1)
        close();
    shape.depth = frames.back().ops + frames.back().inner;
    shape.kind = kindOf(leading);
    return shape;
}

// Reports the first problem it meets. `parameters` is the number of markers the caller expects
// after the names have been replaced.
Refusal CheckStatementText(const QString &sql, int parameters, const ProviderConfig &provider, const ServerConfig &config)
{
    const QString who = QStringLiteral("provider %1: ").arg(provider.name);
    // The engine reads a C string: everything after a NUL would silently be left out.
    const qsizetype nul = sql.indexOf(QChar(0));
    if (nul >= 0)
        return {400, who + QStringLiteral("the SQL text holds a NUL character (at position %1), which would cut the "
                                          "statement short; nothing was run").arg(nul)};
    // The text reaches the engine as UTF-8, where an unpaired surrogate becomes "?": a marker, or
    // the end of a q'?...?' literal, that this check would not have seen.
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!c.isSurrogate())
            continue;
        // A high surrogate followed by a low one is a single character; the extra step keeps its
        // second half from being reported as unpaired.
        if (c.isHighSurrogate() && i + 1 < sql.size() && sql[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        return {400, who + QStringLiteral("the SQL text holds an unpaired surrogate (\\u%1 at position %2), which is "
                                          "not a character; nothing was run")
                               .arg(c.unicode(), 4, 16, QLatin1Char('0')).arg(i)};
    }
    // size() counts UTF-16 units, so a character outside the basic plane counts as two. Testing it
    // before ReadStatement bounds the length of the scan.
    if (sql.size() > config.maxStatementChars)
        return {413, who + QStringLiteral("the SQL text has %1 characters, more than the %2 this server accepts "
                                          "(max_statement_chars); nothing was run").arg(sql.size()).arg(config.maxStatementChars)};
    const StatementShape shape = ReadStatement(sql, config.maxStatementDepth);
    // Must precede the tests below: after an early stop the remaining fields describe only part of
    // the text.
    if (shape.depth > config.maxStatementDepth)
        return {400, who + QStringLiteral("the SQL text nests brackets, CASE or chained operators more than %1 deep, "
                                          "more than this server accepts (max_statement_depth); nothing was run")
                               .arg(config.maxStatementDepth)};
    if (shape.unterminated >= 0)
        return {400, who + QStringLiteral("the SQL text has a string, quoted name or comment that is never closed "
                                          "(from position %1); nothing was run").arg(shape.unterminated)};
    // No name may be left over, and the markers must match in number. With two named parameters
    // and one "?" written by the client there are three markers against two, and every value after
    // the stray one would go to the wrong place.
    if (shape.parameters > 0 || shape.markers != parameters)
        return {400, who + QStringLiteral("the SQL text has a \"?\" marker of its own; name every parameter "
                                          "(:NAME) and send its value in \"params\"; nothing was run")};
    const QString accepted = StatementKind::Names(provider.statements);
    // The kind is a single bit, so one AND decides whether the provider's mask contains it.
    if (!(provider.statements & shape.kind)) {
        if (provider.readOnly)
            return {403, who + QStringLiteral("the provider is read-only and accepts only: %1").arg(accepted)};
        return {403, who + QStringLiteral("%1 statements are not accepted here (accepted: %2; the administrator can "
                                          "allow more with \"statements\")").arg(kindText(shape.kind), accepted)};
    }
    // The kind alone is not enough: "SELECT GEN_ID(G, 1) FROM T" is a Select, yet it carries the
    // Sequences bit. Only bits missing from the provider's mask remain here.
    const unsigned refused = shape.uses & ~provider.statements;
    if (refused & StatementKind::ExecuteStatement)
        return {403, who + QStringLiteral("EXECUTE STATEMENT is not accepted here: it can reach other databases")};
    if (refused & StatementKind::Sequences)
        return {403, who + QStringLiteral("GEN_ID and NEXT VALUE FOR are not accepted here: a sequence moves for good, "
                                          "even when the statement is rolled back")};
    if (refused & StatementKind::SetContext)
        return {403, who + QStringLiteral("RDB$SET_CONTEXT is not accepted here: a context variable outlives the request "
                                          "on the server's kept connection")};
    return {};
}

// ---------------------------------------------------------------- what the driver sends
namespace {
// Qt's SQL layer rewrites ":name" to "?" itself before a driver without named placeholders
// prepares a text, and it knows neither q'...' literals nor comments. A driver that only
// records the prepared text lets Qt's own rewrite run without a database.
class RecordingResult : public QSqlResult
{
public:
    explicit RecordingResult(const QSqlDriver *driver) : QSqlResult(driver) {}

protected:
    QVariant data(int) override { return {}; }
    bool isNull(int) override { return true; }
    bool reset(const QString &) override { return false; }
    bool fetch(int) override { return false; }
    bool fetchFirst() override { return false; }
    bool fetchLast() override { return false; }
    int size() override { return -1; }
    int numRowsAffected() override { return 0; }
    // Success is required, because QSqlQuery::prepare passes this result on and AsTheDriverSendsIt
    // would otherwise return the text without Qt's rewrite.
    bool prepare(const QString &) override { return true; }
};

class RecordingDriver : public QSqlDriver
{
public:
    // QSqlQuery refuses to prepare on a driver that is not open, so this one declares itself open
    // without connecting.
    RecordingDriver() { setOpen(true); }
    // Prepared queries without named placeholders is the combination that makes Qt replace ":name"
    // with "?"; claiming named placeholders as well would leave the text as written.
    bool hasFeature(DriverFeature f) const override { return f == PreparedQueries; }
    bool open(const QString &, const QString &, const QString &, const QString &, int, const QString &) override
    {
        return true;
    }
    void close() override {}
    // The QSqlQuery that is built on the result takes ownership of it.
    QSqlResult *createResult() const override { return new RecordingResult(this); }
};
}

// Turns "WHERE ID = :ID" into "WHERE ID = ?". A text that Qt will not prepare, such as an empty
// one, comes back unchanged.
QString AsTheDriverSendsIt(const QString &sql)
{
    // One driver per thread, so concurrent calls share no Qt SQL object and need no lock.
    static thread_local RecordingDriver driver;
    QSqlQuery q(driver.createResult());
    if (!q.prepare(sql))
        return sql;
    return q.executedQuery();
}

// ---------------------------------------------------------------- bound values against their markers
namespace {
// Firebird's client interface, as much of it as the marker types need.
struct SqlVar
{
    // The client library writes straight into this layout, so the order and width of the fields
    // must match its own structure. The lowest bit of sqltype says whether the value may be null.
    short sqltype;
    // Zero or negative for exact numbers: -2 means that two decimals are kept.
    short sqlscale;
    short sqlsubtype;
    short sqllen;
    char *sqldata;
    short *sqlind;
    short sqlname_length;
    char sqlname[32];
    short relname_length;
    char relname[32];
    short ownname_length;
    char ownname[32];
    short aliasname_length;
    char aliasname[32];
};
struct SqlDa
{
    short version;
    char sqldaid[8];
    int sqldabc;
    // sqln is the number of slots the caller provides, sqld the number the statement needs;
    // describeMarkers compares the two.
    short sqln;
    short sqld;
    // Only the first slot is declared; the others follow it directly in the buffer that
    // describeMarkers allocates.
    SqlVar sqlvar[1];
};
using DescribeBindFn = intptr_t (*)(intptr_t *status, unsigned int *stmt, unsigned short version, SqlDa *da);

// Resolved once, on first use, and null when the library or the symbol is absent. It prefers a
// copy already loaded in the process, and the library is never closed, so the pointer stays valid.
DescribeBindFn describeBind()
{
    static const DescribeBindFn fn = [] {
        void *lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            lib = dlopen("libfbclient.so.2", RTLD_NOW);
        return lib ? reinterpret_cast<DescribeBindFn>(dlsym(lib, "isc_dsql_describe_bind")) : nullptr;
    }();
    return fn;
}

using SqlInfoFn = intptr_t (*)(intptr_t *status, unsigned int *stmt, short itemsLength, const char *items,
                               short bufferLength, char *buffer);

// Follows the same pattern as describeBind, for the call that PreparedStatementType needs.
SqlInfoFn sqlInfo()
{
    static const SqlInfoFn fn = [] {
        void *lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            lib = dlopen("libfbclient.so.2", RTLD_NOW);
        return lib ? reinterpret_cast<SqlInfoFn>(dlsym(lib, "isc_dsql_sql_info")) : nullptr;
    }();
    return fn;
}

// Copies the handle that the Qt driver exposes; on false, *stmt is untouched.
bool statementHandle(const QSqlQuery &q, unsigned int *stmt)
{
    if (!q.result())
        return false;
    const QVariant h = q.result()->handle();
    // The size test guards the raw read below: a driver whose handle is, say, an eight-byte
    // pointer is turned away instead of being read as a statement number.
    if (!h.isValid() || h.metaType().sizeOf() != sizeof(unsigned int))
        return false;
    *stmt = *static_cast<const unsigned int *>(h.constData());
    return true;
}

// These are the codes with the null bit cleared, so they can be compared only with a type that has
// been masked as in describeMarkers.
enum : int {
    SqlVarying = 448, SqlText = 452, SqlDouble = 480, SqlFloat = 482, SqlLong = 496, SqlShort = 500,
    SqlTimestamp = 510, SqlBlob = 520, SqlDFloat = 530, SqlTime = 560, SqlDate = 570, SqlInt64 = 580,
    SqlBoolean = 32764
};

struct Marker
{
    int type;
    int scale;
    int length; // bytes, for text
};

// The types of the statement's input markers; empty when they cannot be read.
bool describeMarkers(const QSqlQuery &q, std::vector<Marker> *out)
{
    const DescribeBindFn fn = describeBind();
    if (!fn || !q.result())
        return false;
    unsigned int stmt = 0;
    if (!statementHandle(q, &stmt))
        return false;
    // Starts with 16 slots and repeats with the exact number if that was too few: a statement with
    // 40 markers takes two calls.
    for (int capacity = 16;;) {
        std::vector<char> buffer(sizeof(SqlDa) + size_t(capacity) * sizeof(SqlVar));
        auto *da = reinterpret_cast<SqlDa *>(buffer.data());
        da->version = 1;
        da->sqln = short(capacity);
        intptr_t status[20] = {};
        fn(status, &stmt, 1, da);
        // The library reports an error as a 1 followed by a non-zero code; a 1 followed by 0 means
        // success.
        if (status[0] == 1 && status[1] != 0)
            return false;
        if (da->sqld > capacity) {
            capacity = da->sqld;
            continue;
        }
        out->clear();
        // Clearing the lowest bit merges the nullable and the plain variant: 449 becomes 448,
        // SqlVarying.
        for (int i = 0; i < da->sqld; ++i)
            out->push_back({da->sqlvar[i].sqltype & ~1, da->sqlvar[i].sqlscale, da->sqlvar[i].sqllen});
        return true;
    }
}

bool isTextValue(const QVariant &v) { return v.typeId() == QMetaType::QString; }
// Bool is absent on purpose for the callers' sake: misfit answers a boolean sent to a numeric
// marker with a type message.
bool isNumberValue(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Double: case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Shortens the value to 40 characters, so that a long text does not fill the error message.
QString shown(const QVariant &v)
{
    QString s = v.toString();
    if (s.size() > 40)
        s = s.left(40) + QStringLiteral("...");
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Empty when `v` fits the marker; else what is wrong.
QString misfit(const Marker &m, const QVariant &v)
{
    // Null fits each type here; whether the column allows it is left to the engine. A default
    // QVariant, as a missing name produces, takes the same way out.
    if (!v.isValid() || v.isNull())
        return QString();
    switch (m.type) {
    case SqlShort:
    case SqlLong:
    case SqlInt64: {
        // What the column holds: the value times 10^-scale, as a whole number.
        double d = 0;
        bool ok = false;
        if (isTextValue(v)) {
            const QString t = v.toString().trimmed();
            d = m.scale == 0 ? double(t.toLongLong(&ok)) : t.toDouble(&ok);
            if (!ok)
                return m.scale == 0 ? QStringLiteral("the text %1 is not a whole number, and the statement expects one there").arg(shown(v))
                                    : QStringLiteral("the text %1 is not a number, and the statement expects one there").arg(shown(v));
        } else if (isNumberValue(v)) {
            d = v.toDouble();
        } else {
            return QStringLiteral("a %1 value where the statement expects a number").arg(QLatin1String(v.metaType().name()));
        }
        // With scale -2 the value 123.45 is stored as 12345, and the limit applies to that number.
        const double stored = d * std::pow(10.0, -m.scale);
        if (m.scale == 0 && !isTextValue(v) && d != std::floor(d))
            return QStringLiteral("%1 is not a whole number, and the statement expects one there").arg(d);
        // A 16-bit column with scale -2 takes 327.67 (stored 32767) but not 400 (stored 40000).
        // The extra half absorbs the rounding error of the multiplication.
        const double limit = m.type == SqlShort ? 32767.0 : m.type == SqlLong ? 2147483647.0 : 9.2233720368547758e18;
        if (!std::isfinite(stored) || std::abs(stored) > limit + 0.5)
            return QStringLiteral("%1 is too large for the column it goes to").arg(shown(v));
        return QString();
    }
    case SqlFloat:
    case SqlDouble:
    case SqlDFloat:
        if (isTextValue(v)) {
            bool ok = false;
            v.toString().trimmed().toDouble(&ok);
            return ok ? QString() : QStringLiteral("the text %1 is not a number, and the statement expects one there").arg(shown(v));
        }
        return isNumberValue(v) ? QString()
                                : QStringLiteral("a %1 value where the statement expects a number").arg(QLatin1String(v.metaType().name()));
    case SqlDate:
        // QVariant reads texts in ISO form, so a month 13 or another order of the parts yields an
        // invalid date and is refused; the two cases below work alike.
        return v.toDate().isValid() ? QString() : QStringLiteral("%1 is not a date (yyyy-MM-dd)").arg(shown(v));
    case SqlTimestamp:
        return v.toDateTime().isValid() ? QString() : QStringLiteral("%1 is not a timestamp (yyyy-MM-ddTHH:mm:ss)").arg(shown(v));
    case SqlTime:
        return v.toTime().isValid() ? QString() : QStringLiteral("%1 is not a time of day (HH:mm:ss)").arg(shown(v));
    case SqlBoolean: {
        if (v.typeId() == QMetaType::Bool)
            return QString();
        // Going through the text also admits the numbers 1 and 0, while 2 is refused.
        const QString t = v.toString().trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("false") || t == QLatin1String("1") || t == QLatin1String("0"))
            return QString();
        return QStringLiteral("%1 is not true or false").arg(shown(v));
    }
    case SqlText:
    case SqlVarying: {
        // The driver cuts a longer value to the marker's bytes without a word; the engine only
        // sees what is left (41 four-byte characters into a VARCHAR(40) would be stored as 40).
        const qsizetype bytes = v.toString().toUtf8().size();
        // In the example above, 164 bytes stand against 160. A text of 41 one-byte characters
        // passes, since nothing of it would be cut, and the engine judges it.
        if (bytes > m.length)
            return QStringLiteral("the text %1 is too long for the column it goes to (%2 bytes in UTF-8, at most %3)")
                .arg(shown(v)).arg(bytes).arg(m.length);
        return QString();
    }
    default: // blobs take any value as its text
        return QString();
    }
}

// The same walk as in CheckStatementText, for values, where the position is not needed.
bool hasUnpairedSurrogate(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!s[i].isSurrogate())
            continue;
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else
            return true;
    }
    return false;
}
}

// Call it between preparing and running. `names` lists one entry per marker in the order of the
// text, so a name used twice must appear twice. When the marker types cannot be read, no value is
// judged and the refusal is empty.
Refusal CheckBoundValues(const QSqlQuery &prepared, const QStringList &names, const QHash<QString, QVariant> &values)
{
    std::vector<Marker> markers;
    if (!describeMarkers(prepared, &markers))
        return {};
    // The text was checked marker by marker; an engine that counts otherwise reads it otherwise.
    if (markers.size() != size_t(names.size()))
        return {400, QStringLiteral("the engine reads %1 parameter marker(s) where the server read %2; nothing was run")
                         .arg(markers.size()).arg(names.size())};
    for (qsizetype i = 0; i < names.size() && size_t(i) < markers.size(); ++i) {
        // A name without an entry yields an invalid QVariant, which misfit treats as null.
        const QVariant value = values.value(names[i]);
        // Sent as UTF-8, an unpaired surrogate would arrive as "?".
        QString problem = isTextValue(value) && hasUnpairedSurrogate(value.toString())
                              ? QStringLiteral("the text holds an unpaired surrogate, which is not a character")
                              : misfit(markers[size_t(i)], value);
        if (!problem.isEmpty())
            return {400, QStringLiteral("parameter %1: %2; nothing was run").arg(names[i], problem)};
    }
    return {};
}

// Returns the engine's own number for the kind of statement, or 0 when the library, the handle or
// the answer is not usable.
int PreparedStatementType(const QSqlQuery &prepared)
{
    const SqlInfoFn fn = sqlInfo();
    unsigned int stmt = 0;
    if (!fn || !statementHandle(prepared, &stmt))
        return 0;
    constexpr char kStatementType = 21; // isc_info_sql_stmt_type
    const char items[] = {kStatementType};
    char buffer[16] = {};
    intptr_t status[20] = {};
    fn(status, &stmt, short(sizeof items), items, short(sizeof buffer), buffer);
    // A valid answer repeats the requested item in its first byte; anything else there means the
    // value did not arrive.
    if ((status[0] == 1 && status[1] != 0) || buffer[0] != kStatementType)
        return 0;
    // The item, a two-byte length and the value, all little-endian.
    const int length = int(quint8(buffer[1])) | int(quint8(buffer[2])) << 8;
    int value = 0;
    // The bytes 21, 4, 0, 1, 0, 0, 0 give length 4 and value 1. The cap of four bytes keeps both
    // the index within the buffer and the shift within an int, whatever length is reported.
    for (int i = 0; i < length && i < 4; ++i)
        value |= int(quint8(buffer[3 + i])) << (8 * i);
    return value;
}
