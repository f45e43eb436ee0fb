/*
 * Keeps the seat's link to the Firebird catalogue, made of two attachments: Qt's QIBASE
 * connection, opened by openHere() when first needed, and a native one for reading lists. Calls to
 * the server are made through onWire(), so that they run on the connection's own thread when it
 * has one, and under a LinkCall, so that they can be timed and cancelled. drop() lets both
 * attachments go and resets the flags and the serial they share. heal() looks for a dead link
 * before an action, while failure() sorts the error of a failed call and drops the connection when
 * the link was the cause.
 */
#include "catalog/localprovider.h"
#include "app/ufuncoescomuns.h"
#include "catalog/catalogsession.h"
#include "catalog/firebirderrors.h"
#include "catalog/schemaversion.h"
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <ibase.h>

const QString LocalConnection::LostMessage = QStringLiteral(
    "A conexão com o banco de dados do catálogo foi perdida (o servidor Firebird pode ter sido reiniciado ou "
    "desligado). O que esta ação fazia não foi concluído. Tente de novo: o programa se conecta outra vez.");

// LostMessage says that the work was not concluded, which cannot be said of a commit whose answer
// never came, so this case has words that ask the user to check first.
const QString LocalConnection::LostAtCommitMessage = QStringLiteral(
    "A conexão com o banco de dados do catálogo foi perdida enquanto a gravação era confirmada, e não se sabe se ela "
    "foi concluída. Confira os dados (ou o Histórico) antes de repetir a ação: o programa se conecta outra vez.");

// Registers the Qt connection without opening it. A refused credentials file raises nothing here:
// the reason is kept and joins the message if the login then fails.
LocalConnection::LocalConnection(const QString &connectionName) : m_name(connectionName)
{
    QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
    DatabaseCredentials(&m_user, &m_password, &m_credentialsRefusal);
}

const QString LocalConnection::CancelledMessage =
    QStringLiteral("A operação foi cancelada: o que ela fazia não foi concluído. Tente de novo quando quiser.");

LocalConnection::~LocalConnection()
{
    // Closed the timed way: a dead link cannot hold the program's exit beyond the deadline.
    drop(false);
    // The driver lives on the wire thread when there is one, so it is removed there, before that
    // thread is ended.
    onWire([&] { QSqlDatabase::removeDatabase(m_name); });
    m_wire.reset();
}

void LocalConnection::setOwnThread(bool on)
{
    if (on == bool(m_wire))
        return;
    // Closed while the old arrangement still holds, so no open attachment changes threads.
    close();
    if (on) {
        m_wire = std::make_unique<WireThread>();
        // Qt lets an object be moved only from the thread it lives in: this thread pushes the
        // driver out, and on the way back the wire thread has to push it.
        QSqlDatabase::database(m_name, false).driver()->moveToThread(m_wire->qthread());
    } else {
        QThread *here = QThread::currentThread();
        onWire([&] { QSqlDatabase::database(m_name, false).driver()->moveToThread(here); });
        m_wire.reset();
    }
}

// Both guards are told, since the running call may be on either attachment.
void LocalConnection::cancelRunning()
{
    m_link.cancelNow();
    m_native.cancelNow();
}

void LocalConnection::setDatabaseName(const QString &name)
{
    close();
    m_databaseName = name;
    m_link.setDatabase(name);
}

void LocalConnection::setCredentials(const QString &user, const QString &password)
{
    close();
    m_user = user;
    m_password = password;
    // The refusal spoke of a file that no longer supplies the login; kept, openHere() would still
    // name it as the cause of a failure.
    m_credentialsRefusal.clear();
}

// Tells the driver's own state without asking the server: a link that died unnoticed still counts
// as open until heal() or a failing call finds out.
bool LocalConnection::connected() const
{
    bool open = false;
    const_cast<LocalConnection *>(this)->onWire([&] { open = QSqlDatabase::database(m_name, false).isOpen(); });
    return open;
}

NativeAttachment &LocalConnection::native()
{
    // Repeated at each use because setDatabase() returns at once when nothing changed, and
    // detaches when the database or login did.
    configure(m_native);
    return m_native;
}

