/*
 * Keeps a record of the jobs that change the catalogue, in HISTORICO (a row per job) and
 * HISTORICOCAMPO (its changes), reads it back for display and undoes a job from it. A Recorder
 * writes the job's row when built, buffers entries and writes them in batches, at the latest
 * before the commit, in the same transaction as the changes they describe. Its finish() then
 * stores the result and the count, so it belongs after the last change. undo() reads a finished
 * job through job() and entries(), walks the entries backwards and records its own work through
 * another Recorder. The journal holds values as text, so valueText(), typed() and the two
 * sameValue() functions must agree on its form.
 */
#include "catalog/journal.h"
#include <algorithm>
#include "catalog/catalogsession.h"
#include "catalog/localprovider.h"
#include "catalog/schemaversion.h"
#include "app/dataerror.h"
#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QSysInfo>
#include <cmath>
#include <pwd.h>
#include <unistd.h>

namespace Journal {

// These texts are stored in HISTORICO.TIPO and compared on reading, so rewording one would cut
// existing rows off from their label and, for SchemaUpgrade, from the refusal in undo().
const QString BulkGroup = QStringLiteral("troca-grupo");
const QString BulkManufacturer = QStringLiteral("troca-fabricante");
const QString BulkLocation = QStringLiteral("troca-local");
const QString BulkSpecies = QStringLiteral("troca-especie");
const QString SheetUpdate = QStringLiteral("planilha");
const QString ErpCopy = QStringLiteral("proteus-copia");
const QString ErpLots = QStringLiteral("proteus-lotes");
const QString ErpPrice = QStringLiteral("proteus-precos");
const QString ErpDeactivate = QStringLiteral("proteus-inativacao");
const QString Undo = QStringLiteral("desfazer");
const QString SchemaUpgrade = QStringLiteral("atualizar-banco");

QString kindLabel(const QString &kind)
{
    static const QHash<QString, QString> labels = {
        {BulkGroup, QStringLiteral("Troca de grupo")},
        {BulkManufacturer, QStringLiteral("Troca de fabricante")},
        {BulkLocation, QStringLiteral("Troca de local de estoque")},
        {BulkSpecies, QStringLiteral("Troca de espécie")},
        {SheetUpdate, QStringLiteral("Atualização por planilha")},
        {ErpCopy, QStringLiteral("Cópia do Proteus")},
        {ErpLots, QStringLiteral("Lotes do Proteus")},
        {ErpPrice, QStringLiteral("Preços do Proteus")},
        {ErpDeactivate, QStringLiteral("Inativação pelo Proteus")},
        {Undo, QStringLiteral("Desfazer")},
        {SchemaUpgrade, QStringLiteral("Atualização do banco")},
    };
    // A kind with no label here is shown by its stored text instead of as a blank.
    return labels.value(kind, kind);
}

namespace {
// Copied into ORIGEM when a Recorder is built, so setOrigin() affects only the jobs begun after
// it.
QString g_origin = QStringLiteral("janela");
// Set as soon as a Recorder draws its key. It may therefore name a job whose transaction was later
// rolled back and which has no row in HISTORICO.
qint64 g_lastJob = 0;

// Every column the jobs change, with its type: the journal's text is turned back into it on undo, and
// only these names ever reach the SQL an undo builds from the journal's rows.
struct ColumnType
{
    const char *column;
    char type; // 'i' integer, 'f' FLOAT, 't' text
};
// A PRODUTOS column missing from this list can still be journaled, but undo() skips its entries,
// and entryRows() does not format its numbers for the locale.
const ColumnType kProductColumns[] = {
    {"CODGRUPO", 'i'},  {"CODFABRICANTE", 'i'}, {"CODLOCALESTOQUE", 'i'}, {"ESPECIE", 't'},
    {"TIPO", 't'},      {"PRECOCUSTO", 'f'},    {"PRECOVENDA", 'f'},      {"COMISSAO", 'f'},
    {"CODPRODMATERIAPRIMA", 'i'}, {"TIPOCALCCONSUMO", 't'}, {"CONSUMOMATPRIMA", 'f'}, {"STATUS", 't'},
    {"BLOQUEADO", 't'},
};
// Returns 0 for a table or column the list does not hold. undo() takes that as "cannot be
// reverted" and leaves before the name gets into a statement.
char columnType(const QString &table, const QString &column)
{
    if (table != QLatin1String("PRODUTOS"))
        return 0;
    for (const ColumnType &c : kProductColumns)
        if (column == QLatin1String(c.column))
            return c.type;
    return 0;
}

// Tables whose rows a job creates: their key, and what may refer to a row of them.
struct CreatedTable
{
    const char *table;
    const char *key;
    // undo() looks through these before deleting a created row and keeps the row if one of them
    // still points to it. A new column that refers to a listed table has to be added here to be
    // considered.
    QList<QPair<const char *, const char *>> referencedBy; // table, column
};
const QList<CreatedTable> &createdTables()
{
    static const QList<CreatedTable> tables = {
        {"PRODUTOS", "CODPRODUTO",
         {{"LOTEPRODUTO", "CODPRODUTO"}, {"FORNECEDORPROD", "CODPRODUTO"}, {"TABPRECOSVERKO", "CODPRODUTO"},
          {"PRODUTOS", "CODPRODMATERIAPRIMA"}}},
        {"GRUPO", "CODGRUPO", {{"PRODUTOS", "CODGRUPO"}}},
        {"UNIDADEMEDIDA", "CODUNIDADE", {{"PRODUTOS", "CODUNIDADE"}}},
        {"LOCALDEESTOQUE", "CODLOCALESTOQUE", {{"PRODUTOS", "CODLOCALESTOQUE"}}},
        {"LOTEPRODUTO", "CODLOTEPRODUTO", {}},
    };
    return tables;
}
// The pointer leads into the static list, so it stays valid after the call; nullptr means that
// undo() must not delete rows of that table.
const CreatedTable *createdTable(const QString &table)
{
    for (const CreatedTable &t : createdTables())
        if (table == QLatin1String(t.table))
            return &t;
    return nullptr;
}

// The account comes from the password database by real user id; the USER variable, which a session
// can set freely, serves only when that lookup finds nothing.
QString systemUser()
{
    if (const passwd *pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// Entries written per statement: one round trip for a batch instead of one per entry. Each row of the
// UNION is a table context; far below the engine's limit of 256.
constexpr int kBatch = Recorder::BatchSize;
// The statement has a fixed number of rows, kBatch, whatever the number of entries. Each parameter
// is cast because a bare parameter in a SELECT list has no type of its own, and a row whose J is
// null is dropped by the outer WHERE, which is how a partly filled batch works.
const QString &insertBatchSql()
{
    static const QString sql = [] {
        QStringList rows;
        for (int i = 0; i < kBatch; ++i)
            rows << QStringLiteral("SELECT CAST(:J%1 AS INTEGER) J, CAST(:S%1 AS INTEGER) S, CAST(:O%1 AS CHAR(1)) O, "
                                   "CAST(:T%1 AS VARCHAR(31)) T, CAST(:K%1 AS INTEGER) K, CAST(:C%1 AS VARCHAR(31)) C, "
                                   "CAST(:A%1 AS VARCHAR(250)) A, CAST(:N%1 AS VARCHAR(250)) N FROM RDB$DATABASE")
                        .arg(i);
        return QStringLiteral("INSERT INTO HISTORICOCAMPO (CODHISTORICO, SEQ, OPERACAO, TABELA, CHAVE, COLUNA, VALORANTIGO, "
                              "VALORNOVO) SELECT J, S, O, T, K, C, A, N FROM (%1) WHERE J IS NOT NULL")
            .arg(rows.join(QStringLiteral(" UNION ALL ")));
    }();
    return sql;
}

// Null text becomes SQL null, while empty text stays an empty string; undo relies on the
// difference. Longer text is cut to the given number of characters so that it fits its column.
QVariant limited(const QString &text, int size)
{
    return text.isNull() ? QVariant() : QVariant(text.left(size));
}

// The journal's text as a value of the column's type; null stays null.
QVariant typed(const QVariant &text, char type)
{
    if (text.isNull())
        return QVariant();
    const QString s = text.toString();
    switch (type) {
    case 'i':
        return s.toLongLong();
    case 'f':
        return s.toDouble();
    default:
        return s;
    }
}

// Whether the value a column holds now is the one the journal's text names.
bool sameValue(const QVariant &current, const QVariant &text, char type)
{
    // Null matches only null: a column emptied to "" is not the same as one set to null.
    if (current.isNull() || text.isNull())
        return current.isNull() && text.isNull();
    bool ok = false;
    switch (type) {
    case 'i': {
        // Text that does not parse as a number counts as different, so undo keeps the current
        // value rather than overwriting it on a bad reading.
        const qint64 v = text.toString().toLongLong(&ok);
        return ok && v == current.toLongLong();
    }
    // Both sides are narrowed to float before comparing. The text "0.1" parses to the double 0.1,
    // while a FLOAT column comes back as about 0.10000000149; as doubles they differ, as floats
    // they are equal.
    case 'f': {
        const double v = text.toString().toDouble(&ok);
        return ok && float(v) == float(current.toDouble());
    }
    default:
        return current.toString() == text.toString();
    }
}

// Keeps null and empty text apart in the messages: (vazio) for null, a pair of quotes for an empty
// string.
QString shown(const QVariant &v)
{
    return v.isNull() ? QStringLiteral("(vazio)") : QStringLiteral("\"%1\"").arg(v.toString());
}
} // namespace

void setOrigin(const QString &origin) { g_origin = origin; }
qint64 lastJobBegun() { return g_lastJob; }
QString origin() { return g_origin; }

void ensureSchema(LocalConnection &connection)
{
    // The tables come with the catalogue's version (SchemaVersion), which the connection checked on
    // opening; a seat never makes them.
    const QVariant tables = CatalogSession::scalar(
        connection, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('HISTORICO', "
                                   "'HISTORICOCAMPO')"));
    if (tables.toInt() != 2)
        throw DataError(QStringLiteral("O catálogo não tem as tabelas do histórico (HISTORICO, HISTORICOCAMPO). Peça ao "
                                       "administrador que rode uma vez \"%1\", e tente de novo.")
                            .arg(SchemaVersion::UpgradeCommand));
}

// A null QString stands for SQL null and an empty, non-null one for empty text. Callers must test
// isNull() and not isEmpty(), or the two would be merged.
QString valueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        // The jobs change FLOAT columns only: the shortest text that reads back as the same stored value.
        const double d = value.toDouble();
        const float f = float(d);
        // Tries 6 to 9 significant digits and stops at the first text that reads back as the same
        // float. 0.1 gives "0.1" at once; 1234567 gives "1.23457e+06" at 6 digits, which reads
        // back as 1234570, and then "1234567" at 7. Nine digits are enough for every finite float,
        // so the line after the loop is left for NaN, which never equals itself.
        for (int precision = 6; precision < 10; ++precision) {
            const QString s = QString::number(double(f), 'g', precision);
            if (float(s.toDouble()) == f)
                return s;
        }
        return QString::number(double(f), 'g', 17);
    }
    default: {
        const QString s = value.toString();
        // A value that is not null but converts to a null string is made empty, so that null text
        // keeps its one meaning.
        return s.isNull() ? QStringLiteral("") : s;
    }
    }
}

