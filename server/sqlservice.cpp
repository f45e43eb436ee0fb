#include "server/sqlservice.h"
#include "server/sqlcheck.h"
#include "app/sqlparams.h"
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

// ---------------------------------------------------------------- statement timeout
// Firebird 3 has no statement timeout of its own: a watchdog thread asks the client
// library to cancel the running operation of a connection whose statement is overdue.
class StatementWatchdog
{
public:
    explicit StatementWatchdog(int seconds) : m_seconds(seconds)
    {
        if (m_seconds <= 0)
            return;
        if (void *lib = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD))
            m_cancel = reinterpret_cast<CancelFn>(dlsym(lib, "fb_cancel_operation"));
        if (!m_cancel)
            if (void *lib = dlopen("libfbclient.so.2", RTLD_NOW))
                m_cancel = reinterpret_cast<CancelFn>(dlsym(lib, "fb_cancel_operation"));
        m_thread = std::thread([this] { loop(); });
    }
    ~StatementWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Watches a running statement of a connection; the handle is the driver's database handle.
    quint64 watch(const QSqlDatabase &db)
    {
        if (m_seconds <= 0 || !m_cancel || db.driverName() != QLatin1String("QIBASE"))
            return 0;
        const QVariant h = db.driver()->handle();
        if (!h.isValid() || h.metaType().sizeOf() != sizeof(unsigned int))
            return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        const quint64 id = ++m_next;
        m_items[id] = Item{std::chrono::steady_clock::now() + std::chrono::seconds(m_seconds),
                           *static_cast<const unsigned int *>(h.constData()), false};
        return id;
    }
    // True when the statement was cancelled for running too long.
    bool release(quint64 id)
    {
        if (!id)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(id);
        const bool cancelled = it != m_items.end() && it->second.cancelled;
        if (it != m_items.end())
            m_items.erase(it);
        return cancelled;
    }
    int seconds() const { return m_seconds; }

private:
    using CancelFn = long (*)(long *status, unsigned int *db, unsigned short option);
    struct Item
    {
        std::chrono::steady_clock::time_point deadline;
        unsigned int handle;
        bool cancelled;
    };
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_wake.wait_for(lock, std::chrono::milliseconds(250));
            const auto now = std::chrono::steady_clock::now();
            for (auto &[id, item] : m_items)
                if (!item.cancelled && item.deadline <= now) {
                    long status[20] = {};
                    unsigned int handle = item.handle;
                    m_cancel(status, &handle, 3 /* fb_cancel_raise */);
                    item.cancelled = true;
                }
        }
    }
    int m_seconds;
    CancelFn m_cancel = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<quint64, Item> m_items;
    quint64 m_next = 0;
    bool m_stop = false;
};

namespace {
// ---------------------------------------------------------------- connections per thread
std::atomic<int> g_connectionCounter{0};

// The connection name of each provider's connection of this thread. Statements are prepared
// per request: the driver binds a prepared statement to the transaction it first ran in, so
// one kept across requests would run outside the request's own transaction.
struct ThreadConnections
{
    std::unordered_map<std::string, QString> providers;
    ~ThreadConnections()
    {
        for (auto &[provider, name] : providers) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
};
thread_local ThreadConnections t_connections;

void configure(QSqlDatabase &db, const ProviderConfig &p)
{
    db.setDatabaseName(p.database);
    if (!p.host.isEmpty())
        db.setHostName(p.host);
    if (p.port > 0)
        db.setPort(p.port);
    db.setUserName(p.user);
    db.setPassword(p.password);
    if (!p.connectOptions.isEmpty())
        db.setConnectOptions(p.connectOptions);
}

QString errorText(const QSqlError &e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    return text;
}

QString &connectionName(const ProviderConfig &p)
{
    return t_connections.providers[p.name.toStdString()];
}

QSqlDatabase connectionFor(const ProviderConfig &p, QString *error)
{
    QString &connection = connectionName(p);
    if (connection.isEmpty()) {
        const QString name = QStringLiteral("provider-%1-%2").arg(p.name).arg(++g_connectionCounter);
        QSqlDatabase db = QSqlDatabase::addDatabase(p.driver, name);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(name);
            *error = QStringLiteral("the database driver %1 is not available").arg(p.driver);
            return QSqlDatabase();
        }
        configure(db, p);
        connection = name;
    }
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.isOpen() && !db.open()) {
        *error = QStringLiteral("cannot open the database of provider %1: %2").arg(p.name, errorText(db.lastError()));
        return QSqlDatabase();
    }
    return db;
}