void LocalConnection::configure(NativeAttachment &attachment) const
{
    attachment.setDatabase(m_databaseName, m_user, m_password);
}

void LocalConnection::close() { drop(false); }

void LocalConnection::drop(bool dead)
{
    onWire([&] {
    if (dead) {
        m_link.abort();
        m_native.abortLink();
    }
    m_native.detach();
    // The canceller holds a copy of the handle closed below, so it goes first: a late cancel must
    // not use a closed handle.
    m_link.setCanceller({});
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen()) {
            LinkCall call(m_link);
            // The driver keeps its transaction's handle across a close and would hand the dead one to the
            // next connection ("invalid transaction handle"): a rollback is what lets it go, even when it fails.
            db.rollback();
            db.close();
        }
    }
    m_link.detached();
    m_fresh = false;
    m_inTransaction = false;
    // Moves even if nothing was open, so statements prepared earlier count as stale and
    // healNative() looks again.
    ++m_serial;
    });
}

void LocalConnection::heal()
{
    // Inside a transaction a lost link must surface as a failure: reconnecting quietly would run
    // the rest of the work without its first part.
    if (m_inTransaction)
        return;
    m_link.clearCancel();
    m_native.clearCancel();
    onWire([&] {
    // The mark is spent by one look: the first heal() after an opening skips both pings, the
    // second makes them.
    if (m_fresh) {
        m_fresh = false;
        return;
    }
    // False means the native attachment was found dead and is already let go. Qt's link went to
    // the same server, so it is dropped without a ping of its own.
    if (!m_native.stillServed()) {
        closeLost();
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (!db.isOpen())
        return;
    const QVariant h = db.driver()->handle();
    // The driver hands its handle over as an opaque variant; its size is compared before the bytes
    // are read as a Firebird handle.
    if (!h.isValid() || h.metaType().sizeOf() != int(sizeof(isc_db_handle)))
        return;
    isc_db_handle handle = *static_cast<const isc_db_handle *>(h.constData());
    ISC_STATUS_ARRAY status = {};
    {
        LinkCall call(m_link);
        // Zero means the server answered.
        if (!fb_ping(status, &handle))
            return;
    }
    // Read before drop(), which makes further calls under the same guard. A link that is merely
    // dead raises nothing: the next database() connects again.
    const std::optional<DataError> stopped = LinkStopped(m_link, m_databaseName, QString());
    drop(true);
    if (stopped)
        throw *stopped;
    });
}

// The first call under a serial pings and the later ones return at once. With serial 7, chunk one
// looks and records 7, chunk two skips, and the commit's move to 8 makes the next call look again.
// The ping's answer is not needed, as a dead attachment is already detached by then.
void LocalConnection::healNative()
{
    if (m_nativeChecked == m_serial)
        return;
    m_native.stillServed();
    m_nativeChecked = m_serial;
}

QSqlDatabase LocalConnection::database()
{
    QSqlDatabase db;
    onWire([&] {
        openHere();
        db = QSqlDatabase::database(m_name, false);
    });
    return db;
}

void LocalConnection::openHere()
{
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        return;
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
    bool opened = false;
    {
        LinkCall call(m_link, LinkGuard::Phase::Connect);
        opened = db.open();
    }
    if (!opened) {
        // After a cancel the engine's own words are left out, as they would add nothing to what
        // the user asked for.
        if (const auto stopped =
                LinkStopped(m_link, m_databaseName, m_link.cancelledByUser() ? QString() : SqlErrorDetail(db.lastError()))) {
            m_link.detached();
            throw *stopped;
        }
    }
    if (!opened) {
        // The driver's words are English: they stay below, for support.
        QString text = QStringLiteral("Não foi possível abrir o banco de dados do catálogo \"%1\". Verifique se o servidor "
                                      "Firebird está ligado e se o caminho na chave DATABASE da seção DADOS está certo, "
                                      "e tente de novo.").arg(m_databaseName);
        // A refused credentials file is the likely cause of a failed login: name it.
        if (!m_credentialsRefusal.isEmpty())
            text += QStringLiteral("\n") + m_credentialsRefusal;
        throw DataError(text + QStringLiteral("\n\nDetalhe técnico: ") + SqlErrorDetail(db.lastError()));
    }
    // The watch cancels a statement that gets no answer in time, and the user one they gave up waiting for,
    // through the attachment's own handle.
    const QVariant h = db.driver()->handle();
    if (h.isValid() && h.metaType().sizeOf() == int(sizeof(isc_db_handle))) {
        const isc_db_handle handle = *static_cast<const isc_db_handle *>(h.constData());
        m_link.setCanceller([handle] {
            ISC_STATUS_ARRAY status = {};
            isc_db_handle copy = handle;
            fb_cancel_operation(status, &copy, fb_cancel_raise);
        });
    }
    m_fresh = true;
    if (m_schemaCheck) {
        try {
            SchemaVersion::check(*this);
        } catch (const DataError &) {
            // Left open, the refused catalogue would pass at the next call, because openHere()
            // returns early for an open connection.
            close();
            throw;
        }
    }
}

// Sorts a failure three ways: stopped by the watch or the user, refused by the database, or lost
// with the link. The flag starts true and is cleared only for a refusal, the one case that keeps
// the connection open.
DataError LocalConnection::failure(const QSqlError &e)
{
    const QString text = SqlErrorText(e);
    m_lastFailureWasLink = true;
    // A call the link watch stopped (the user gave up, or the server did not answer in time), whatever the
    // driver then said.
    if (const auto stopped = LinkStopped(m_link, m_databaseName, SqlErrorDetail(e))) {
        drop(true);
        return *stopped;
    }
    if (!FirebirdErrors::SaysConnectionLost(e.databaseText() + QLatin1Char(' ') + e.driverText())) {
        m_lastFailureWasLink = false;
        return DataError(text, SqlErrorDetail(e));
    }
    // The dead attachment is let go: the next action opens a new one. The other attachment went with the
    // server, so both are shut before they are let go.
    drop(true);
    return DataError(LostMessage + QStringLiteral("\n\nDetalhe técnico: ") + SqlErrorDetail(e), SqlErrorDetail(e));
}

void LocalConnection::startTransaction()
{
    onWire([&] {
        openHere();
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        bool started = false;
        {
            LinkCall call(m_link);
            started = db.transaction();
        }
        if (!started)
            throw failure(db.lastError());
        m_inTransaction = true;
        ++m_serial;
    });
}

void LocalConnection::commit()
{
    onWire([&] {
        openHere();
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        // Cleared before the attempt, so that after a failed commit heal() is free to look at the
        // link again.
        m_inTransaction = false;
        ++m_serial;
        bool committed = false;
        {
            LinkCall call(m_link);
            committed = db.commit();
        }
        if (!committed)
            throw failure(db.lastError());
    });
}

// A failed rollback raises no error of its own here, so it does not hide the one that led to it.
void LocalConnection::rollback()
{
    m_inTransaction = false;
    ++m_serial;
    onWire([&] {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen()) {
            LinkCall call(m_link);
            db.rollback();
        }
    });
}

