/*
 * Sends SQL with typed parameters to the integration server as JSON and turns the answers into
 * table rows or an affected-row count. A direct open posts on the provider's own connection and
 * parses the whole answer at once. A list goes through listSource, whose copy of the settings lets
 * prepare give a worker's reader a separate connection; that reader parses the answer as it
 * arrives and hands rows on in batches. Both paths share one request body and one answer parser.
 * Transport and layout failures come out as DataError, while a cancelled list read is an ordinary
 * result.
 */
#include "catalog/remoteprovider.h"
#include "app/wiretypes.h"
#include "catalog/backgroundfetch.h"
#include "app/dataerror.h"
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The type held by each QVariant picks the wire type, so what the caller stored decides what the
// request declares. Names become object keys: a name given twice would keep only its last value.
QJsonObject paramsJson(const Params &params)
{
    QJsonObject out;
    for (const auto &item : params.items()) {
        const QVariant &v = item.second;
        QJsonObject p;
        // A null goes out without a "value" key, and the type it had is not sent.
        if (!v.isValid() || v.isNull()) {
            p[QLatin1String("type")] = QLatin1String(WireNullType);
        } else {
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::Short:
            case QMetaType::UInt:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Integer));
                p[QLatin1String("value")] = v.toInt();
                break;
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::BigInt));
                // Sent as a string, since a reader that holds JSON numbers as doubles loses
                // exactness above 2^53: 9007199254740993 would become 9007199254740992.
                p[QLatin1String("value")] = QString::number(v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Double));
                p[QLatin1String("value")] = v.toDouble();
                break;
            case QMetaType::Bool:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Boolean));
                p[QLatin1String("value")] = v.toBool();
                break;
            case QMetaType::QDate:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Date));
                p[QLatin1String("value")] = v.toDate().toString(Qt::ISODate);
                break;
            case QMetaType::QDateTime:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Timestamp));
                // Keeps the milliseconds, as in 2024-03-05T14:07:09.250; a UTC time also ends in
                // Z.
                p[QLatin1String("value")] = v.toDateTime().toString(Qt::ISODateWithMs);
                break;
            default:
                p[QLatin1String("type")] = QLatin1String(WireTypeName(WireType::Text));
                p[QLatin1String("value")] = v.toString();
            }
        }
        out[item.first] = p;
    }
    return out;
}

QByteArray requestBody(const QString &sql, const Params &params)
{
    QJsonObject body;
    body[QLatin1String("sql")] = sql;
    body[QLatin1String("params")] = paramsJson(params);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}
}

void RemoteProvider::open(const QString &sql, const Params &params, ResultTable &out)
{
    // The one reader of the answer's layout, given the whole answer at once.
    const QByteArray answer = m_connection->post(m_name, QStringLiteral("open"), requestBody(sql, params));
    RemoteAnswerReader reader(m_name, out);
    std::vector<QByteArray> rows;
    reader.feed(answer.constData(), size_t(answer.size()), rows);
    // A cut answer throws here, before the loop below, so none of its rows reach out.
    reader.finish();
    out.rows.reserve(int(rows.size()));
    for (QByteArray &r : rows)
        out.rows.append(std::move(r));
}

namespace {
// Reads lists on the worker through a connection of its own to the same server.
class RemoteListReader : public ListReader
{
public:
    void setTarget(const QString &provider, const QString &connectionName, const RemoteSettings &settings)
    {
        m_provider = provider;
        // A connection's name is fixed when it is made, so another name needs a new one. Under the
        // same name, setSettings closes the live client only if the address, token, CA file or
        // read deadline changed.
        if (!m_connection || m_connection->name() != connectionName)
            m_connection = std::make_unique<RemoteConnection>(connectionName, settings);
        else
            m_connection->setSettings(settings); // kept alive while they stay the same
    }

    // Needs setTarget first, which creates m_connection. postStreaming returns normally both after
    // a full answer and after the callback broke it off, so failure and stopped carry the reason
    // out of the callback.
    NativeAttachment::Result read(FetchJob &job, ResultTable &out, const Sink &sink) override
    {
        out = ResultTable();
        out.fields = job.fixed;
        RemoteAnswerReader answer(m_provider, out);
        std::vector<QByteArray> batch;
        bool firstHanded = false;
        bool stopped = false;
        QString failure;
        m_connection->postStreaming(m_provider, QStringLiteral("open"), requestBody(job.sql, job.params), &job.cancel,
                                    [&](const char *data, size_t size) {
                                        if (job.cancel)
                                            return false;
                                        try {
                                            answer.feed(data, size, batch);
                                        } catch (const DataError &e) {
                                            // Kept until the request is over: an exception thrown
                                            // through postStreaming would skip its steps that
                                            // clear the cancel pointer and close the half-read
                                            // connection.
                                            failure = e.message();
                                            return false;
                                        }
                                        // About a screen of rows first, shown while the rest arrives.
                                        if (batch.size() >= (firstHanded ? 2000u : 50u)) {
                                            firstHanded = true;
                                            if (!sink(batch, false)) {
                                                stopped = true;
                                                return false;
                                            }
                                        }
                                        return true;
                                    });
        if (!failure.isEmpty())
            throw DataError(failure);
        // Comes before finish(), which would report the incomplete answer of a stopped read as
        // unreadable.
        if (stopped || job.cancel)
            return NativeAttachment::Result::Cancelled;
        answer.finish();
        // Called even with an empty batch, because the true marks the end of the list.
        sink(batch, true);
        return NativeAttachment::Result::Done;
    }

    void cancelRunning() override
    {
        // This only breaks off the request. job.cancel must be set as well, or postStreaming takes
        // the broken connection for a failure and throws.
        if (m_connection)
            m_connection->stopRunning();
    }
    void release() override
    {
        // Only the client goes; the connection object keeps its settings, and the next read opens
        // it again.
        if (m_connection)
            m_connection->close();
    }

private:
    QString m_provider;
    std::unique_ptr<RemoteConnection> m_connection;
};

class RemoteSource : public ListSource
{
public:
    // Holds copies, so later changes to the provider's connection do not reach this source.
    RemoteSource(const QString &provider, const RemoteConnection &c)
        : m_provider(provider), m_name(c.name()), m_settings(c.settings())
    {
    }
    void prepare(std::unique_ptr<ListReader> &reader) const override
    {
        // An empty pointer or another kind of reader fails the cast and is replaced; a matching
        // reader is kept together with its live connection.
        if (!dynamic_cast<RemoteListReader *>(reader.get()))
            reader = std::make_unique<RemoteListReader>();
        static_cast<RemoteListReader &>(*reader).setTarget(m_provider, m_name, m_settings);
    }

private:
    QString m_provider, m_name;
    RemoteSettings m_settings;
};
}

std::shared_ptr<ListSource> RemoteProvider::listSource()
{
    // An address or a token that cannot be used is told now, as by open(); the worker's own
    // connection then goes where this one went.
    m_connection->open();
    // Must follow open(), which may fill in an empty token; the settings copied here then carry it
    // to the worker.
    return std::make_shared<RemoteSource>(m_name, *m_connection);
}

int RemoteProvider::execute(const QString &sql, const Params &params)
{
    // The verb also picks the deadline: "execute" waits up to writeSeconds, "open" up to
    // readSeconds.
    const QJsonObject answer = ParseRemoteAnswer(
        m_connection->post(m_name, QStringLiteral("execute"), requestBody(sql, params)), m_name);
    // A missing or non-integer rowsAffected counts as 0.
    return answer.value(QLatin1String("rowsAffected")).toInt();
}