bool sameValue(const QVariant &oldValue, const QVariant &newValue)
{
    const QString before = valueText(oldValue);
    const QString after = valueText(newValue);
    // The null test is needed because QString's == treats a null and an empty string as equal;
    // without it a change from null to "" would not be journaled.
    return before.isNull() == after.isNull() && before == after;
}

// ---------------------------------------------------------------- recorder

Recorder::Recorder(CatalogTransaction &tx, const QString &kind, const QJsonObject &parameters, const QString &company)
    : m_tx(tx)
{
    // The key is drawn before the insert because every entry carries it. The row starts with
    // ALTERACOES at 0 and no RESULTADO, and finish() fills in both.
    m_job = tx.drawKeys(QStringLiteral("GEN_HISTORICO"));
    g_lastJob = m_job;
    // Who: the system user and machine, and the database login, which tells apart clerks sharing one
    // workstation account on a Firebird server.
    tx.statement(QStringLiteral("INSERT INTO HISTORICO (CODHISTORICO, TIPO, USUARIO, MAQUINA, ORIGEM, CODEMPRESA, "
                                "PARAMETROS, ALTERACOES, LOGINBANCO) VALUES (:ID, :TIPO, :USUARIO, :MAQUINA, :ORIGEM, "
                                ":EMPRESA, :PARAMETROS, 0, TRIM(CURRENT_USER))"))
        .bind(QStringLiteral("ID"), m_job)
        .bind(QStringLiteral("TIPO"), kind)
        .bind(QStringLiteral("USUARIO"), limited(systemUser(), 64))
        .bind(QStringLiteral("MAQUINA"), limited(QSysInfo::machineHostName(), 128))
        .bind(QStringLiteral("ORIGEM"), g_origin)
        .bind(QStringLiteral("EMPRESA"), limited(company, 20))
        .bind(QStringLiteral("PARAMETROS"),
              limited(QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact)), 4000))
        .exec();
    // What is buffered goes in before each commit, with the changes it describes.
    tx.setBeforeCommit([this] { flush(); }, this);
}

