#include "catalog/localprovider.h"
#include "app/ufuncoescomuns.h"
#include "catalog/catalogsession.h"
#include "catalog/firebirderrors.h"
#include "catalog/schemaversion.h"
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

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
            SchemaVersion::check(*this);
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
        return DataError(text, SqlErrorDetail(e));
    // The dead attachment is let go: the next action opens a new one.
    close();
    return DataError(LostMessage + QStringLiteral("\n\nDetalhe técnico: ") + SqlErrorDetail(e), SqlErrorDetail(e));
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
    CatalogSession::read(*m_connection, sql, params, out);
}

int LocalProvider::execute(const QString &sql, const Params &params)
{
    return CatalogSession::execute(*m_connection, sql, params);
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
