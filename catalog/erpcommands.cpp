/*
 * Runs the batch jobs that bring products, lots, prices and blocked status from the ERP into the
 * catalogue, for the rows of the current product search. run() is the common frame: it opens a
 * transaction and a journal, calls beforeWalk(), then lets walk() hand each row to the command's
 * processRow(), and finally commits and reports. ERP data is read through a shared dataset or a
 * second connection, mostly in chunks, and written through statements of the one transaction. The
 * search must be open before a run. A stop or an error keeps what was written until then.
 */
#include "catalog/erpcommands.h"
#include "app/ufuncoescomuns.h"
#include "app/actionerror.h"
#include "catalog/catalogsession.h"
#include "catalog/sqlpieces.h"
#include "catalog/journal.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include "catalog/erpsql.h"
#include "catalog/clientdataset.h"

namespace {
const QString kSemPesquisa = QStringLiteral("Pesquise os produtos do Proteus antes de usar este comando.");

// The codes of rows first..last of the search result, as the ERP holds them.
QStringList codesOf(ClientDataSet &rows, int first, int last)
{
    // The column is looked up once for the whole range, and a result without it throws. Both ends
    // are inclusive; the codes keep their padding, so callers that compare trimmed codes trim them
    // themselves.
    const int codCol = rows.fieldByName(QStringLiteral("B1_COD")).index();
    QStringList codes;
    for (int r = first; r <= last; ++r)
        codes << rows.text(r, codCol);
    return codes;
}

// Bound as the data layer binds a row's field: the value, null included.
QVariant asRead(const QVariant &v) { return (!v.isValid() || v.isNull()) ? QVariant() : v; }
// Trimmed text of a value; a null value gives empty text, stored as such (not null).
QString trimmedOf(const QVariant &v)
{
    const QString t = (!v.isValid() || v.isNull()) ? QString() : v.toString().trimmed();
    return t.isNull() ? QStringLiteral("") : t;
}
// For measures where the catalogue stores 0 and not null when the ERP has no value.
QVariant orZero(const QVariant &v) { return (!v.isValid() || v.isNull()) ? QVariant(0.0) : v; }
}

// ---------------------------------------------------------------- frame

ErpBatchCommand::ErpBatchCommand(Catalogue &catalogue, ErpProgress *progress)
    : m_dm(&catalogue.dm()), m_progress(progress ? progress : &m_silent) {}
ErpBatchCommand::~ErpBatchCommand() = default;

// One dataset serves every ERP read made on this thread, created at first use. A new read replaces
// the rows of the one before, so take what is needed from a result before starting another.
ClientDataSet &ErpBatchCommand::erpReads()
{
    if (!m_erpReads) {
        m_erpReads = std::make_unique<ClientDataSet>(QStringLiteral("ErpReads"));
        m_erpReads->setProvider(&m_dm->DspPesqProteus);
    }
    return *m_erpReads;
}

// A field the result does not have reads as empty text, not as an error, so searches with fewer
// columns still work.
QString ErpBatchCommand::trimmedText(ClientDataSet &ds, const QString &field)
{
    const int i = ds.fieldIndex(field);
    return trimmedOf(i < 0 ? QVariant() : ds.field(i).value());
}

// Like trimmedText(), but untrimmed and with null kept as null; a missing field is null too.
QVariant ErpBatchCommand::valueOf(ClientDataSet &ds, const QString &field)
{
    const int i = ds.fieldIndex(field);
    return i < 0 ? QVariant() : asRead(ds.field(i).value());
}

// Failures between the start of the transaction and the final report are caught and turned into
// m_error, so callers learn the outcome from the command's state and the progress window, not from
// an exception.
void ErpBatchCommand::run()
{
    const Frame f = frame();
    ErpProgress *p = m_progress;
    // A null string means no error and is what the code below tests; an empty but non-null one is
    // a failure without a message.
    m_error = QString();
    m_beforeError.clear();
    m_stopped = false;
    m_walked = 0;
    if (f.clearsLog)
        p->clearLog();
    p->showProgress();
    p->setResultText(QString());
    p->pause(100);
    p->setResultText(QString());

    bool suspended = false;
    // Declared outside the error trap: on an error, what ran is committed below, not rolled back.
    std::unique_ptr<CatalogTransaction> transaction;
    // Declared after the transaction it is built on, so it is destroyed before it.
    std::unique_ptr<Journal::Recorder> journal;
    try {
        const QString kind = journalKind();
        // Done before the transaction starts, and only for commands that name a journal kind.
        if (!kind.isEmpty())
            Journal::ensureSchema(m_dm->FDTalvero);
        transaction = std::make_unique<CatalogTransaction>(m_dm->FDTalvero, CommitPolicy::everyRows(CommitEvery));
        m_tx = transaction.get();
        if (!kind.isEmpty()) {
            // The journal's rows go in the same transaction, so each commit of the walk carries its own.
            QJsonObject parameters = journalParameters();
            // The number of rows listed when the job starts, noted only if the search is open.
            if (m_dm->CdsPesqZudav->active())
                parameters.insert(QStringLiteral("listados"), m_dm->CdsPesqZudav->recordCount());
            journal = std::make_unique<Journal::Recorder>(*transaction, kind, parameters, m_dm->_CodEmpresa);
            m_journal = journal.get();
        }
        // Runs inside the transaction and the error trap, so what it writes is committed and
        // reported like the work on the rows.
        beforeWalk();
        ClientDataSet &rows = *m_dm->CdsPesqZudav;
        if (!rows.active())
            throw DataError(kSemPesquisa);
        // Going to the last row waits for a search still loading in the background. Without it the
        // count, the progress maximum and the walk would cover only the rows that had arrived.
        rows.last();
        m_rowCount = rows.recordCount();
        p->setMaximum(m_rowCount);
        p->setPosition(0);
        rows.first();
        p->suspendControls();
        // Tells the error path whether the controls still have to be resumed.
        suspended = true;
        if (f.backwards)
            rows.last();
        walk(rows);
        // A stopped job keeps what it wrote: its journal says how far it got and lists exactly that.
        const QString done = summary().isEmpty() ? closingText() : summary();
        // Written before the transaction ends, so the journal's closing words are part of the last
        // commit.
        if (m_journal)
            m_journal->finish(m_stopped ? (done.isEmpty() ? stopText() : stopText() + QStringLiteral("; ") + done) : done);
        transaction->finish();
        const QString closing = m_stopped ? (done.isEmpty() ? stopText() : stopText() + QLatin1Char('\n') + done)
                                          : closingText();
        if (!closing.isEmpty())
            p->setResultText(closing);
        p->hideProgress();
        // Cleared before the call: if resuming throws, the error path does not resume a second
        // time.
        suspended = false;
        p->resumeControls();
    } catch (...) {
        // Shown in the window or its log, in the same words a message box would use.
        m_error = UiAction::describe(std::current_exception());
    }
    if (!m_error.isNull()) {
        // An empty message would leave the window blank and look like success.
        if (m_error.isEmpty())
            m_error = QStringLiteral("Erro desconhecido.");
        // What ran before the failure stays.
        if (transaction) {
            // The commit has its own trap because it can fail as well; its message is added below
            // the first error and does not replace it.
            try {
                // The journal is closed only while the transaction can still take rows.
                if (m_journal && transaction->active()) {
                    const QString done = summary().isEmpty() ? closingText() : summary();
                    m_journal->finish(QStringLiteral("Erro: %1 (%2 antes do erro)").arg(m_error, done));
                }
                transaction->finish();
            } catch (const DataError &e) {
                m_error += QLatin1Char('\n') + e.message();
            }
        }
        p->hideProgress();
        // Say what was written before the failure, beside the error.
        const QString done = summary();
        const QString before = done.isEmpty() ? QString() : done + QStringLiteral(" antes do erro");
        m_beforeError = before;
        // A command chooses where its error goes: to the log, leaving the result text for what was
        // done before, or to the result text with both together.
        if (f.errorTo == ErrorTo::Log) {
            p->appendLog(m_error);
            p->setResultText(before);
        } else {
            p->setResultText(before.isEmpty() ? m_error : m_error + QLatin1Char('\n') + before);
        }
        if (suspended)
            p->resumeControls();
    }
    // Both point to objects local to this method, so they must not outlive it.
    m_journal = nullptr;
    m_tx = nullptr;
    // Asked last, when the stop and error states are settled, because the line may depend on them.
    const QString log = logLine();
    if (!log.isEmpty())
        p->appendLog(log);
}