Recorder::~Recorder()
{
    // The hook captures this object, so it must not outlive it. It is removed only if it is still
    // this recorder's own, as a later Recorder on the same transaction may have replaced it.
    if (m_tx.transactionHook() == this)
        m_tx.setBeforeCommit(nullptr);
    // Entries still buffered while the transaction is open are written now, since the caller may
    // yet commit the changes they describe.
    if (m_pending.isEmpty() || !m_tx.active())
        return;
    try {
        flush();
    } catch (...) {
        // A destructor must not throw, so a failed write is answered by rolling back: the changes
        // are lost together with their entries instead of being committed without them.
        m_tx.rollback();
    }
}

// Only journals; the caller updates the row itself. Returns false and writes nothing when both
// values have the same journal text, so setting a column to what it already holds leaves no entry.
bool Recorder::changed(const QString &table, qint64 key, const QString &column, const QVariant &oldValue,
                       const QVariant &newValue)
{
    if (sameValue(oldValue, newValue))
        return false;
    entry(QLatin1Char('A'), table, key, column, limited(valueText(oldValue), 250), limited(valueText(newValue), 250));
    return true;
}

void Recorder::created(const QString &table, qint64 key) { entry(QLatin1Char('C'), table, key); }
// No column values are stored with a deletion, which is why undo() cannot bring such a row back.
void Recorder::deleted(const QString &table, qint64 key) { entry(QLatin1Char('E'), table, key); }