// The user's cancel is looked at before the timeout, so it gives the message when both are set.
std::optional<DataError> LinkStopped(const LinkGuard &link, const QString &database, const QString &detail)
{
    QString text;
    if (link.cancelledByUser())
        text = LocalConnection::CancelledMessage;
    else if (link.timedOut())
        text = LinkTimeoutText(database, link.timedOutAfter(), link.timedOutConnecting());
    else
        return std::nullopt;
    if (detail.isEmpty())
        return DataError(text);
    return DataError(text + QStringLiteral("\n\nDetalhe técnico: ") + detail, detail);
}

void LocalProvider::open(const QString &sql, const Params &params, ResultTable &out)
{
    CatalogSession::read(*m_connection, sql, params, out);
}

int LocalProvider::execute(const QString &sql, const Params &params)
{
    return CatalogSession::execute(*m_connection, sql, params);
}

// Answers with the end of a sentence, which the caller puts after the file's name. The file is
// opened only once it is known to be a regular one.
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

// ISC_USER wins: when it is set, the file is not even looked at and ISC_PASSWORD stands as it is,
// empty or not.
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
        // Trimming drops a Windows line end, and also spaces at either end of the line, so a
        // password cannot end in one. Unknown lines are skipped and a repeated key takes its last
        // value; "user=ana" gives "ana".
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