// Goes through the rows from the current one to the end of the list in the command's direction.
// run() has placed the cursor and opened the transaction that m_tx points to.
void ErpBatchCommand::walk(ClientDataSet &rows)
{
    if (rows.isEmpty())
        return;
    const bool backwards = frame().backwards;
    const int descIndex = rows.fieldIndex(QStringLiteral("B1_DESC"));
    for (;;) {
        // A stop ends the walk between rows, never inside one: every row walked is written whole.
        if (m_progress->stopRequested()) {
            m_stopped = true;
            break;
        }
        // False means the row did not concern this command: the bar does not advance, yet the row
        // still counts as walked and for the commit interval below.
        if (processRow(rows)) {
            m_progress->setStatus(descIndex < 0 ? QString() : rows.field(descIndex).asString().trimmed());
            m_progress->advance();
        }
        // Called once per row and after all of its writes, so a periodic commit cannot split a
        // product from its journal entries.
        m_tx->rowDone();
        ++m_walked;
        const int at = rows.recNo();
        // The end is found by position before moving: with 3 rows, a forward walk handles 0, 1 and
        // 2 and leaves at 2, a backward one leaves at 0.
        if (backwards ? at <= 0 : at >= rows.recordCount() - 1)
            break;
        if (backwards)
            rows.prior();
        else
            rows.next();
        m_progress->rowMoved(rows.recNo());
    }
}

// Empty unless the user stopped the run, so callers can add it without testing first. The count is
// of rows walked, including those a command passed over.
QString ErpBatchCommand::stopText() const
{
    if (!m_stopped)
        return QString();
    return StoppedAt(m_walked, m_rowCount, QStringLiteral("produtos"));
}

// Reads the old value of a column before an update overwrites it. Several products can share a
// reference, so the result has one pair of key and value per product, and none when the reference
// is unknown.
QVector<QPair<qint64, QVariant>> ErpBatchCommand::journalBefore(const QString &column, const QString &reference)
{
    // The column is one of the commands' own (PRECOVENDA, STATUS), never input.
    CatalogStatement &q =
        m_tx->statement(QStringLiteral("SELECT CODPRODUTO, %1 FROM PRODUTOS WHERE REFERENCIA=:REF").arg(column));
    q.bind(QStringLiteral("REF"), reference).exec();
    QVector<QPair<qint64, QVariant>> out;
    while (q.next())
        out.append({q.value(0).toLongLong(), q.value(1)});
    return out;
}

// ---------------------------------------------------------------- copy

const QString ErpCopyCommand::InsertProduto = QStringLiteral(
    "INSERT INTO PRODUTOS (CODPRODUTO,CODMOEDA,CODFABRICANTE,CODUNIDADE,CODGRUPO,DESCRICAO,CODBARRAS,PRECOVENDA,TIPO,"
    "STATUS,PRECOCOMPRA,REFERENCIA,CODLOCALESTOQUE,LIXEIRA,CODEMPRESA,CODNCM,CST,ORIGEM,CEST,  ESPECIE, FATORCONVERSAO, "
    "MOEDA, TSPADRAO, TEPADRAO, BLOQUEADO, CONTROLALOTE, MARKUP, CUSTOSTANDARD, SEGUM, COMISSAO,  SEGTIPO, TS, XBTPLP, "
    "PROC, XUMIDA, XBTMMP, XBTMMB, XCMPRP, XM3PLP, XM3MMP, XM3MMB) VALUES (:CODPRODUTO,:CODMOEDA,:CODFABRICANTE,"
    ":CODUNIDADE,:CODGRUPO,:DESCRICAO,:CODBARRAS,:PRECOVENDA,:TIPO,:STATUS,:PRECOCOMPRA,:REFERENCIA,:CODLOCALESTOQUE,"
    ":LIXEIRA,:CODEMPRESA,:CODNCM,:CST,:ORIGEM,:CEST,  :ESPECIE, :FATORCONVERSAO, :MOEDA, :TSPADRAO, :TEPADRAO, "
    ":BLOQUEADO, :CONTROLALOTE, :MARKUP, :CUSTOSTANDARD, :SEGUM, :COMISSAO,  :SEGTIPO, :TS, :XBTPLP, :PROC, :XUMIDA, "
    ":XBTMMP, :XBTMMB, :XCMPRP, :XM3PLP, :XM3MMP, :XM3MMB);");