void Recorder::entry(QChar operation, const QString &table, qint64 key, const QVariant &column, const QVariant &before,
                     const QVariant &after)
{
    m_pending.append({++m_seq, operation, table, key, column, before, after});
    ++m_entries;
    // Flushing as soon as the batch is full keeps the buffer from outgrowing the rows that
    // insertBatchSql() offers.
    if (m_pending.size() >= kBatch)
        flush();
}

void Recorder::makeRoom(int count)
{
    // Writes the buffer early if the next count entries would fill it. For a count below kBatch,
    // those entries can then be added without a flush among them.
    if (m_pending.size() + count >= kBatch)
        flush();
}

void Recorder::flush()
{
    if (m_pending.isEmpty())
        return;
    CatalogStatement &insert = m_tx.statement(insertBatchSql());
    // Only the slots in use are bound. The others have to reach the engine as null, so that the
    // statement's WHERE drops them.
    for (int i = 0; i < m_pending.size(); ++i) {
        const Pending &p = m_pending[i];
        const QString n = QString::number(i);
        insert.bind(QStringLiteral("J") + n, m_job)
            .bind(QStringLiteral("S") + n, p.seq)
            .bind(QStringLiteral("O") + n, QString(p.operation))
            .bind(QStringLiteral("T") + n, p.table)
            .bind(QStringLiteral("K") + n, p.key)
            .bind(QStringLiteral("C") + n, p.column)
            .bind(QStringLiteral("A") + n, p.before)
            .bind(QStringLiteral("N") + n, p.after);
    }
    insert.exec();
    // Cleared only after the insert succeeded; if it throws, the entries are still buffered.
    m_pending.clear();
}

// Prepares a statement made by changeJournaledSql(). It uses m_seq + 1 without advancing m_seq, so
// addEntries() must follow the execution, before another entry is recorded. With m_seq at 7, all
// rows the block journals get SEQ 8; addEntries() moves m_seq to 8 and the next entry gets 9.
void Recorder::bindChangeJournaled(CatalogStatement &statement, const QVariant &newValue)
{
    flush(); // its rows come after those buffered
    statement.bind(QStringLiteral("JOB"), m_job).bind(QStringLiteral("SEQ"), m_seq + 1).bind(QStringLiteral("NOVO"), newValue);
}

void Recorder::addEntries(int n)
{
    // The count grows by the rows journaled, but the sequence by one, since they all share one
    // SEQ. With n at 0 nothing was written and the number is used again.
    m_entries += n;
    if (n > 0)
        ++m_seq;
}

// Entries recorded after this call would be missing from ALTERACOES. The result must not be a null
// string: it would be stored as null, and the witness query below, which looks for a RESULTADO,
// would not find the job.
void Recorder::finish(const QString &result)
{
    flush();
    m_tx.statement(QStringLiteral("UPDATE HISTORICO SET RESULTADO=:RESULTADO, ALTERACOES=:N WHERE CODHISTORICO=:ID"))
        .bind(QStringLiteral("RESULTADO"), limited(result, 4000))
        .bind(QStringLiteral("N"), m_entries)
        .bind(QStringLiteral("ID"), m_job)
        .exec();
    // The result is there only once the closing commit went through: it tells a lost answer from a lost job.
    Params witness;
    witness.set(QStringLiteral("ID"), m_job);
    m_tx.setCommitWitness(
        QStringLiteral("SELECT 1 FROM HISTORICO WHERE CODHISTORICO=:ID AND RESULTADO IS NOT NULL"), witness);
}