void dropConnection(const ProviderConfig &p)
{
    const QString &connection = connectionName(p);
    if (!connection.isEmpty())
        QSqlDatabase::database(connection, false).close();
}

// ---------------------------------------------------------------- JSON output
// Size of the pieces a big answer is sent in.
constexpr size_t kStreamPiece = 256 * 1024;

// JSON string straight from UTF-16 into the answer, without an intermediate UTF-8 copy.
void appendUtf16(std::string &out, const QChar *p, qsizetype n)
{
    out += '"';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c >= 0x20) {
                out += char(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            }
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
            const char32_t cp = QChar::surrogateToUcs4(c, p[i + 1].unicode());
            ++i;
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            const char16_t u = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    out += '"';
}

void appendString(std::string &out, const QString &s) { appendUtf16(out, s.constData(), s.size()); }

void appendNumber(std::string &out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendInteger(std::string &out, qint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Firebird's SQL types as the driver reports them.
enum : int {
    SqlVarying = 448, SqlText = 452, SqlDouble = 480, SqlFloat = 482, SqlLong = 496, SqlShort = 500,
    SqlTimestamp = 510, SqlBlob = 520, SqlDFloat = 530, SqlTime = 560, SqlDate = 570, SqlInt64 = 580,
    SqlBoolean = 32764
};

enum class Kind { Integer, BigInt, Float, Double, Numeric, Text, Char, Date, Timestamp, Time, BlobText, Blob, Boolean };

// The protocol's name of each kind, in the order of Kind.
const char *typeName(Kind k)
{
    static const char *const names[] = {"integer", "bigint", "float", "double", "numeric", "text", "char",
                                        "date", "timestamp", "time", "blobtext", "blob", "boolean"};
    return names[int(k)];
}

struct Column
{
    Kind kind;
    int size = 0;
    int scale = 0;
};

Column describe(const QSqlField &f, bool firebird)
{
    const int sqlType = firebird ? (f.typeID() & ~1) : -1;
    const int id = f.metaType().id();
    Column c{Kind::Text};
    // The driver reports lengths of text in bytes of its UTF-8 connection: 4 per character.
    const int chars = firebird ? f.length() / 4 : f.length();
    switch (id) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        c = {Kind::Integer};
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        c = {Kind::BigInt};
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        if (f.precision() > 0 && (sqlType == SqlLong || sqlType == SqlShort || sqlType == SqlInt64 || sqlType < 0)) {
            c = {Kind::Numeric, f.length(), f.precision()};
        } else if (sqlType == SqlFloat || id == QMetaType::Float) {
            c = {Kind::Float};
        } else {
            c = {Kind::Double};
        }
        break;
    case QMetaType::QDate:
        c = {Kind::Date};
        break;
    case QMetaType::QDateTime:
        c = {Kind::Timestamp};
        break;
    case QMetaType::QTime:
        c = {Kind::Time};
        break;
    case QMetaType::Bool:
        c = {Kind::Boolean};
        break;
    case QMetaType::QByteArray:
        c = {Kind::Blob};
        break;
    case QMetaType::QString:
        if (sqlType == SqlText)
            c = {Kind::Char, chars};
        else if (sqlType == SqlBlob)
            c = {Kind::BlobText};
        else if (sqlType == SqlLong || sqlType == SqlShort || sqlType == SqlInt64)
            c = {Kind::Numeric, f.length(), f.precision()}; // high-precision decimal as text
        else
            c = {Kind::Text, chars};
        break;
    default:
        c = {Kind::Text, chars};
    }
    return c;
}

void appendValue(std::string &out, const Column &c, const QVariant &v)
{
    if (v.isNull()) {
        out += "null";
        return;
    }
    switch (c.kind) {
    case Kind::Integer:
        appendInteger(out, v.toLongLong());
        break;
    case Kind::BigInt:
        out += '"';
        appendInteger(out, v.toLongLong());
        out += '"';
        break;
    case Kind::Float:
    case Kind::Double:
        appendNumber(out, v.toDouble());
        break;
    case Kind::Numeric:
        if (v.typeId() == QMetaType::QString)
            appendString(out, v.toString());
        else
            appendNumber(out, v.toDouble());
        break;
    case Kind::Boolean:
        out += v.toBool() ? "true" : "false";
        break;
    case Kind::Date:
        appendString(out, v.toDate().toString(Qt::ISODate));
        break;
    case Kind::Timestamp:
        appendString(out, v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
        break;
    case Kind::Time:
        appendString(out, v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")));
        break;
    case Kind::BlobText:
        if (v.typeId() == QMetaType::QByteArray)
            appendString(out, QString::fromUtf8(v.toByteArray()));
        else
            appendString(out, v.toString());
        break;
    case Kind::Blob:
        if (v.typeId() == QMetaType::QString)
            appendString(out, v.toString());
        else
            appendString(out, QString::fromLatin1(v.toByteArray().toBase64()));
        break;
    case Kind::Char:
    case Kind::Text:
        if (v.typeId() == QMetaType::QString) {
            const QString &s = *static_cast<const QString *>(v.constData());
            qsizetype n = s.size();
            // The driver pads fixed-length text to its byte length; the blanks carry nothing.
            if (c.kind == Kind::Char)
                while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
                    --n;
            appendUtf16(out, s.constData(), n);
        } else {
            appendString(out, v.toString());
        }
        break;
    default:
        appendString(out, v.toString());
    }
}

// The driver hands text blobs over as bytes; the column's sub-type says which it is.
// Looked up once per table column; an expression column counts as text when cast so.
bool isTextBlob(const QSqlDatabase &db, const QSqlField &f)
{
    static std::mutex mutex;
    static QHash<QString, bool> known;
    const QString key = db.databaseName() + QLatin1Char('|') + f.tableName() + QLatin1Char('|') + f.name();
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = known.constFind(key);
        if (it != known.constEnd())
            return it.value();
    }
    bool text = false;
    if (!f.tableName().isEmpty()) {
        QSqlQuery m(db);
        m.prepare(QStringLiteral("SELECT F.RDB$FIELD_SUB_TYPE FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F "
                                 "ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = ? AND R.RDB$FIELD_NAME = ?"));
        m.addBindValue(f.tableName());
        m.addBindValue(f.name());
        if (m.exec() && m.next()) {
            text = m.value(0).toInt() == 1;
            std::lock_guard<std::mutex> lock(mutex);
            known.insert(key, text);
            return text;
        }
    }
    return text;
}

// ---------------------------------------------------------------- request parsing
struct Request
{
    QString sql;
    QHash<QString, QVariant> params; // upper-case names
};

bool parseParam(const QString &name, const QJsonValue &pv, QVariant *out, QString *error)
{
    if (!pv.isObject()) {
        *error = QStringLiteral("parameter %1: expected {\"type\": ..., \"value\": ...}").arg(name);
        return false;
    }
    const QJsonObject p = pv.toObject();
    const QString type = p.value(QLatin1String("type")).toString();
    const QJsonValue v = p.value(QLatin1String("value"));
    auto bad = [&](const char *what) {
        *error = QStringLiteral("parameter %1: %2").arg(name, QLatin1String(what));
        return false;
    };
    if (type == QLatin1String("null") || v.isNull()) {
        if (!type.isEmpty() && type != QLatin1String("null") && !v.isNull())
            return bad("bad value");
        *out = QVariant();
        return type == QLatin1String("null") || !type.isEmpty() ? true : bad("missing type");
    }
    if (v.isUndefined())
        return bad("missing value");
    if (type == QLatin1String("integer")) {
        if (v.isDouble()) {
            const double d = v.toDouble();
            if (d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
                return bad("not a 32-bit integer");
            *out = int(d);
        } else if (v.isString()) {
            bool ok = false;
            const int i = v.toString().trimmed().toInt(&ok);
            if (!ok)
                return bad("not a 32-bit integer");
            *out = i;
        } else {
            return bad("not a 32-bit integer");
        }
    } else if (type == QLatin1String("bigint")) {
        bool ok = false;
        qint64 i = 0;
        if (v.isString()) {
            i = v.toString().trimmed().toLongLong(&ok);
        } else if (v.isDouble() && v.toDouble() == std::floor(v.toDouble()) && std::abs(v.toDouble()) < 9.007199254740992e15) {
            i = qint64(v.toDouble());
            ok = true;
        }
        if (!ok)
            return bad("not a 64-bit integer");
        *out = i;
    } else if (type == QLatin1String("double")) {
        bool ok = v.isDouble();
        double d = v.toDouble();
        if (v.isString())
            d = v.toString().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return bad("not a number");
        *out = d;
    } else if (type == QLatin1String("text")) {
        if (!v.isString())
            return bad("not a text");
        *out = v.toString();
    } else if (type == QLatin1String("date")) {
        const QDate d = QDate::fromString(v.toString().left(10), Qt::ISODate);
        if (!v.isString() || !d.isValid())
            return bad("not a date (yyyy-MM-dd)");
        *out = d;
    } else if (type == QLatin1String("timestamp")) {
        QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!t.isValid())
            t = QDateTime::fromString(v.toString(), Qt::ISODate);
        if (!v.isString() || !t.isValid())
            return bad("not a timestamp (yyyy-MM-ddTHH:mm:ss.zzz)");
        *out = t;
    } else if (type == QLatin1String("boolean")) {
        if (!v.isBool())
            return bad("not true or false");
        *out = v.toBool();
    } else {
        *error = QStringLiteral("parameter %1: unknown type \"%2\"").arg(name, type);
        return false;
    }
    return true;
}

bool parseRequest(const std::string &body, Request *r, QString *error)
{
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), qsizetype(body.size())), &pe);
    if (pe.error != QJsonParseError::NoError) {
        *error = QStringLiteral("the request is not valid JSON: %1 at offset %2").arg(pe.errorString()).arg(pe.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("the request must be a JSON object with \"sql\" and \"params\"");
        return false;
    }
    const QJsonObject o = doc.object();
    const QJsonValue sql = o.value(QLatin1String("sql"));
    if (!sql.isString() || sql.toString().trimmed().isEmpty()) {
        *error = QStringLiteral("the request has no SQL text (\"sql\")");
        return false;
    }
    r->sql = sql.toString();
    const QJsonValue params = o.value(QLatin1String("params"));
    if (!params.isUndefined() && !params.isNull()) {
        if (!params.isObject()) {
            *error = QStringLiteral("\"params\" must be an object of named parameters");
            return false;
        }
        const QJsonObject po = params.toObject();
        for (auto it = po.begin(); it != po.end(); ++it) {
            QVariant v;
            if (!parseParam(it.key(), it.value(), &v, error))
                return false;
            r->params.insert(it.key().toUpper(), v);
        }
    }
    return true;
}