ErpCopyCommand::ErpCopyCommand(Catalogue &catalogue, ErpProgress *progress) : ErpBatchCommand(catalogue, progress) {}

ErpCopyCommand::~ErpCopyCommand() = default;

void ErpCopyCommand::beforeWalk()
{
    // Every not-deleted ERP group the catalogue lacks (by reference) is brought over.
    ClientDataSet &aux = erpReads();
    // open() does nothing on an active dataset, so the former ERP read is closed first.
    aux.close();
    // Oldest row first: of a group code found twice, the group takes the name the browser shows.
    aux.setCommandText(QStringLiteral("SELECT G.* FROM SBM010 G WHERE G.D_E_L_E_T_<>'*' ORDER BY G.R_E_C_N_O_"));
    aux.open();
    // Makes sure all groups are in, so the maximum set next is the real count.
    aux.last();
    m_progress->setMaximum(aux.recordCount());
    aux.first();
    m_progress->setPosition(0);
    const int codeCol = aux.fieldByName(QStringLiteral("BM_GRUPO")).index();
    const int descCol = aux.fieldByName(QStringLiteral("BM_DESC")).index();
    // Both statements are fetched once and only bound again for each group.
    CatalogStatement &find = m_tx->statement(QStringLiteral("SELECT CODGRUPO FROM GRUPO WHERE REFGRUPO=:REF "));
    CatalogStatement &insert = m_tx->statement(
        QStringLiteral("INSERT INTO GRUPO (CODGRUPO, DESCRICAO, REFGRUPO, CODEMPRESA,  STATUS,  LIXEIRA) "
                       "VALUES (:CODGRUPO, :DESCRICAO, :REFGRUPO, :CODEMPRESA,  :STATUS,  :LIXEIRA)"));
    for (int r = 0; r < aux.recordCount(); ++r) {
        m_progress->raiseProgress();
        const QString code = aux.text(r, codeCol).trimmed();
        bool found = false;
        // The search runs in the same transaction as the inserts, so a code met a second time
        // finds the group just created and makes no duplicate.
        find.bind(QStringLiteral("REF"), code).scalar(&found);
        if (!found) {
            const qint64 group = m_tx->drawKeys(QStringLiteral("GEN_GRUPO"));
            insert.bind(QStringLiteral("CODGRUPO"), group);
            insert.bind(QStringLiteral("DESCRICAO"), aux.text(r, descCol).trimmed());
            insert.bind(QStringLiteral("REFGRUPO"), code);
            insert.bind(QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa);
            insert.bind(QStringLiteral("STATUS"), QStringLiteral("A"));
            insert.bind(QStringLiteral("LIXEIRA"), QStringLiteral("N"));
            insert.exec();
            if (m_journal)
                m_journal->created(QStringLiteral("GRUPO"), group);
            ++m_groupsCreated;
        }
        aux.setRecNo(r);
        m_progress->setStatus(code);
        m_progress->advance();
    }
}

namespace {
const QString kErpColumns = QStringLiteral(
    "SELECT B1_COD, B1_DESC, B1_PRV1, B1_POSIPI, B1_SEGUM, B1_X_ESPEC, B1_X_MOEDA, B1_TE, B1_TS, B1_CONV, B1_MARKUP, "
    "B1_CUSTD, B1_COMIS, B1_RASTRO, B1_MSBLQL FROM SB1010  WHERE D_E_L_E_T_<>'*' AND B1_COD IN (");
}

// Starts reading, on a connection of its own, the ERP rows of the chunk of rows ending at `last`.
void ErpCopyCommand::readAhead(ClientDataSet &rows, int last)
{
    // -1 says that no read is on its way. It stays so when the chunk before began at row 0 and
    // nothing is left above it.
    m_aheadFirst = -1;
    if (last < 0)
        return;
    // The walk goes upwards through the list, so a chunk ends at `last` and reaches back. If the
    // chunk size were 100, last 249 would give rows 150 to 249, and last 40 would give 0 to 40.
    const int first = qMax(0, last - ErpSql::ChunkSize + 1);
    // One chunk: the codes of at most ChunkSize rows.
    const SqlPieces::InChunk chunk =
        SqlPieces::ChunkedIn(kErpColumns, codesOf(rows, first, last), QStringLiteral(")"), ErpSql::ChunkSize).first();
    const QString sql = chunk.sql;
    Params params;
    chunk.bindEach([&](const QString &name, const QVariant &value) { params.set(name, value); });
    // Made here, on this thread, as the search's own connection is made; only it and plain values
    // cross threads, and a failure comes back through the future.
    std::shared_ptr<RemoteConnection> connection = m_dm->SQLConnection1.another(QStringLiteral("ErpReadAhead"));
    const QString provider = m_dm->DspPesqProteus.name();
    // Everything is captured by value, so the task touches no member of the command, and the
    // shared pointer keeps the connection alive until it ends. A future from std::async waits for
    // its task when replaced or destroyed, so a read cannot outlast the command.
    m_ahead = std::async(std::launch::async, [sql, params, connection, provider]() {
        RemoteProvider remote(provider, connection.get());
        ResultTable table;
        remote.open(sql, params, table);
        ErpRows out;
        for (const FieldDef &f : table.fields)
            out.columns << f.name;
        // Without the code column the index is -1 and the loop below reads no row.
        const int c = int(out.columns.indexOf(QStringLiteral("B1_COD")));
        for (int r = 0; r < table.rows.rowCount() && c >= 0; ++r) {
            // Keys are trimmed to match the trimmed code that processRow() looks up.
            const QString code = table.rows.text(r, c).trimmed();
            // The first live row of a repeated code is the one copied.
            if (!out.rows.contains(code))
                out.rows.insert(code, table.rows.values(r));
        }
        return out;
    });
    // Set only once the read has started: if a step above throws, the mark stays at -1 and no
    // later call waits for this chunk.
    m_aheadFirst = first;
}

