#include "catalog/localprovider.h"
#include "app/ufuncoescomuns.h"
#include "app/sqlparams.h"
#include "catalog/firebirderrors.h"
#include "catalog/schemaversion.h"
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
constexpr int kSqlText = 452; // Firebird's CHAR(n); the low bit marks a nullable column

bool isFixedChar(const QSqlField &f) { return (f.typeID() & ~1) == kSqlText; }


FieldType typeOf(const QSqlField &f)
{
    switch (f.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
        return FieldType::Integer;
    case QMetaType::LongLong:
        return FieldType::BigInt;
    case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::Double:
        return FieldType::Double;
    case QMetaType::QDate:
        return FieldType::Date;
    case QMetaType::QTime:
        return FieldType::Time;
    case QMetaType::QDateTime:
        return FieldType::Timestamp;
    case QMetaType::QByteArray:
        return FieldType::Blob;
    case QMetaType::Bool:
        return FieldType::Boolean;
    default:
        return isFixedChar(f) ? FieldType::FixedString : FieldType::String;
    }
}

void bindAll(QSqlQuery &q, const PositionalSql &p, const Params &params)
{
    for (const QString &name : p.names)
        q.addBindValue(params.value(name));
}
}

const QString LocalConnection::LostMessage = QStringLiteral(
    "A conexão com o banco de dados do catálogo foi perdida (o servidor Firebird pode ter sido reiniciado ou "
    "desligado). O que esta ação fazia não foi concluído. Tente de novo: o programa se conecta outra vez.");

LocalConnection::LocalConnection(const QString &connectionName) : m_name(connectionName)
{
    QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
    DatabaseCredentials(&m_user, &m_password, &m_credentialsRefusal);
}

LocalConnection::~LocalConnection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

void LocalConnection::setDatabaseName(const QString &name)
{
    close();
    m_databaseName = name;
}

void LocalConnection::setCredentials(const QString &user, const QString &password)
{
    close();
    m_user = user;
    m_password = password;
    m_credentialsRefusal.clear();
}

bool LocalConnection::connected() const
{
    return QSqlDatabase::database(m_name, false).isOpen();
}

NativeAttachment &LocalConnection::native()
{
    configure(m_native);
    return m_native;
}

void LocalConnection::configure(NativeAttachment &attachment) const
{
    attachment.setDatabase(m_databaseName, m_user, m_password);
}

void LocalConnection::close()
{
    m_native.detach();
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        db.close();
    m_inTransaction = false;
    ++m_serial;
}

QSqlDatabase LocalConnection::database()
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        return db;
    if (!db.isValid())
        throw DataError(QStringLiteral("O acesso ao Firebird (driver QIBASE do Qt) não está instalado neste computador. "
                                       "Peça ao suporte para instalá-lo."));
    if (m_databaseName.trimmed().isEmpty())
        throw DataError(QStringLiteral("O banco de dados do catálogo não está configurado. Informe-o na chave DATABASE "
                                       "da seção DADOS da configuração do programa."));
    db.setDatabaseName(m_databaseName);
    db.setUserName(m_user);
    db.setPassword(m_password);
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    if (!db.open()) {
        // The driver's words are English: they stay below, for support.
        QString text = QStringLiteral("Não foi possível abrir o banco de dados do catálogo \"%1\". Verifique se o servidor "
                                      "Firebird está ligado e se o caminho na chave DATABASE da seção DADOS está certo, "
                                      "e tente de novo.").arg(m_databaseName);
        // A refused credentials file is the likely cause of a failed login: name it.
        if (!m_credentialsRefusal.isEmpty())
            text += QStringLiteral("\n") + m_credentialsRefusal;
        throw DataError(text + QStringLiteral("\n\nDetalhe técnico: ") + SqlErrorDetail(db.lastError()));
    }
    if (m_schemaCheck) {
        try {
            SchemaVersion::check(db, m_databaseName);
        } catch (const DataError &) {
            db.close();
            throw;
        }
    }
    return db;
}

DataError LocalConnection::failure(const QSqlError &e)
{
    const QString text = SqlErrorText(e);
    if (!FirebirdErrors::SaysConnectionLost(e.databaseText() + QLatin1Char(' ') + e.driverText()))
        return DataError(text);
    // The dead attachment is let go: the next action opens a new one.
    close();
    return DataError(LostMessage + QStringLiteral("\n\nDetalhe técnico: ") + SqlErrorDetail(e));
}

void LocalConnection::startTransaction()
{
    QSqlDatabase db = database();
    if (!db.transaction())
        throw failure(db.lastError());
    m_inTransaction = true;
    ++m_serial;
}

void LocalConnection::commit()
{
    QSqlDatabase db = database();
    m_inTransaction = false;
    ++m_serial;
    if (!db.commit())
        throw failure(db.lastError());
}

void LocalConnection::rollback()
{
    m_inTransaction = false;
    ++m_serial;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        db.rollback();
}