// Builds a block that sets one column to the same value in the rows of the given keys and journals
// it on the server, without a round trip per row. IS DISTINCT FROM also sees changes to and from
// null. A row that already holds the value is still updated and counted in ALTERADOS, but not in
// REGISTRADOS, which is the number addEntries() needs.
QString Recorder::changeJournaledSql(const QString &table, const QString &keyColumn, const QString &column, int keys)
{
    // Each row is read once: its old value journaled and the row updated through the same cursor.
    // Inside the block, variables are written ": NAME" so the client's own ":NAME" parameters
    // (turned into markers before the text reaches the engine) never take them.
    QString header, list;
    // For two keys the header gains ", C0 INTEGER = :C0, C1 INTEGER = :C1" and the list becomes ":
    // C0, : C1". At least one key is required, because an empty IN () is not valid SQL.
    for (int i = 0; i < keys; ++i) {
        header += QStringLiteral(", C%1 INTEGER = :C%1").arg(i);
        list += (i ? QStringLiteral(", : C%1") : QStringLiteral(": C%1")).arg(i);
    }
    // Names come from the callers' fixed tables, never from input.
    return QStringLiteral(
               "EXECUTE BLOCK (JOB INTEGER = :JOB, SEQ INTEGER = :SEQ, NOVO TYPE OF COLUMN %1.%3 = :NOVO%4) "
               "RETURNS (ALTERADOS INTEGER, REGISTRADOS INTEGER) AS "
               "DECLARE CHAVE INTEGER; DECLARE ANTIGO TYPE OF COLUMN %1.%3; "
               "BEGIN ALTERADOS = 0; REGISTRADOS = 0; "
               "FOR SELECT %2, %3 FROM %1 WHERE %2 IN (%5) INTO CHAVE, ANTIGO AS CURSOR LINHA DO BEGIN "
               "IF (ANTIGO IS DISTINCT FROM NOVO) THEN BEGIN "
               "INSERT INTO HISTORICOCAMPO (CODHISTORICO, SEQ, OPERACAO, TABELA, CHAVE, COLUNA, VALORANTIGO, VALORNOVO) "
               "VALUES (: JOB, : SEQ, 'A', '%1', : CHAVE, '%3', : ANTIGO, : NOVO); "
               "REGISTRADOS = REGISTRADOS + 1; END "
               "UPDATE %1 SET %3 = : NOVO WHERE CURRENT OF LINHA; "
               "ALTERADOS = ALTERADOS + 1; END "
               "SUSPEND; END")
        .arg(table, keyColumn, column, header, list);
}

// ---------------------------------------------------------------- reading

namespace {
// jobOf() reads these columns by position, 0 to 12, so a column added or moved here must be
// changed there too.
const QString kJobColumns = QStringLiteral("CODHISTORICO, TIPO, DATAHORA, USUARIO, MAQUINA, ORIGEM, CODEMPRESA, "
                                           "PARAMETROS, RESULTADO, ALTERACOES, DESFAZ, DESFEITOPOR, LOGINBANCO");
Job jobOf(CatalogStatement &q)
{
    Job j;
    j.id = q.value(0).toLongLong();
    j.kind = q.value(1).toString();
    j.when = q.value(2).toDateTime();
    j.user = q.value(3).toString();
    j.machine = q.value(4).toString();
    j.origin = q.value(5).toString();
    j.company = q.value(6).toString();
    j.parameters = q.value(7).toString();
    j.result = q.value(8).toString();
    j.entries = q.value(9).toInt();
    // A null DESFAZ or DESFEITOPOR reads as 0, meaning that the job undoes nothing or has not been
    // undone; undo() tests it that way.
    j.undoes = q.value(10).toLongLong();
    j.undoneBy = q.value(11).toLongLong();
    j.login = q.value(12).toString();
    return j;
}
}

// Gives "user@machine", followed by the database login when the row has one.
QString who(const Job &job)
{
    const QString at = job.user + QLatin1Char('@') + job.machine;
    return job.login.isEmpty() ? at : at + QStringLiteral(" (login %1)").arg(job.login);
}