// Reads ahead, for up to a chunk of rows at and before the current one, what the
// copy of each row needs from the catalogue and the ERP: one query per kind and
// chunk instead of one per row.
void ErpCopyCommand::prefetch(ClientDataSet &rows)
{
    // The current row is the highest of the chunk; the rows below its index follow as the walk
    // goes on.
    const int last = rows.recNo();
    const int first = qMax(0, last - ErpSql::ChunkSize + 1);
    const int codCol = rows.fieldByName(QStringLiteral("B1_COD")).index();
    // The location column is optional: -1 when absent, where fieldByName() would throw.
    const int locCol = rows.fieldIndex(QStringLiteral("B1_LOCPAD"));
    // The ERP rows of the chunk: read ahead while the chunk before was copied, or now for the first.
    if (m_aheadFirst != first)
        readAhead(rows, last);
    // References are added to those of earlier chunks, so the set also keeps the products this run
    // has created.
    m_present.unite(ErpSql::CatalogueReferences(*m_tx, codesOf(rows, first, last)));

    QSet<QString> wanted; // trimmed codes still to copy
    QStringList locationCodes;
    for (int r = first; r <= last; ++r) {
        const QString code = rows.text(r, codCol).trimmed();
        if (m_present.contains(code) || wanted.contains(code))
            continue;
        wanted.insert(code);
        if (locCol >= 0) {
            // Kept untrimmed, because processRow() looks the name up with the same raw text.
            const QString loc = rows.text(r, locCol);
            if (!m_locationNames.contains(loc))
                locationCodes << loc;
        }
    }
    locationCodes.removeDuplicates();
    // The lowest row covered. processRow() calls here again when the walk goes below it.
    m_prefetchedUntil = first;
    // Tells nextProductKey() how many keys to draw at once.
    m_toCopyInChunk = int(wanted.size());
    // Nothing to copy in this chunk: its ERP rows are not taken, and the read for the next chunk
    // up replaces them.
    if (wanted.isEmpty()) {
        readAhead(rows, first - 1);
        return;
    }

    // The compositions are few: their codes are read once per run.
    if (!m_compositionsRead) {
        ClientDataSet &comp = *m_dm->CdsPesqTlOnline;
        comp.close();
        comp.setCommandText(QStringLiteral("SELECT DISTINCT TRIM(IDTOTUS) IDTOTUS FROM COMPOSICAO"));
        comp.open();
        for (int r = 0; r < comp.recordCount(); ++r)
            m_compositions.insert(comp.text(r, 0).trimmed());
        // Only the set of codes is needed later, so the dataset is free again at once.
        comp.close();
        m_compositionsRead = true;
    }

    ClientDataSet &aux = erpReads();
    if (!locationCodes.isEmpty()) {
        QHash<QString, QString> found;
        for (const SqlPieces::InChunk &chunk : SqlPieces::ChunkedIn(QStringLiteral("select * from NNR010 WHERE NNR_CODIGO IN ("),
                                                                   locationCodes, QStringLiteral(")"), ErpSql::ChunkSize)) {
            aux.close();
            aux.setCommandText(chunk.sql);
            chunk.bindEach([&](const QString &name, const QVariant &value) { aux.setParam(name, value); });
            aux.open();
            const int c = aux.fieldByName(QStringLiteral("NNR_CODIGO")).index();
            const int d = aux.fieldByName(QStringLiteral("NNR_DESCRI")).index();
            for (int r = 0; r < aux.recordCount(); ++r) {
                // Trailing blanks are dropped on both sides, so a padded "01  " and a plain "01"
                // meet under the same key.
                const QString key = ErpSql::RightTrimmed(aux.text(r, c));
                if (!found.contains(key))
                    found.insert(key, aux.text(r, d).trimmed());
            }
        }
        // Codes the ERP did not return are stored with an empty name. They are then not asked for
        // again, and locationOf() treats them as no location.
        for (const QString &loc : locationCodes)
            m_locationNames.insert(loc, found.value(ErpSql::RightTrimmed(loc)));
    }

    // The columns the copy takes, of the products to copy.
    m_aheadFirst = -1;
    ErpRows erp;
    try {
        // Waits until the read has ended and throws here whatever failed on the worker. The result
        // can be taken only once, which is why the mark was reset first.
        erp = m_ahead.get();
    } catch (const DataError &e) {
        if (!e.message().isEmpty())
            throw;
        throw DataError(QStringLiteral("Erro ao ler o Proteus."));
    }
    // Replaces the rows of the former chunk, so only one chunk of ERP data is held besides the one
    // being read.
    m_erpColumns = erp.columns;
    m_erpRows = std::move(erp.rows);
    // The next chunk loads while the rows of this one are copied.
    readAhead(rows, first - 1);
}

// Hands out product keys from a block drawn in one call, so the generator is not asked for every
// product.
int ErpCopyCommand::nextProductKey()
{
    if (m_nextKey > m_lastKey) {
        // Drawn for the products still to copy, after keys left from earlier chunks are used up:
        // with 5 to copy and 2 keys left, those 2 go first and then 3 are drawn. At least one is
        // drawn in any case.
        const int n = qMax(1, m_toCopyInChunk);
        m_lastKey = m_tx->drawKeys(QStringLiteral("GEN_PRODUTOS"), n);
        // The draw gives the last key of the block: for 3 keys ending at 120, the products get
        // 118, 119 and 120.
        m_nextKey = m_lastKey - n + 1;
    }
    --m_toCopyInChunk;
    return int(m_nextKey++);
}