void LocalProvider::open(const QString &sql, const Params &params, ResultTable &out)
{
    // Connecting here first keeps the connection's own error messages for a database that cannot be opened.
    QSqlDatabase db = m_connection->database();
    // Inside a transaction of ours a read must see its own uncommitted writes: only the Qt connection does.
    if (m_connection->nativeFetch() && !m_connection->inTransaction()) {
        ResultTable table;
        table.fields = out.fields;
        NativeAttachment::Result result;
        try {
            result = m_connection->native().fetch(sql, params, table);
        } catch (const DataError &) {
            // A lost attachment means the engine went away: the Qt side's is as dead, so it goes too and
            // the next action opens both afresh.
            if (!m_connection->native().attached())
                m_connection->close();
            throw;
        }
        if (result != NativeAttachment::Result::NotHandled) {
            out = std::move(table);
            return;
        }
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    const PositionalSql p = ToPositional(WithoutTrailingSemicolon(sql));
    if (!q.prepare(p.sql))
        throw m_connection->failure(q.lastError());
    bindAll(q, p, params);
    if (!q.exec())
        throw m_connection->failure(q.lastError());

    const QSqlRecord rec = q.record();
    const int n = rec.count();
    std::vector<int> target(size_t(n), -1);
    std::vector<bool> trim(size_t(n), false);
    if (out.fields.isEmpty()) {
        for (int i = 0; i < n; ++i) {
            const QSqlField f = rec.field(i);
            FieldDef d;
            d.name = f.name().toUpper();
            d.type = typeOf(f);
            d.size = isTextType(d.type) ? qMax(0, f.length()) : 0;
            d.scale = qMax(0, f.precision());
            out.fields << d;
            target[size_t(i)] = i;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const QString name = rec.fieldName(i);
            for (int j = 0; j < out.fields.size(); ++j)
                if (out.fields[j].name.compare(name, Qt::CaseInsensitive) == 0) {
                    target[size_t(i)] = j;
                    break;
                }
        }
    }
    for (int i = 0; i < n; ++i)
        trim[size_t(i)] = isFixedChar(rec.field(i));

    out.rows.reset(out.fields);
    RowBuilder b(out.rows.layout());
    std::vector<QByteArray> rows;
    while (q.next()) {
        for (int i = 0; i < n; ++i) {
            const int t = target[size_t(i)];
            if (t < 0)
                continue;
            const QVariant v = q.value(i);
            if (v.isNull())
                continue;
            if (v.typeId() == QMetaType::QString) {
                const QByteArray u = v.toString().toUtf8();
                int len = int(u.size());
                if (trim[size_t(i)])
                    while (len > 0 && u[len - 1] == ' ')
                        --len;
                if (isTextType(out.fields[t].type))
                    b.setUtf8(t, u.constData(), len);
                else
                    b.setVariant(t, QString::fromUtf8(u.constData(), len));
            } else if (out.fields[t].type == FieldType::BlobText && v.typeId() == QMetaType::QByteArray) {
                const QByteArray bytes = v.toByteArray();
                b.setUtf8(t, bytes.constData(), int(bytes.size()));
            } else {
                b.setVariant(t, v);
            }
        }
        rows.push_back(b.take());
    }
    if (q.lastError().isValid())
        throw m_connection->failure(q.lastError());
    out.rows.swapRows(rows);
}

int LocalProvider::execute(const QString &sql, const Params &params)
{
    QSqlDatabase db = m_connection->database();
    QSqlQuery q(db);
    const PositionalSql p = ToPositional(WithoutTrailingSemicolon(sql));
    if (!q.prepare(p.sql))
        throw m_connection->failure(q.lastError());
    bindAll(q, p, params);
    if (!q.exec())
        throw m_connection->failure(q.lastError());
    return q.numRowsAffected();
}

QString SecretFileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("o arquivo não existe.");
    // A pipe or a device would make the read wait for ever, or never end.
    if (!info.isFile())
        return QStringLiteral("não é um arquivo comum (é uma pasta, um pipe ou um dispositivo). Indique o arquivo que "
                              "guarda o segredo.");
    if (ReadableByOthers(path))
        return QStringLiteral("outros usuários podem lê-lo. Deixe-o acessível só ao dono (chmod 600).");
    if (WritableByOthers(path))
        return QStringLiteral("outros usuários podem alterá-lo. Deixe-o acessível só ao dono (chmod 600).");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("não foi possível lê-lo (%1).").arg(f.errorString());
    return QString();
}

void DatabaseCredentials(QString *user, QString *password, QString *refusal)
{
    *user = qEnvironmentVariable("ISC_USER");
    *password = qEnvironmentVariable("ISC_PASSWORD");
    const QString file = qEnvironmentVariable("VERKO_DB_CREDENTIALS");
    if (!user->isEmpty() || file.isEmpty())
        return;
    // Only a file nobody else can read or change is trusted with the password.
    const QString why = SecretFileProblem(file);
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = QStringLiteral("O arquivo de credenciais do banco %1 foi recusado: %2").arg(file, why);
        return;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("user=")))
            *user = line.mid(5);
        else if (line.startsWith(QLatin1String("password=")))
            *password = line.mid(9);
    }
}

QString SqlErrorText(const QSqlError &e) { return FirebirdErrors::Message(e); }

QString SqlErrorDetail(const QSqlError &e)
{
    const QString db = e.databaseText().trimmed();
    return db.isEmpty() ? e.text().trimmed() : db;
}