// Newest jobs first, by key. An empty company is bound as null, which turns the filter off, and a
// limit below 1 is raised to 1. The CAST gives the parameter a type for the IS NULL test.
QVector<Job> jobs(LocalConnection &connection, int limit, const QString &company)
{
    ensureSchema(connection);
    CatalogTransaction tx(connection);
    CatalogStatement &q = tx.statement(
        QStringLiteral("SELECT FIRST %1 %2 FROM HISTORICO WHERE (CAST(:EMPRESA AS VARCHAR(20)) IS NULL OR CODEMPRESA=:EMPRESA) "
                       "ORDER BY CODHISTORICO DESC")
            .arg(qMax(1, limit))
            .arg(kJobColumns));
    q.bind(QStringLiteral("EMPRESA"), company.isEmpty() ? QVariant() : QVariant(company)).exec();
    QVector<Job> out;
    while (q.next())
        out << jobOf(q);
    tx.finish();
    return out;
}

Job job(LocalConnection &connection, qint64 id)
{
    ensureSchema(connection);
    CatalogTransaction tx(connection);
    CatalogStatement &q = tx.statement(QStringLiteral("SELECT %1 FROM HISTORICO WHERE CODHISTORICO=:ID").arg(kJobColumns));
    q.bind(QStringLiteral("ID"), id).exec();
    if (!q.next())
        throw DataError(QStringLiteral("Não há tarefa %1 no histórico.").arg(id));
    Job j = jobOf(q);
    q.finish();
    tx.finish();
    return j;
}

// Ordered by SEQ and then by key, because the rows journaled by one changeJournaledSql() block
// share a SEQ. undo() depends on this order.
QVector<Entry> entries(LocalConnection &connection, qint64 job)
{
    ensureSchema(connection);
    CatalogTransaction tx(connection);
    CatalogStatement &q = tx.statement(QStringLiteral(
        "SELECT SEQ, OPERACAO, TABELA, CHAVE, COLUNA, VALORANTIGO, VALORNOVO FROM HISTORICOCAMPO "
        "WHERE CODHISTORICO=:ID ORDER BY SEQ, CHAVE"));
    q.bind(QStringLiteral("ID"), job).exec();
    QVector<Entry> out;
    while (q.next()) {
        Entry e;
        // This is the SEQ within the job, and not unique: entries of one block have the same
        // number.
        e.id = q.value(0).toLongLong();
        const QString op = q.value(1).toString();
        e.operation = op.isEmpty() ? QChar() : op[0];
        e.table = q.value(2).toString();
        e.key = q.value(3).toLongLong();
        e.column = q.value(4).toString();
        // Kept as QVariant, not as text, so that undo can still tell null from an empty string.
        e.oldValue = q.value(5);
        e.newValue = q.value(6);
        out << e;
    }
    tx.finish();
    return out;
}

QStringList entryHeaders()
{
    return {QStringLiteral("Operação"), QStringLiteral("Tabela"), QStringLiteral("Código"), QStringLiteral("Campo"),
            QStringLiteral("Valor anterior"), QStringLiteral("Valor novo")};
}

// The cells must keep the order of entryHeaders(), and the overload with a locale rewrites cells 4
// and 5 as the two values. An unknown operation is shown by its letter, and a null value as an
// empty cell.
QList<QStringList> entryRows(const QVector<Entry> &list)
{
    QList<QStringList> rows;
    rows.reserve(list.size());
    for (const Entry &e : list) {
        const QString op = e.operation == QLatin1Char('A')   ? QStringLiteral("Alterado")
                           : e.operation == QLatin1Char('C') ? QStringLiteral("Criado")
                           : e.operation == QLatin1Char('E') ? QStringLiteral("Excluído")
                                                             : QString(e.operation);
        rows << QStringList{op, e.table, QString::number(e.key), e.column, e.oldValue.toString(), e.newValue.toString()};
    }
    return rows;
}