// Looked up when the first product needs it and then kept for the run. The product's name serves
// only the error text.
int ErpCopyCommand::defaultManufacturer(const QString &product)
{
    if (m_manufacturer > 0)
        return m_manufacturer;
    const QVariant code =
        m_tx->statement(QStringLiteral("SELECT  CODFABRICANTE FROM FABRICANTE WHERE STATUS='A' AND PADRAO='S'")).scalar();
    // The error ends the whole run, not just this product, since no later product could be copied
    // either.
    if (code.isNull())
        throw DataError(QStringLiteral("Não há fabricante padrão ativo (STATUS 'A' e PADRAO 'S') no cadastro: o produto %1 "
                                       "não foi copiado. Marque um fabricante como padrão e importe de novo.")
                            .arg(product));
    m_manufacturer = code.toInt();
    return m_manufacturer;
}

// Unlike units and locations, a missing group is not created here: beforeWalk() has already
// brought over the live groups, so one still missing stops the run.
int ErpCopyCommand::groupOf(const QString &groupCode, const QString &product)
{
    const auto it = m_groups.constFind(groupCode);
    if (it != m_groups.constEnd())
        return *it;
    bool found = false;
    const QVariant g = m_tx->statement(QStringLiteral("SELECT CODGRUPO FROM GRUPO WHERE REFGRUPO=:IDGRUPO"))
                           .bind(QStringLiteral("IDGRUPO"), groupCode)
                           .scalar(&found);
    if (!found)
        throw DataError(QStringLiteral("O grupo \"%1\" do produto %2 não existe no cadastro (nenhum grupo com essa referência; "
                                       "o grupo pode estar excluído no Proteus). O produto não foi copiado.")
                            .arg(groupCode, product));
    m_groups.insert(groupCode, g.toInt());
    return g.toInt();
}

