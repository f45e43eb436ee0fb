/*
 * Turns a client's JSON body into the statement text and typed values that SqlService::run checks
 * and binds. ParseSqlRequest takes the body apart and hands each parameter to parseParam, which
 * converts by the declared type and refuses what does not fit. The first problem ends the parse
 * with its message in *error. IsBareCommit is a separate test on the parsed text, made before a
 * connection is opened.
 */
#include "server/sqlrequest.h"
#include "app/wiretypes.h"
#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

namespace {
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
    const bool nullType = type == QLatin1String(WireNullType);
    // The null type wins over whatever value came with it, even none. A JSON null under another
    // type needs only a non-empty type name.
    if (nullType || v.isNull()) {
        if (!type.isEmpty() && !nullType && !v.isNull())
            return bad("bad value");
        *out = QVariant();
        return nullType || !type.isEmpty() ? true : bad("missing type");
    }
    if (v.isUndefined())
        return bad("missing value");
    // No branch below handles Blob, so a wire still at this value ends in the unknown type error.
    WireType wire = WireType::Blob; // a type no parameter has
    WireTypeFromName(type, &wire);
    if (wire == WireType::Integer) {
        if (v.isDouble()) {
            const double d = v.toDouble();
            // Tested before the cast, because converting an out-of-range double to int is
            // undefined. 3.5 fails the floor test, 2147483648 the range.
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
    } else if (wire == WireType::BigInt) {
        bool ok = false;
        qint64 i = 0;
        // A double holds whole numbers exactly only up to 2^53, and 9007199254740993 would round
        // to 9007199254740992. Larger values must therefore come as strings.
        if (v.isString()) {
            i = v.toString().trimmed().toLongLong(&ok);
        } else if (v.isDouble() && v.toDouble() == std::floor(v.toDouble()) && std::abs(v.toDouble()) < 9.007199254740992e15) {
            i = qint64(v.toDouble());
            ok = true;
        }
        if (!ok)
            return bad("not a 64-bit integer");
        *out = i;
    } else if (wire == WireType::Double) {
        bool ok = v.isDouble();
        double d = v.toDouble();
        if (v.isString())
            d = v.toString().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return bad("not a number");
        *out = d;
    } else if (wire == WireType::Text) {
        if (!v.isString())
            return bad("not a text");
        *out = v.toString();
    } else if (wire == WireType::Date) {
        // Only the first ten characters count, so "2024-03-05T10:00:00" gives 2024-03-05.
        const QDate d = QDate::fromString(v.toString().left(10), Qt::ISODate);
        if (!v.isString() || !d.isValid())
            return bad("not a date (yyyy-MM-dd)");
        *out = d;
    } else if (wire == WireType::Timestamp) {
        QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!t.isValid())
            t = QDateTime::fromString(v.toString(), Qt::ISODate);
        if (!v.isString() || !t.isValid())
            return bad("not a timestamp (yyyy-MM-ddTHH:mm:ss.zzz)");
        *out = t;
    } else if (wire == WireType::Boolean) {
        if (!v.isBool())
            return bad("not true or false");
        *out = v.toBool();
    } else {
        *error = QStringLiteral("parameter %1: unknown type \"%2\"").arg(name, type);
        return false;
    }
    return true;
}
}

bool ParseSqlRequest(const std::string &body, SqlRequest *r, QString *error)
{
    QJsonParseError pe{};
    // fromRawData wraps the body's bytes without copying them, so body must stay unchanged while
    // it is parsed.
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
    // Stored untrimmed; run() removes a trailing semicolon later.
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
            // Names differing only in case, such as "id" and "ID", share one key, and the one
            // visited later replaces the other. When a later parameter fails, those already
            // inserted stay in *r, so use it only after true.
            r->params.insert(it.key().toUpper(), v);
        }
    }
    return true;
}

bool IsBareCommit(const QString &sql)
{
    // Anchored at both ends: "commit work ;" matches, while "COMMIT; DELETE FROM T" does not and
    // goes on to the normal checks.
    static const QRegularExpression re(QStringLiteral("^\\s*COMMIT(\\s+WORK)?\\s*;?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(sql).hasMatch();
}