namespace {
// A number as valueText() wrote it, with the same digits under `locale`; anything else as it is.
QString shownNumber(const QString &stored, const QLocale &locale)
{
    bool ok = false;
    const double d = stored.toDouble(&ok); // the journal's own text: C notation
    // Also covers the empty cell of a null value, which stays empty instead of becoming 0.
    if (!ok)
        return stored;
    if (stored.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return locale.toString(d, 'g', QLocale::FloatingPointShortest);
    const qsizetype point = stored.indexOf(QLatin1Char('.'));
    // The decimals are counted from the stored text: "12.5" has 4 characters with the point at
    // index 2, so 4 - 2 - 1 = 1 decimal, and "1234567" has none. Formatting thus neither adds nor
    // rounds away digits.
    return locale.toString(d, 'f', point < 0 ? 0 : int(stored.size() - point - 1));
}
}

QList<QStringList> entryRows(const QVector<Entry> &list, const QLocale &locale)
{
    QList<QStringList> rows = entryRows(list);
    for (qsizetype i = 0; i < list.size(); ++i)
        if (columnType(list[i].table, list[i].column) == 'f')
            for (const int value : {4, 5})
                rows[i][value] = shownNumber(rows[i][value], locale);
    return rows;
}

// ---------------------------------------------------------------- undo

QString UndoResult::summary() const
{
    QString s = QStringLiteral("Tarefa %1: %2 alteração(ões) desfeita(s)").arg(undoJob).arg(reverted);
    if (!skipped.isEmpty())
        s += QStringLiteral(", %1 mantida(s) porque mudaram depois").arg(skipped.size());
    return s;
}

// Reverts what still stands as the job left it and lists the rest in skipped with a reason; a
// skipped entry does not stop the others. The undo is a job of its own, so the fields it puts back
// can be undone in turn, but not the rows it deletes.
UndoResult undo(LocalConnection &connection, qint64 jobId, const UndoProgress &progress)
{
    const Job original = job(connection, jobId);
    if (original.kind == SchemaUpgrade)
        throw DataError(QStringLiteral("A tarefa %1 é uma atualização do banco, que não se desfaz.").arg(jobId));
    // Read in an earlier transaction, this check serves to name the other job in the message; the
    // conditional UPDATE below is what decides between two undos at the same time.
    if (original.undoneBy)
        throw DataError(QStringLiteral("A tarefa %1 já foi desfeita pela tarefa %2.").arg(jobId).arg(original.undoneBy));
    const QVector<Entry> list = entries(connection, jobId);

    UndoResult result;
    // One transaction: every entry is reverted, or (on an error) none.
    CatalogTransaction tx(connection);
    // Declared after tx so that it is destroyed first, because its destructor still uses the
    // transaction.
    Recorder rec(tx, Undo, QJsonObject{{QStringLiteral("desfaz"), jobId}}, original.company);
    result.undoJob = rec.job();
    // Claims the job first: of two undos at once, the second fails here and changes nothing.
    const int claimed = tx.statement(QStringLiteral("UPDATE HISTORICO SET DESFEITOPOR=:U WHERE CODHISTORICO=:J AND DESFEITOPOR IS NULL"))
                            .bind(QStringLiteral("U"), result.undoJob)
                            .bind(QStringLiteral("J"), jobId)
                            .exec();
    if (claimed != 1)
        throw DataError(QStringLiteral("A tarefa %1 já foi desfeita.").arg(jobId));
    tx.statement(QStringLiteral("UPDATE HISTORICO SET DESFAZ=:J WHERE CODHISTORICO=:U"))
        .bind(QStringLiteral("J"), jobId)
        .bind(QStringLiteral("U"), result.undoJob)
        .exec();

    // Products a later job (not undone) changed: a product this job created is then kept.
    QSet<qint64> changedLater;
    bool createdAny = false;
    for (const Entry &e : list)
        createdAny = createdAny || e.operation == QLatin1Char('C');
    // The search through later jobs matters only for rows this job created, so a job that only
    // changed fields does without it.
    if (createdAny) {
        CatalogStatement &later = tx.statement(QStringLiteral(
            "SELECT DISTINCT C.CHAVE FROM HISTORICOCAMPO C JOIN HISTORICO H ON H.CODHISTORICO=C.CODHISTORICO "
            "WHERE C.CODHISTORICO>:J AND C.CODHISTORICO<>:U AND C.TABELA='PRODUTOS' AND H.DESFEITOPOR IS NULL"));
        later.bind(QStringLiteral("J"), jobId).bind(QStringLiteral("U"), result.undoJob).exec();
        while (later.next())
            changedLater.insert(later.value(0).toLongLong());
    }

    const int total = int(list.size());
    // Backwards, so that each step finds the value the next entry started from. For a field
    // changed 1 to 2 and then 2 to 3, the last entry turns 3 into 2 and the first turns 2 into 1;
    // forwards, the first would find 3 instead of 2 and be skipped. Rows created later, such as a
    // product's lots, are also deleted before the row they refer to.
    for (int i = total - 1; i >= 0; --i) {
        if (progress)
            progress(total - 1 - i, total);
        const Entry &e = list[i];
        const QString what = QStringLiteral("%1 %2").arg(e.table).arg(e.key);
        if (e.operation == QLatin1Char('A')) {
            // A type other than 0 also proves that the table is PRODUTOS, which is why the
            // statements below can name it outright.
            const char type = columnType(e.table, e.column);
            if (!type) {
                result.skipped << QStringLiteral("%1, %2: campo que o histórico não sabe reverter").arg(what, e.column);
                continue;
            }
            bool found = false;
            const QVariant current = tx.statement(QStringLiteral("SELECT %1 FROM PRODUTOS WHERE CODPRODUTO=:K").arg(e.column))
                                         .bind(QStringLiteral("K"), e.key)
                                         .scalar(&found);
            // The flag is needed because a null value alone could mean either a missing row or an
            // empty column.
            if (!found) {
                result.skipped << QStringLiteral("%1: não existe mais").arg(what);
                continue;
            }
            // The old value goes back only if the column still holds what the job wrote; otherwise
            // someone's later change would be lost.
            if (!sameValue(current, e.newValue, type)) {
                result.skipped << QStringLiteral("%1, %2: está %3, a tarefa gravou %4; mantido")
                                      .arg(what, e.column, shown(valueText(current)), shown(e.newValue));
                continue;
            }
            const QVariant back = typed(e.oldValue, type);
            tx.statement(QStringLiteral("UPDATE PRODUTOS SET %1=:V WHERE CODPRODUTO=:K").arg(e.column))
                .bind(QStringLiteral("V"), back)
                .bind(QStringLiteral("K"), e.key)
                .exec();
            // Journals the value as the column will hold it: a FLOAT keeps the narrowed number,
            // not the double parsed from the text.
            rec.changed(e.table, e.key, e.column, current, type == 'f' && !back.isNull() ? QVariant(double(float(back.toDouble()))) : back);
            ++result.reverted;
        } else if (e.operation == QLatin1Char('C')) {
            // The table and key names in the statements below come from this fixed entry, not from
            // the journal's text.
            const CreatedTable *t = createdTable(e.table);
            if (!t) {
                result.skipped << QStringLiteral("%1: tabela que o histórico não sabe reverter").arg(what);
                continue;
            }
            bool exists = false;
            tx.statement(QStringLiteral("SELECT 1 FROM %1 WHERE %2=:K").arg(QLatin1String(t->table), QLatin1String(t->key)))
                .bind(QStringLiteral("K"), e.key)
                .scalar(&exists);
            if (!exists) {
                result.skipped << QStringLiteral("%1: já foi excluído").arg(what);
                continue;
            }
            QString reference;
            // Rows that this job created and the loop has already deleted no longer count here;
            // one reference still standing is enough to keep the row.
            for (const auto &ref : t->referencedBy) {
                bool used = false;
                tx.statement(QStringLiteral("SELECT FIRST 1 1 FROM %1 WHERE %2=:K").arg(QLatin1String(ref.first), QLatin1String(ref.second)))
                    .bind(QStringLiteral("K"), e.key)
                    .scalar(&used);
                if (used) {
                    reference = QStringLiteral("%1.%2").arg(QLatin1String(ref.first), QLatin1String(ref.second));
                    break;
                }
            }
            if (reference.isEmpty() && e.table == QLatin1String("PRODUTOS") && changedLater.contains(e.key))
                reference = QStringLiteral("alterações de outra tarefa");
            if (!reference.isEmpty()) {
                result.skipped << QStringLiteral("%1: criado pela tarefa, mas usado depois (%2); mantido").arg(what, reference);
                continue;
            }
            tx.statement(QStringLiteral("DELETE FROM %1 WHERE %2=:K").arg(QLatin1String(t->table), QLatin1String(t->key)))
                .bind(QStringLiteral("K"), e.key)
                .exec();
            rec.deleted(e.table, e.key);
            ++result.reverted;
        } else {
            // Reached by deletions, which hold no values to restore, and by operation letters not
            // handled above.
            result.skipped << QStringLiteral("%1: excluído por um desfazer; não pode ser recriado").arg(what);
        }
    }
    if (progress)
        progress(total, total);
    QString summary = result.summary();
    if (!result.skipped.isEmpty())
        summary += QStringLiteral(":\n") + result.skipped.join(QLatin1Char('\n'));
    // Must come before tx.finish(), so that the result and the remaining entries go in with the
    // reverted values. A long list of reasons is cut to 4000 characters in the journal, while the
    // caller gets all of them in result.skipped.
    rec.finish(summary);
    tx.finish();
    return result;
}
}