bool isBareCommit(const QString &sql)
{
    static const QRegularExpression re(QStringLiteral("^\\s*COMMIT(\\s+WORK)?\\s*;?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(sql).hasMatch();
}

// Another transaction changed the row and committed while this statement waited for it.
bool isUpdateConflict(const QSqlError &e)
{
    return e.nativeErrorCode() == QLatin1String("-913") ||
           e.databaseText().contains(QLatin1String("update conflicts with concurrent update"), Qt::CaseInsensitive);
}

QString conflictText(const ProviderConfig &p, const QSqlError &e)
{
    return QStringLiteral("provider %1: another user changed the same row at the same time; nothing was saved. "
                          "Read the row again and repeat the change (%2)").arg(p.name, errorText(e));
}
}

// ---------------------------------------------------------------- the service
SqlService::SqlService(const ServerConfig &config)
    : m_config(config), m_watchdog(new StatementWatchdog(config.statementTimeoutSeconds))
{
}

SqlService::~SqlService() { delete m_watchdog; }

SqlAnswer SqlService::error(int status, const QString &message)
{
    SqlAnswer a;
    a.status = status;
    a.body = "{\"error\":";
    appendString(a.body, message);
    a.body += '}';
    return a;
}

QString SqlService::checkDatabases() const
{
    for (const ProviderConfig &p : m_config.providers) {
        const QString name = QStringLiteral("check-%1").arg(p.name);
        QString failure;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(p.driver, name);
            if (!db.isValid()) {
                failure = QStringLiteral("provider %1: the database driver %2 is not available").arg(p.name, p.driver);
            } else {
                configure(db, p);
                if (!db.open())
                    failure = QStringLiteral("provider %1: cannot open %2: %3").arg(p.name, p.database, errorText(db.lastError()));
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
        if (!failure.isEmpty())
            return failure;
    }
    return QString();
}

SqlAnswer SqlService::run(const ProviderConfig &provider, const std::string &requestBody, bool openRows,
                          AnswerStream *stream)
{
    Request request;
    QString problem;
    if (!parseRequest(requestBody, &request, &problem))
        return error(400, problem);

    // A bare COMMIT: every statement already commits (or rolls back) on its own.
    if (isBareCommit(request.sql)) {
        SqlAnswer a;
        a.body = openRows ? "{\"fields\":[],\"rows\":[]}" : "{\"rowsAffected\":0}";
        return a;
    }
    if (const Refusal refused = CheckStatementText(request.sql, provider, m_config))
        return error(refused.status, refused.message);

    const PositionalSql positional = ToPositional(WithoutTrailingSemicolon(request.sql));

    QSqlDatabase db = connectionFor(provider, &problem);
    if (!db.isValid() || !db.isOpen())
        return error(503, problem);
    const bool firebird = provider.driver == QLatin1String("QIBASE");

    if (!db.transaction()) {
        // A connection the database dropped: open it again once.
        dropConnection(provider);
        db = connectionFor(provider, &problem);
        if (!db.isOpen() || !db.transaction())
            return error(503, QStringLiteral("provider %1: cannot start a transaction: %2")
                                  .arg(provider.name, db.isOpen() ? errorText(db.lastError()) : problem));
    }

    auto finish = [&](bool ok) {
        if (ok && !provider.readOnly)
            return db.commit();
        db.rollback();
        return ok;
    };

    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    // The timeout covers the prepare too: a pathological statement can spend minutes there.
    const quint64 watch = m_watchdog->watch(db);
    if (!q.prepare(positional.sql)) {
        const QString text = errorText(q.lastError());
        const bool cancelled = m_watchdog->release(watch);
        finish(false);
        if (cancelled)
            return error(504, QStringLiteral("provider %1: the statement took longer than %2 s to prepare and was cancelled")
                                  .arg(provider.name)
                                  .arg(m_watchdog->seconds()));
        return error(400, QStringLiteral("provider %1: %2").arg(provider.name, text));
    }
    if (firebird && !positional.names.isEmpty()) {
        if (const Refusal refused = CheckBoundValues(q, positional.names, request.params)) {
            m_watchdog->release(watch);
            q.finish();
            q.clear();
            finish(false);
            return error(refused.status, QStringLiteral("provider %1: %2").arg(provider.name, refused.message));
        }
    }
    for (int i = 0; i < positional.names.size(); ++i)
        q.bindValue(i, request.params.value(positional.names[i]));

    bool ok = q.exec();
    SqlAnswer answer;
    QString failure;
    int failureStatus = 400;
    bool clientGone = false;
    if (ok && openRows) {
        const QSqlRecord rec = q.record();
        const int n = rec.count();
        std::vector<Column> columns;
        columns.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            const QSqlField f = rec.field(i);
            columns.push_back(describe(f, firebird));
            if (firebird && columns.back().kind == Kind::Blob && isTextBlob(db, f))
                columns.back() = {Kind::BlobText};
        }
        std::string &out = answer.body;
        out.reserve(1 << 16);
        out += "{\"fields\":[";
        for (int i = 0; i < n; ++i) {
            const Column &c = columns[size_t(i)];
            if (i)
                out += ',';
            out += "{\"name\":";
            appendString(out, rec.fieldName(i));
            out += ",\"type\":\"";
            out += typeName(c.kind);
            out += '"';
            if (c.size > 0) {
                out += ",\"size\":";
                appendInteger(out, c.size);
            }
            if (c.scale > 0) {
                out += ",\"scale\":";
                appendInteger(out, c.scale);
            }
            out += '}';
        }
        out += "],\"rows\":[";
        qint64 rows = 0;
        if (n > 0) {
            while (q.next()) {
                if (++rows > m_config.maxRows) {
                    ok = false;
                    failureStatus = 413;
                    failure = QStringLiteral("provider %1: the result has more than %2 rows; narrow the query")
                                  .arg(provider.name)
                                  .arg(m_config.maxRows);
                    break;
                }
                if (rows > 1)
                    out += ',';
                out += '[';
                for (int i = 0; i < n; ++i) {
                    if (i)
                        out += ',';
                    appendValue(out, columns[size_t(i)], q.value(i));
                }
                out += ']';
                // A big answer leaves in pieces while the rows are read; a small one keeps its
                // own status (an error or the row limit) until the end.
                if (stream && out.size() >= kStreamPiece) {
                    answer.streamed = true;
                    if (!stream->write(std::move(out))) {
                        ok = false;
                        clientGone = true;
                        failure = QStringLiteral("provider %1: the client closed the connection").arg(provider.name);
                        break;
                    }
                    out.clear();
                    out.reserve(kStreamPiece + (1 << 14));
                }
            }
            if (ok && q.lastError().isValid()) {
                ok = false;
                failure = QStringLiteral("provider %1: %2").arg(provider.name, errorText(q.lastError()));
            }
        }
        out += "]}";
    } else if (ok) {
        answer.body = "{\"rowsAffected\":";
        appendInteger(answer.body, qMax(0, q.numRowsAffected()));
        answer.body += '}';
    } else {
        if (isUpdateConflict(q.lastError())) {
            failureStatus = 409;
            failure = conflictText(provider, q.lastError());
        } else {
            failure = QStringLiteral("provider %1: %2").arg(provider.name, errorText(q.lastError()));
        }
    }
    const bool cancelled = m_watchdog->release(watch);
    q.finish();
    q.clear();
    if (ok && !finish(true)) {
        ok = false;
        failure = QStringLiteral("provider %1: cannot commit: %2").arg(provider.name, errorText(db.lastError()));
        db.rollback();
    } else if (!ok) {
        finish(false);
    }
    if (!ok) {
        SqlAnswer failed = cancelled ? error(504, QStringLiteral("provider %1: the statement ran longer than %2 s and was cancelled")
                                                      .arg(provider.name)
                                                      .arg(m_watchdog->seconds()))
                                     : error(failureStatus, failure);
        if (answer.streamed) {
            // Part of the answer is out already: cut it short, never let it pass as whole.
            if (!clientGone)
                stream->abort();
            failed.streamed = true;
        }
        return failed;
    }
    if (answer.streamed) {
        if (stream->write(std::move(answer.body)))
            stream->finish();
        answer.body.clear();
    }
    return answer;
}

QString SqlService::providerState(const ProviderConfig &provider)
{
    QString problem;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlDatabase db = connectionFor(provider, &problem);
        if (!db.isValid() || !db.isOpen())
            return problem;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // A statement, not just isOpen(): a connection the database dropped still says open.
        const QString probe = provider.driver == QLatin1String("QIBASE") ? QStringLiteral("SELECT 1 FROM RDB$DATABASE")
                                                                         : QStringLiteral("SELECT 1");
        const bool ok = q.exec(probe) && q.next();
        if (!ok)
            problem = QStringLiteral("provider %1: %2").arg(provider.name, errorText(q.lastError()));
        q.finish();
        q.clear();
        if (ok)
            return QString();
        dropConnection(provider);
    }
    return problem;
}