// Gives the key of a row by its description, looking first in the run's cache, then in the table,
// and creating the row when neither has it. The extra columns are used only for a new row, so an
// existing one is left as it is.
int ErpCopyCommand::findOrCreate(QHash<QString, int> &known, const LookupTable &table, const QString &description,
                                 const QList<QPair<QString, QVariant>> &columns)
{
    const auto it = known.constFind(description);
    if (it != known.constEnd())
        return *it;
    bool found = false;
    // Table and column names come from the fixed LookupTable entries of the callers and go into
    // the text; the description is bound as a value.
    const QVariant row = m_tx->statement(QStringLiteral("SELECT %1 FROM  %2  WHERE TRIM(DESCRICAO)=:DESCRICAO")
                                             .arg(QLatin1String(table.key), QLatin1String(table.name)))
                             .bind(QStringLiteral("DESCRICAO"), description)
                             .scalar(&found);
    if (table.status)
        m_progress->setStatus(QString::fromUtf8(table.status));
    int code;
    if (found) {
        code = row.toInt();
    } else {
        code = int(m_tx->drawKeys(QLatin1String(table.generator)));
        QStringList names{QLatin1String(table.key), QStringLiteral("DESCRICAO")};
        for (const auto &c : columns)
            names << c.first;
        QStringList params;
        // Parameters bear the names of their columns, so CODUNIDADE, DESCRICAO and SIGLA give
        // :CODUNIDADE, :DESCRICAO, :SIGLA, and the binds below find them by name.
        for (const QString &n : names)
            params << QLatin1Char(':') + n;
        CatalogStatement &insert =
            m_tx->statement(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);")
                                .arg(QLatin1String(table.name), names.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
        insert.bind(QLatin1String(table.key), code).bind(QStringLiteral("DESCRICAO"), description);
        for (const auto &c : columns)
            insert.bind(c.first, c.second);
        insert.exec();
        if (m_journal)
            m_journal->created(QLatin1String(table.name), code);
    }
    // Kept for found and created rows alike, so each description reaches the database once per
    // run.
    known.insert(description, code);
    return code;
}

// The ERP's unit code is used as both description and SIGLA of a new unit.
int ErpCopyCommand::unitOf(const QString &unit)
{
    static const LookupTable units{"UNIDADEMEDIDA", "CODUNIDADE", "GEN_UNIDADEMEDIDA", nullptr};
    return findOrCreate(m_units, units, unit,
                        {{QStringLiteral("SIGLA"), unit}, {QStringLiteral("EQUIVALENCIA"), 1}, {QStringLiteral("CODFAMILIA"), 1}});
}

int ErpCopyCommand::locationOf(const QString &locationCode)
{
    static const LookupTable locations{"LOCALDEESTOQUE", "CODLOCALESTOQUE", "GEN_LOCALDEESTOQUE", "Local de Estoque..."};
    // A code with no name in the ERP gives 0, which the caller reads as no location.
    const QString description = m_locationNames.value(locationCode);
    if (description.isEmpty())
        return 0;
    return findOrCreate(m_locations, locations, description,
                        {{QStringLiteral("STATUS"), QStringLiteral("A")}, {QStringLiteral("LIXEIRA"), QStringLiteral("N")},
                         {QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa}});
}

// Copies one product unless the catalogue already has its reference. What can stop the run is
// checked first, then the rows the product refers to are found or made, and the product itself is
// written last.
bool ErpCopyCommand::processRow(ClientDataSet &rows)
{
    // A negative mark means no chunk was read yet. If the chunk size were 100, 250 rows would be
    // read at rows 249, 149 and 49, leaving the mark at 150, 50 and 0.
    if (rows.recNo() < m_prefetchedUntil || m_prefetchedUntil < 0)
        prefetch(rows);
    const QString code = trimmedText(rows, QStringLiteral("B1_COD"));
    m_progress->setStatus(QStringLiteral("Produto..."));
    // Nothing is overwritten in a product that exists; the row still moves the progress bar.
    if (m_present.contains(code))
        return true;
    // B1_COD is not unique in the ERP: only a live row is copied from. None left (deleted or
    // removed since the search): nothing is created for it.
    if (!m_erpRows.contains(code)) {
        m_progress->appendLog(QStringLiteral("%1 %2: não está mais no Proteus, não copiado")
                                  .arg(code, trimmedText(rows, QStringLiteral("B1_DESC"))));
        ++m_gone;
        return true;
    }

    const QString who = QStringLiteral("%1 (%2)").arg(code, trimmedText(rows, QStringLiteral("B1_DESC")));
    // Manufacturer and group can throw, so they come before unitOf() and locationOf(), which may
    // create rows that a failed product would leave unused.
    const int manufacturer = defaultManufacturer(who);
    // GRUPO only tells whether the product has a group; the lookup goes by B1_GRUPO. 0 stands for
    // none.
    const int group = trimmedText(rows, QStringLiteral("GRUPO")).isEmpty()
                          ? 0
                          : groupOf(trimmedText(rows, QStringLiteral("B1_GRUPO")), who);
    m_progress->setStatus(QStringLiteral("Unidade..."));
    const int unit = unitOf(trimmedText(rows, QStringLiteral("B1_UM")));
    const int locCol = rows.fieldIndex(QStringLiteral("B1_LOCPAD"));
    const int location = locCol < 0 ? 0 : locationOf(rows.text(rows.recNo(), locCol));
    const bool composed = m_compositions.contains(code);
    // Taken after the steps that can refuse the product, so a refused one uses no key.
    const int key = nextProductKey();

    const QVariantList erp = m_erpRows.value(code);
    // Reads a column of the ERP row by name; a column the query did not return gives null.
    auto col = [&](const char *name) -> QVariant {
        const int i = m_erpColumns.indexOf(QLatin1String(name));
        return i < 0 || i >= erp.size() ? QVariant() : asRead(erp[i]);
    };
    m_progress->setStatus(QStringLiteral("Produto..."));

    CatalogStatement &exec = m_tx->statement(InsertProduto);
    exec.bind(QStringLiteral("CODPRODUTO"), key);
    exec.bind(QStringLiteral("CODMOEDA"), 1);
    exec.bind(QStringLiteral("CODFABRICANTE"), manufacturer);
    exec.bind(QStringLiteral("CODUNIDADE"), unit);
    if (group > 0)
        exec.bind(QStringLiteral("CODGRUPO"), group);
    // Texts pass through trimmedOf(), so an ERP null is stored as empty text. Values bound
    // straight from col(), such as prices and BLOQUEADO, keep their null.
    exec.bind(QStringLiteral("DESCRICAO"), trimmedOf(col("B1_DESC")));
    exec.bind(QStringLiteral("PRECOVENDA"), col("B1_PRV1"));
    // A product whose code appears in a composition is stored as ACA, the others as PRD.
    exec.bind(QStringLiteral("TIPO"), composed ? QStringLiteral("ACA") : QStringLiteral("PRD"));
    exec.bind(QStringLiteral("STATUS"), QStringLiteral("A"));
    exec.bind(QStringLiteral("PRECOCOMPRA"), 0);
    // Stored trimmed, since the lot, price and status commands find the product by the trimmed
    // code.
    exec.bind(QStringLiteral("REFERENCIA"), trimmedOf(col("B1_COD")));
    if (location > 0)
        exec.bind(QStringLiteral("CODLOCALESTOQUE"), location);
    exec.bind(QStringLiteral("LIXEIRA"), QStringLiteral("N"));
    exec.bind(QStringLiteral("CODEMPRESA"), m_dm->_CodEmpresa);
    exec.bind(QStringLiteral("CODNCM"), trimmedOf(col("B1_POSIPI")));
    exec.bind(QStringLiteral("CST"), QStringLiteral(""));
    exec.bind(QStringLiteral("ORIGEM"), QStringLiteral("0"));
    exec.bind(QStringLiteral("CEST"), QStringLiteral(""));
    exec.bind(QStringLiteral("ESPECIE"), trimmedOf(col("B1_X_ESPEC")));
    exec.bind(QStringLiteral("FATORCONVERSAO"), col("B1_CONV"));
    exec.bind(QStringLiteral("MOEDA"), trimmedOf(col("B1_X_MOEDA")));
    exec.bind(QStringLiteral("TSPADRAO"), trimmedOf(col("B1_TS")));
    exec.bind(QStringLiteral("TEPADRAO"), trimmedOf(col("B1_TE")));
    exec.bind(QStringLiteral("BLOQUEADO"), col("B1_MSBLQL"));
    exec.bind(QStringLiteral("CONTROLALOTE"), trimmedOf(col("B1_RASTRO")));
    exec.bind(QStringLiteral("MARKUP"), col("B1_MARKUP"));
    exec.bind(QStringLiteral("CUSTOSTANDARD"), col("B1_CUSTD"));
    exec.bind(QStringLiteral("SEGUM"), trimmedOf(col("B1_SEGUM")));
    exec.bind(QStringLiteral("COMISSAO"), col("B1_COMIS"));
    exec.exec();
    if (m_journal)
        m_journal->created(QStringLiteral("PRODUTOS"), key);
    m_progress->setStatus(QStringLiteral("Copiando..."));
    // The search can list the same code twice; the later row now counts as present and is not
    // copied again.
    m_present.insert(code);
    ++m_copied;
    return true;
}

// A kind that is not empty is what makes run() keep a journal for the command.
QString ErpCopyCommand::journalKind() const { return Journal::ErpCopy; }
QString ErpLotImportCommand::journalKind() const { return Journal::ErpLots; }
QString ErpPriceUpdateCommand::journalKind() const { return Journal::ErpPrice; }
QJsonObject ErpPriceUpdateCommand::journalParameters() const { return {{QStringLiteral("grupo"), m_groupText}}; }
QString ErpDeactivateCommand::journalKind() const { return Journal::ErpDeactivate; }

// Both main counts are named even at 0, so the text is never empty and run() puts it in the
// journal in place of closingText(). Products gone from the ERP are mentioned only when there were
// some.
QString ErpCopyCommand::summary() const
{
    QString s = ErpSql::Counted(m_copied, QStringLiteral("produto copiado"), QStringLiteral("produtos copiados"))
              + QStringLiteral(", ")
              + ErpSql::Counted(m_groupsCreated, QStringLiteral("grupo criado"), QStringLiteral("grupos criados"));
    if (m_gone > 0)
        s += QStringLiteral(", ")
           + ErpSql::Counted(m_gone, QStringLiteral("não encontrado no Proteus"), QStringLiteral("não encontrados no Proteus"));
    return s;
}

// ---------------------------------------------------------------- lots

const QString ErpLotImportCommand::InsertLote = QStringLiteral(
    "INSERT INTO LOTEPRODUTO (CODLOTEPRODUTO, CODPRODUTO, NRLOTE, VALIDADE, SALDO, PECAS, QTD, ALTURA, LARGURA, "
    "COMPRIMENTO, ESPESSURA, LOCAL, IDINTERNO) VALUES (:CODLOTEPRODUTO, :CODPRODUTO, :NRLOTE, :VALIDADE, :SALDO, :PECAS, "
    ":QTD, :ALTURA, :LARGURA, :COMPRIMENTO, :ESPESSURA, :LOCAL, :IDINTERNO)");

// Adds the ERP lots of one product that the catalogue lacks. Lots brought earlier are left as they
// are, so running it again adds only new ones.
bool ErpLotImportCommand::processRow(ClientDataSet &rows)
{
    const QString code = trimmedText(rows, QStringLiteral("B1_COD"));
    // The first product of the reference: the oldest, so repeated runs agree.
    bool catalogued = false;
    const QVariant product =
        m_tx->statement(QStringLiteral("SELECT CODPRODUTO FROM PRODUTOS WHERE REFERENCIA=:REF ORDER BY CODPRODUTO"))
            .bind(QStringLiteral("REF"), code)
            .scalar(&catalogued);
    m_progress->setStatus(QStringLiteral("Produto..."));
    // A product not yet copied gets no lots. True still moves the progress bar for it.
    if (!catalogued)
        return true;

    ClientDataSet &lots = erpReads();
    // Each product asks the same text with another code, and open() would do nothing on a dataset
    // left active.
    lots.close();
    lots.setCommandText(ErpSql::Lotes);
    lots.setParam(QStringLiteral("ID"), code);
    lots.open();
    CatalogStatement &known = m_tx->statement(QStringLiteral("SELECT IDINTERNO FROM LOTEPRODUTO WHERE IDINTERNO=:ID"));
    CatalogStatement &exec = m_tx->statement(InsertLote);
    for (lots.first(); !lots.eof(); lots.next()) {
        // This identifier, stored as IDINTERNO, is what recognises a lot on later runs; the lot
        // number is not used for that.
        const QString id = lots.fieldByName(QStringLiteral("IDTAB")).asString().trimmed();
        bool broughtBefore = false;
        // Runs in the transaction of the inserts, so an identifier listed twice in one run is also
        // added just once.
        known.bind(QStringLiteral("ID"), id).scalar(&broughtBefore);
        if (!broughtBefore) {
            const qint64 lot = m_tx->drawKeys(QStringLiteral("GEN_LOTEPRODUTO"));
            exec.bind(QStringLiteral("CODLOTEPRODUTO"), lot);
            exec.bind(QStringLiteral("CODPRODUTO"), product);
            exec.bind(QStringLiteral("NRLOTE"), trimmedText(lots, QStringLiteral("B8_LOTECTL")));
            exec.bind(QStringLiteral("SALDO"), orZero(valueOf(lots, QStringLiteral("B8_SALDO"))));
            // Pieces come from B8_XQTDPEC and the quantity from B8_NPECAS, as the ERP fills them.
            exec.bind(QStringLiteral("PECAS"), orZero(valueOf(lots, QStringLiteral("B8_XQTDPEC"))));
            exec.bind(QStringLiteral("QTD"), orZero(valueOf(lots, QStringLiteral("B8_NPECAS"))));
            exec.bind(QStringLiteral("ALTURA"), orZero(valueOf(lots, QStringLiteral("B8_XALTURA"))));
            exec.bind(QStringLiteral("LARGURA"), orZero(valueOf(lots, QStringLiteral("B8_XLARGUR"))));
            exec.bind(QStringLiteral("COMPRIMENTO"), orZero(valueOf(lots, QStringLiteral("B8_XCOMPRI"))));
            // A lot without a location keeps null here, while the measures above become 0.
            exec.bind(QStringLiteral("LOCAL"), valueOf(lots, QStringLiteral("B8_LOCAL")));
            exec.bind(QStringLiteral("IDINTERNO"), id);
            exec.exec();
            if (m_journal)
                m_journal->created(QStringLiteral("LOTEPRODUTO"), lot);
            ++m_added;
        }
        m_progress->setStatus(QStringLiteral("Lote ") + trimmedText(lots, QStringLiteral("B8_LOTECTL")));
    }
    return true;
}

QString ErpLotImportCommand::summary() const
{
    // Counts only lots inserted in this run, not those found already there.
    return ErpSql::Counted(m_added, QStringLiteral("lote adicionado"), QStringLiteral("lotes adicionados"));
}

// ---------------------------------------------------------------- prices

ErpPriceUpdateCommand::ErpPriceUpdateCommand(Catalogue &catalogue, ErpProgress *progress, const QString &groupText)
    : ErpBatchCommand(catalogue, progress), m_groupText(groupText)
{
}

ErpPriceUpdateCommand::~ErpPriceUpdateCommand() = default;


void ErpPriceUpdateCommand::prefetch(ClientDataSet &rows)
{
    // This walk goes down the list, so the chunk starts at the current row.
    const int first = rows.recNo();
    const int last = qMin(rows.recordCount() - 1, first + ErpSql::ChunkSize - 1);
    // The first row not covered. If the chunk size were 100, 250 rows would give marks of 100, 200
    // and 250.
    m_prefetchedUntil = last + 1;
    // Only the prices of the current chunk are held, as rows before it are not visited again.
    m_prices.clear();
    ClientDataSet &aux = erpReads();
    aux.close();
    // The codes as the ERP holds them: compared as stored, its index serves. B1_COD is not
    // unique: a deleted row of a code must not give its price.
    const SqlPieces::InChunk chunk =
        SqlPieces::ChunkedIn(QStringLiteral("SELECT B1_COD, B1_PRV1 FROM SB1010 WHERE D_E_L_E_T_<>'*' AND B1_COD IN ("),
                             codesOf(rows, first, last), QStringLiteral(")"), ErpSql::ChunkSize)
            .first();
    aux.setCommandText(chunk.sql);
    chunk.bindEach([&](const QString &name, const QVariant &value) { aux.setParam(name, value); });
    aux.open();
    const int c = aux.fieldByName(QStringLiteral("B1_COD")).index();
    const int p = aux.fieldByName(QStringLiteral("B1_PRV1")).index();
    for (int r = 0; r < aux.recordCount(); ++r) {
        const QString code = aux.text(r, c).trimmed();
        // Of a code with several live rows, the first one returned gives the price.
        if (!m_prices.contains(code))
            m_prices.insert(code, aux.value(r, p));
    }
}

// Sets the ERP price on the catalogue products of one code. A code without a price is logged and
// left alone, and the run goes on.
bool ErpPriceUpdateCommand::processRow(ClientDataSet &rows)
{
    if (rows.recNo() >= m_prefetchedUntil)
        prefetch(rows);
    const QString code = trimmedText(rows, QStringLiteral("B1_COD"));
    m_progress->setStatus(QStringLiteral("Produto..."));
    // No price from the ERP is no reason to sell for 0: the catalogue price stays.
    const auto it = m_prices.constFind(code);
    // A code missing from the ERP and one with a null price both end up null here; the iterator
    // still tells them apart for the log text. A price of 0 is not null and is written.
    const QVariant price = it == m_prices.constEnd() ? QVariant() : asRead(*it);
    if (price.isNull()) {
        m_progress->appendLog(QStringLiteral("%1 %2: %3, preço mantido")
                                  .arg(code, trimmedText(rows, QStringLiteral("B1_DESC")),
                                       it == m_prices.constEnd() ? QStringLiteral("não está mais no Proteus")
                                                                 : QStringLiteral("sem preço no Proteus")));
        ++m_kept;
    } else {
        // Read before the update, which would overwrite the old prices. Skipped without a journal,
        // as nothing else uses them.
        const QVector<QPair<qint64, QVariant>> before = m_journal ? journalBefore(QStringLiteral("PRECOVENDA"), code)
                                                                  : QVector<QPair<qint64, QVariant>>();
        m_tx->statement(QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=:PRECOVENDA WHERE REFERENCIA=:REF"))
            .bind(QStringLiteral("PRECOVENDA"), price)
            .bind(QStringLiteral("REF"), code)
            .exec();
        // The update touches every product with this reference, so each gets its own journal
        // entry.
        for (const auto &b : before)
            m_journal->changed(QStringLiteral("PRODUTOS"), b.first, QStringLiteral("PRECOVENDA"), b.second, price);
    }
    m_progress->setStatus(QStringLiteral("Copiando..."));
    // Also counts the rows whose price was kept: 10 processed with 2 kept means 8 updates were
    // run.
    ++m_count;
    return true;
}

QString ErpPriceUpdateCommand::summary() const
{
    QString s = ErpSql::Counted(m_count, QStringLiteral("produto processado"), QStringLiteral("produtos processados"));
    if (m_kept > 0)
        s += QStringLiteral(", ") + QString::number(m_kept) + QStringLiteral(" sem preço no Proteus (preço mantido)");
    return s;
}

// A stop is reported ahead of an error, so a run that was stopped and then failed while finishing
// is logged as stopped.
QString ErpPriceUpdateCommand::logLine() const
{
    if (stopped())
        return QStringLiteral("%1 interrompido pelo usuário: %2 de %3 produtos processados")
            .arg(m_groupText)
            .arg(m_count)
            .arg(m_rowCount);
    if (failed())
        return QStringLiteral("%1 interrompido por erro: %2 de %3 produtos processados")
            .arg(m_groupText)
            .arg(m_count)
            .arg(m_rowCount);
    return m_groupText + QStringLiteral(" ok");
}

// ---------------------------------------------------------------- status

bool ErpDeactivateCommand::processRow(ClientDataSet &rows)
{
    // Only products the ERP marks as blocked are touched. The others return false, so they do not
    // move the bar or enter this command's own count.
    if (trimmedText(rows, QStringLiteral("B1_MSBLQL")) != QLatin1String("1"))
        return false;
    m_progress->setStatus(QStringLiteral("Produto..."));
    // The old status is read before the update, for the journal only.
    const QVector<QPair<qint64, QVariant>> before =
        m_journal ? journalBefore(QStringLiteral("STATUS"), trimmedText(rows, QStringLiteral("B1_COD")))
                  : QVector<QPair<qint64, QVariant>>();
    // Applies to every product with this reference. A code the catalogue lacks changes nothing and
    // still counts as handled.
    m_tx->statement(QStringLiteral("UPDATE PRODUTOS SET STATUS=:STATUS WHERE REFERENCIA=:REF"))
        .bind(QStringLiteral("REF"), trimmedText(rows, QStringLiteral("B1_COD")))
        .bind(QStringLiteral("STATUS"), QStringLiteral("I"))
        .exec();
    // One entry per product found before the update, so a code the catalogue lacks leaves no trace
    // in the journal.
    for (const auto &b : before)
        m_journal->changed(QStringLiteral("PRODUTOS"), b.first, QStringLiteral("STATUS"), b.second, QStringLiteral("I"));
    m_progress->setStatus(QStringLiteral("Copiando..."));
    ++m_count;
    return true;
}
