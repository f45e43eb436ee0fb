// The integration server as a real process on real Firebird databases, reached through
// the data module's remote datasets and by raw HTTP.
#include "catalog/udm.h"
#include "testserver.h"
#include "testsupport.h"
#include <sys/stat.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <httplib.h>
#include <thread>

namespace {
// Builds one entry of a request's "params" object, so param("integer", 7) becomes
// {"type":"integer","value":7}. The server wants this pair for every parameter:
// badRequestsGetClearErrors sends a bare 7 and expects status 400. A null parameter has the type
// "null" and no value, so everyValueTypeRoundTrips builds that one by hand.
QJsonObject param(const QString &type, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("value"), value}};
}

// Tables, procedures and a sequence of the tests; the server refuses DDL from its clients.
const char *kIntegrationFixture = R"(
CREATE TABLE TIPOS (ID INTEGER NOT NULL, I SMALLINT, B BIGINT, F FLOAT, D DOUBLE PRECISION,
  N NUMERIC(18,4), M NUMERIC(9,2), V VARCHAR(40), C CHAR(10), DT DATE, TS TIMESTAMP, TM TIME,
  TX BLOB SUB_TYPE TEXT, BL BLOB, BO BOOLEAN);
CREATE SEQUENCE G_TESTE;
SET TERM ^ ;
CREATE PROCEDURE SP_MARCA RETURNS (N INTEGER) AS BEGIN
  UPDATE ESPECIES SET REFERENCIA = 'WWW' WHERE CODESPECIE = 3;
  N = ROW_COUNT; SUSPEND; END^
-- Changes a species, then holds its transaction open for a while (another user's long save).
CREATE PROCEDURE SP_MARCA_DEVAGAR (ID INTEGER) RETURNS (N INTEGER) AS
  DECLARE T0 TIMESTAMP;
BEGIN
  UPDATE ESPECIES SET DESCRICAO = DESCRICAO WHERE CODESPECIE = :ID;
  T0 = CAST('NOW' AS TIMESTAMP);
  WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 1500) DO N = 0;
  N = 1; SUSPEND; END^
SET TERM ; ^
COMMIT;
)";

// Joins `times` copies of `piece`, mostly to build very long statements. The length is reserved up
// front, so a piece like "1+" repeated 29,999 times (59,998 UTF-16 units) grows without
// reallocating. Sizes here count UTF-16 units, not characters: the tree emoji is two units, so 40
// of them make a string of size 80.
QString repeated(const QString &piece, int times)
{
    QString s;
    s.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}
}

// The log lines the server wrote after the first `from` characters of its log: waits for the first,
// then a moment more, so that a second line for the same request would be seen too.
QStringList logLinesAfter(const TestServer &server, qsizetype from)
{
    // The caller must read the log's size before it sends its request. Everything after that
    // offset is taken to belong to the request, so no other traffic may reach the same server in
    // between.
    QElapsedTimer t;
    t.start();
    // If nothing is logged within five seconds the loop gives up and the result is an empty list.
    // Callers see that as a failed check for exactly one line, not as a hang.
    while (server.log().size() <= from && t.elapsed() < 5000)
        QThread::msleep(20);
    QThread::msleep(300);
    return server.log().mid(from).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// One request line: time, peer, provider, verb, status, rows, milliseconds.
const QRegularExpression kRequestLine(QStringLiteral(
    "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) 127\\.0\\.0\\.1 (\\S+) (\\S+) (\\d{3}) rows=(\\S+) ms=\\d+$"));

// Bytes sent as they are (no client library to clean them up); the answer's status line.
QByteArray rawExchange(int port, const QByteArray &request)
{
    // SOCK_CLOEXEC keeps the descriptor out of any process started while the exchange runs. The
    // result of the connect decides the rest: if it fails, nothing is sent and the answer stays
    // empty, which the caller sees as a missing "HTTP/1.1" prefix.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        // Each recv waits at most five seconds. Without this limit a server that keeps the
        // connection open after its answer would block the test for ever.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        // Reads until the peer closes (0) or the time limit or an error ends it (-1). The requests
        // built for this helper carry "Connection: close", so the normal end is the 0.
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, qsizetype(n));
    }
    ::close(fd);
    // Everything from the first carriage return on is dropped, which leaves for instance "HTTP/1.1
    // 404 Not Found" without the headers and the body.
    return answer.left(answer.indexOf('\r'));
}

// The log's escapes undone: \xHH is the byte HH.
QByteArray unescaped(const QString &field)
{
    // Walks the field once, byte by byte. An escape that was decoded is never looked at again, so
    // the text \x5Cx0A gives a backslash followed by the plain characters x0A, and not a line
    // feed.
    const QByteArray in = field.toLatin1();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An escape needs four characters, and i + 3 must still be an index inside the field. In
        // "Dsp\xC2" (seven characters) the backslash is at 3 and the last digit at 6, so it is
        // decoded. A cut-off "\xC" at the end is copied as it stands.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            out += char(in.mid(i + 2, 2).toInt(nullptr, 16));
            // Skips three of the four characters of the escape; the loop's own increment skips the
            // fourth.
            i += 3;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Qt Test runs the slots in the order they are declared, and they share one server, its databases
// and one data module. Changes stay: species 3 ends as "WWW", 11 as "ITA" and 4 as "AN3", and
// table TIPOS keeps its rows. A new test that changes data must therefore not disturb values that
// later slots compare, and one that alters the token or stops the server must restore both.
class TestIntegrationServer : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServer> server;
    // Declared after the server, so it is also destroyed before it if cleanupTestCase never ran.
    // The environment is built from the server's own configuration lines and its data module talks
    // to that server.
    std::unique_ptr<TestEnvironment> env;

    TDm *dm() const { return env->dm(); }

    // Asks over HTTP with a request of its own, so the answer comes from the database and not from
    // rows that one of the data module's datasets already holds. A refused request, a missing
    // species and a null reference all come back as an empty string, because reading past the end
    // of a JSON array gives an undefined value. The comparisons with a real reference then fail.
    QString speciesReference(int id)
    {
        const auto r = server->open(QStringLiteral("DSpPesquisaIntegracao"),
                                    QStringLiteral("SELECT REFERENCIA FROM ESPECIES WHERE CODESPECIE=:ID"),
                                    {{QStringLiteral("ID"), param(QStringLiteral("integer"), id)}});
        return r.json.value(QLatin1String("rows")).toArray().at(0).toArray().at(0).toString();
    }

private slots:
    // The order matters. The server has to be running before the environment is made, because
    // server->iniLines() tells the data module where to find it, and the token can be set only
    // once the data module exists. If a check fails here, Qt Test runs none of the tests.
    void initTestCase()
    {
        TestServer::Options o;
        o.integrationScript = QString::fromUtf8(kIntegrationFixture);
        // These are the kinds of statement the writing provider accepts. Blocks, procedures and
        // DDL are left out, and hostileRequestsAreRefused relies on their refusal. Sequences are
        // included, because the same test reads G_TESTE through the writer at its end.
        o.writerStatements = QStringLiteral("select, insert, update, delete, sequences");
        server = std::make_unique<TestServer>(o);
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        env = std::make_unique<TestEnvironment>(true, QStringList{QStringLiteral("codempresa=1")}, server->iniLines());
        server->setToken(env->dm());
        QVERIFY(env->messages.errors.isEmpty());
    }

    void cleanupTestCase()
    {
        // Reverse order of creation: the data module goes while the server it is connected to is
        // still running.
        env.reset();
        server.reset();
    }

    void everyRemoteDatasetOpensWithItsText()
    {
        // Runs first, while every dataset still holds its design-time text.
        struct Case { ClientDataSet *ds; const char *param; QVariant value; bool rows; };
        // `param` is null for a dataset whose statement takes no parameter. `rows` says whether an
        // empty result would be a failure; a dataset that may rightly be empty would be listed
        // with false.
        const Case cases[] = {
            {dm()->CdsPesqTlOnline, nullptr, {}, true},
            {dm()->CdsEstoqueVerko, "CODPRODUTO", 14, true},
            {dm()->CdsPesqTlWeb, nullptr, {}, true},
            {dm()->CdsExecTlWeb, nullptr, {}, true},
            {dm()->CdsLkEspecies, nullptr, {}, true},
            {dm()->CdsLote, "CODPRODUTO", 14, true},
            {dm()->CdsItensComposicao, "IDTOTUS", QStringLiteral("MD00014"), true},
        };
        for (const Case &c : cases) {
            if (c.param)
                c.ds->setParam(QLatin1String(c.param), c.value);
            // open() reports a refusal, an SQL error or a lost server by throwing DataError.
            // Catching it here puts the dataset's name into the failure message, which would
            // otherwise not say which of the cases went wrong.
            try {
                c.ds->open();
            } catch (const DataError &e) {
                QFAIL(qPrintable(c.ds->name() + QStringLiteral(": ") + QString::fromStdString(e.what())));
            }
            QVERIFY2(!c.rows || c.ds->recordCount() > 0, qPrintable(c.ds->name()));
        }
        // locate() also moves the dataset to the row it finds, so the description compared on the
        // next line is the one of the row with reference "MAC".
        QVERIFY(dm()->CdsLkEspecies->locate(QStringLiteral("REFERENCIA"), QStringLiteral("MAC")));
        QCOMPARE(dm()->CdsLkEspecies->fieldByName(QStringLiteral("DESCRICAO")).asString(), QStringLiteral("MAÇARANDUBA"));
        QVERIFY(!dm()->CdsLkEspecies->locate(QStringLiteral("DESCRICAO"), QStringLiteral("MOGNO")));  // inactive
        QVERIFY(!dm()->CdsLkEspecies->locate(QStringLiteral("DESCRICAO"), QStringLiteral("CUPIÚBA"))); // no reference

        // The lot list ordered by a grid column, as the product form asks for it.
        dm()->CdsLote->close();
        // The new text replaces the design-time one for the rest of the run, which is why the loop
        // above has to come first. The parameter keeps its name and is set again before opening.
        dm()->CdsLote->setCommandText(QStringLiteral("SELECT * FROM LOTEPRODUTO WHERE CODPRODUTO=:CODPRODUTO ORDER BY SALDO"));
        dm()->CdsLote->setParam(QStringLiteral("CODPRODUTO"), 14);
        dm()->CdsLote->open();
        QVERIFY(dm()->CdsLote->recordCount() > 0);
        for (const char *f : {"LOTE", "COMPRIMENTO", "LARGURA", "ESPESSURA", "QTD", "SALDO"})
            QVERIFY2(dm()->CdsLote->fieldIndex(QLatin1String(f)) >= 0, f);

        // The composition check of the ERP copy.
        dm()->CdsPesqTlOnline->close();
        // TRIM on the column lets the code match even where it is stored with blanks around it.
        // Exactly one composition must come back.
        dm()->CdsPesqTlOnline->setCommandText(QStringLiteral("SELECT CODCOMPOSICAO FROM COMPOSICAO WHERE TRIM(IDTOTUS)=:REF"));
        dm()->CdsPesqTlOnline->setParam(QStringLiteral("REF"), QStringLiteral("MD00014"));
        dm()->CdsPesqTlOnline->open();
        QCOMPARE(dm()->CdsPesqTlOnline->recordCount(), 1);

        // The ERP browser's search, groups, locations and lots.
        ClientDataSet *erp = dm()->CdsPesqZudav;
        erp->close();
        // AND binds tighter than OR, so the last condition stands apart from the others: a row
        // with the code MD00425 is listed even if it is marked deleted, blocked or does not match
        // the LIKE pattern. All other rows must pass the three conditions joined by AND.
        erp->setCommandText(QStringLiteral(
            "SELECT P.B1_COD, P.B1_DESC, B1_PRV1, P.B1_GRUPO, P.B1_UM, P.B1_LOCPAD, P.B1_MSBLQL,  P.B1_TS, P.B1_TE, P.B1_SEGUM, "
            "P.B1_CUSTD, P.B1_MARKUP, P.B1_RASTRO, P.B1_POSIPI, P.B1_X_MOEDA, P.B1_CONV, P.B1_X_ESPEC, P.B1_TIPO, P.D_E_L_E_T_,   "
            "B1_TS, B1_X_BTPLP,    B1_PROC,   B1_X_UMIDA, B1_X_BTMMP,  B1_X_BTMMB, B1_X_CMPRP, B1_X_M3PLP, B1_X_M3MMP, B1_X_M3MMB, "
            "(SELECT G.BM_DESC FROM SBM010 G WHERE G.BM_GRUPO=P.B1_GRUPO) GRUPO  FROM SB1010 P  WHERE TRIM(P.D_E_L_E_T_)<>:DEL  "
            "AND P.B1_MSBLQL=:B1_MSBLQL   AND UPPER(P.B1_DESC) LIKE'TABUA%IP%'  OR (TRIM(P.B1_COD)='MD00425') ORDER BY P.B1_DESC"));
        // The parameters are set in the opposite order to their places in the text, where :DEL
        // comes first. They are matched by name, not by position.
        erp->setParam(QStringLiteral("B1_MSBLQL"), QStringLiteral("2"));
        erp->setParam(QStringLiteral("DEL"), QStringLiteral("*"));
        erp->open();
        QVERIFY(erp->recordCount() > 3);
        QVERIFY(erp->locate(QStringLiteral("B1_COD"), QStringLiteral("MD00425"))); // deleted, listed by its code
        QVERIFY(erp->locate(QStringLiteral("B1_COD"), QStringLiteral("MD00011")));
        // Reads the row that the locate() just above stopped at, MD00011. GRUPO comes from the
        // subselect on SBM010, so this also shows that the group's name is looked up for the right
        // product.
        QCOMPARE(erp->fieldByName(QStringLiteral("GRUPO")).asString(), QStringLiteral("TABUAS"));

        ClientDataSet *aux = dm()->CdsPesqZudavAux;
        aux->close();
        aux->setCommandText(QStringLiteral("SELECT G.* FROM SBM010 G WHERE G.D_E_L_E_T_<>'*' ORDER BY BM_GRUPO "));
        aux->open();
        // RP01 must be listed and AC01 must not. The statement leaves out the groups whose
        // D_E_L_E_T_ is '*', so a list that ignored the mark would fail the second check.
        QVERIFY(aux->locate(QStringLiteral("BM_GRUPO"), QStringLiteral("RP01")));
        QVERIFY(!aux->locate(QStringLiteral("BM_GRUPO"), QStringLiteral("AC01")));
        aux->close();
        aux->setCommandText(QStringLiteral("select * from NNR010 WHERE NNR_CODIGO=:ID "));
        aux->setParam(QStringLiteral("ID"), QStringLiteral("02"));
        aux->open();
        QCOMPARE(aux->fieldByName(QStringLiteral("NNR_DESCRI")).asString(), QStringLiteral("GALPAO 1"));
        aux->close();
        aux->setCommandText(QStringLiteral("SELECT R_E_C_N_O_ IDTAB, B8_LOTECTL, B8_NPECAS, B8_XQTDPEC  ,B8_XALTURA, B8_XLARGUR, "
                                           "B8_XCOMPRI, B8_LOCAL, B8_SALDO  FROM SB8010 S  WHERE S.D_E_L_E_T_<>'*' AND "
                                           "TRIM(B8_PRODUTO)=:ID AND B8_SALDO >0"));
        // Picks a product that has at least one undeleted lot with stock, so the lot query below
        // must return rows whatever codes the test data uses. It goes through the server directly
        // and leaves the dataset alone.
        const auto lots = server->open(QStringLiteral("DspPesqProteus"),
                                       QStringLiteral("SELECT FIRST 1 TRIM(B8_PRODUTO) FROM SB8010 WHERE D_E_L_E_T_<>'*' AND B8_SALDO>0"));
        aux->setParam(QStringLiteral("ID"), lots.json[QLatin1String("rows")].toArray()[0].toArray()[0].toString());
        aux->open();
        QVERIFY(aux->recordCount() > 0);
        // The column is called IDTAB only through its alias in the SELECT. It must be found under
        // that name and still carry the integer type of the column behind it.
        QCOMPARE(aux->fields()[aux->fieldIndex(QStringLiteral("IDTAB"))].type, FieldType::Integer);
    }

    void everyValueTypeRoundTrips()
    {
        // QVERIFY2 returns from the function it stands in, which here is the lambda. A refused
        // INSERT marks the test as failed, but the code after the call goes on.
        auto exec = [&](const QString &sql, const QJsonObject &params = {}) {
            const auto r = server->execute(QStringLiteral("DspExecIntegracao"), sql, params);
            QVERIFY2(r.status == 200, r.body.constData());
        };
        const QString insert = QStringLiteral("INSERT INTO TIPOS VALUES (:ID, :I, :B, :F, :D, :N, :M, :V, :C, :DT, :TS, :TM, :TX, :BL, :BO)");
        // One value for each column of TIPOS, in the forms the server accepts. The bigint travels
        // as text because 9007199254740993 is 2^53 + 1: as a JSON number read into a double it
        // would become 9007199254740992. The NUMERIC(9,2), the time and both blobs are sent as
        // text too, and the server has to fit them to their columns.
        QJsonObject full{{QStringLiteral("ID"), param(QStringLiteral("integer"), 1)},
                         {QStringLiteral("I"), param(QStringLiteral("integer"), -7)},
                         {QStringLiteral("B"), param(QStringLiteral("bigint"), QStringLiteral("9007199254740993"))},
                         {QStringLiteral("F"), param(QStringLiteral("double"), 1.5)},
                         {QStringLiteral("D"), param(QStringLiteral("double"), 1234567.125)},
                         {QStringLiteral("N"), param(QStringLiteral("double"), 12345.6789)},
                         {QStringLiteral("M"), param(QStringLiteral("text"), QStringLiteral("-0.50"))},
                         {QStringLiteral("V"), param(QStringLiteral("text"), QStringLiteral("Maçaranduba \"Ipê\" d'água\ttab 🌳\\"))},
                         {QStringLiteral("C"), param(QStringLiteral("text"), QStringLiteral("Açaí"))},
                         {QStringLiteral("DT"), param(QStringLiteral("date"), QStringLiteral("2026-02-28"))},
                         {QStringLiteral("TS"), param(QStringLiteral("timestamp"), QStringLiteral("2026-12-15T03:04:05.678"))},
                         {QStringLiteral("TM"), param(QStringLiteral("text"), QStringLiteral("13:14:15"))},
                         {QStringLiteral("TX"), param(QStringLiteral("text"), QStringLiteral("linha 1\nlinha 2 – ç"))},
                         {QStringLiteral("BL"), param(QStringLiteral("text"), QStringLiteral("bytes"))},
                         {QStringLiteral("BO"), param(QStringLiteral("boolean"), true)}};
        exec(insert, full);
        // The second row has the same keys, each with the type "null" and no value. ID is put back
        // as 2 because the column is NOT NULL; everything else must arrive as a real null.
        QJsonObject nulls;
        for (auto it = full.begin(); it != full.end(); ++it)
            nulls[it.key()] = QJsonObject{{QStringLiteral("type"), QStringLiteral("null")}};
        nulls[QStringLiteral("ID")] = param(QStringLiteral("integer"), 2);
        exec(insert, nulls);

        ClientDataSet *ds = dm()->CdsPesqTlWeb;
        ds->close();
        // ORDER BY ID fixes the order the checks below depend on: first the row with values, then
        // the row of nulls.
        ds->setCommandText(QStringLiteral("SELECT * FROM TIPOS ORDER BY ID"));
        ds->open();
        QCOMPARE(ds->recordCount(), 2);
        struct Expect { const char *field; FieldType type; QVariant value; };
        // ID is missing on purpose of use: the same list is gone through again for the second row,
        // where every field named here must be null and ID is not. The types are those the dataset
        // reports, so NUMERIC must not turn into Double, nor a text blob into a plain one.
        const Expect expected[] = {
            {"I", FieldType::Integer, -7},
            {"B", FieldType::BigInt, qint64(9007199254740993LL)},
            {"F", FieldType::Float, 1.5},
            {"D", FieldType::Double, 1234567.125},
            {"N", FieldType::Numeric, 12345.6789},
            {"M", FieldType::Numeric, -0.5},
            {"V", FieldType::String, QStringLiteral("Maçaranduba \"Ipê\" d'água\ttab 🌳\\")},
            {"C", FieldType::FixedString, QStringLiteral("Açaí")},
            {"DT", FieldType::Date, QDate(2026, 2, 28)},
            {"TS", FieldType::Timestamp, QDateTime(QDate(2026, 12, 15), QTime(3, 4, 5, 678))},
            {"TM", FieldType::Time, QTime(13, 14, 15)},
            {"TX", FieldType::BlobText, QStringLiteral("linha 1\nlinha 2 – ç")},
            {"BL", FieldType::Blob, QByteArray("bytes")},
            {"BO", FieldType::Boolean, 1},
        };
        ds->first();
        for (const Expect &e : expected) {
            const int i = ds->fieldIndex(QLatin1String(e.field));
            QVERIFY2(i >= 0, e.field);
            QVERIFY2(ds->fields()[i].type == e.type, e.field);
            const QVariant v = ds->field(i).value();
            // Floating-point and numeric values are compared with a relative tolerance, since
            // 12345.6789 has no exact binary form. qFuzzyCompare is of no use against zero, so an
            // expected value of 0 should not be added to these types. The other types must be
            // equal as variants or in their text form.
            if (e.type == FieldType::Float || e.type == FieldType::Double || e.type == FieldType::Numeric)
                QVERIFY2(qFuzzyCompare(v.toDouble(), e.value.toDouble()), e.field);
            else
                QVERIFY2(v == e.value || v.toString() == e.value.toString(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(e.field), v.toString())));
        }
        // Sizes are in characters: the CHAR(10) says 10 although its value above is only the four
        // characters of "Açaí", without padding. NUMERIC(18,4) must report its scale of 4.
        QCOMPARE(ds->fields()[ds->fieldIndex(QStringLiteral("C"))].size, 10);
        QCOMPARE(ds->fields()[ds->fieldIndex(QStringLiteral("V"))].size, 40);
        QCOMPARE(ds->fields()[ds->fieldIndex(QStringLiteral("N"))].scale, 4);
        // On to the row with ID 2, where the same fields are all null.
        ds->next();
        for (const Expect &e : expected)
            QVERIFY2(ds->fieldByName(QLatin1String(e.field)).isNull(), e.field);
        ds->close();
    }

    // One line per request, whatever its end; never the statement, its values or the token.
    void eachRequestIsOneLogLine()
    {
        // These texts are unusual enough that finding one of them anywhere in the log means it
        // came from a request made here. They are searched for at the end of the test.
        const QString secretValue = QStringLiteral("valor-do-parametro-9731");
        const QString openSql = QStringLiteral("SELECT CODESPECIE FROM ESPECIES WHERE DESCRICAO <> :REF");
        const QString updateSql = QStringLiteral("UPDATE ESPECIES SET DESCRICAO = DESCRICAO WHERE CODESPECIE <= 2");
        const QString badSql = QStringLiteral("SELECT COLUNA_INEXISTENTE FROM ESPECIES");
        // A new client for each call, carrying the given token. It serves the two requests that do
        // not go to a provider's address, for which TestServer's open and execute cannot be used.
        auto bearer = [&](const QString &token) {
            auto c = std::make_unique<httplib::Client>("127.0.0.1", server->tcpPort());
            c->set_bearer_token_auth(token.toStdString());
            return c;
        };
        struct Case
        {
            const char *what;
            std::function<int(QString *rows)> send; // the status; `rows` as the answer gives them
            // What the log line must show in its provider and verb fields. A "-" stands where the
            // address names no provider or no known verb.
            const char *provider, *verb;
        };
        const Case cases[] = {
            {"open", [&](QString *rows) {
                 // The secret value goes in as a parameter and the statement as SQL, so both pass
                 // through the server in a request that succeeds. The count of rows is taken from
                 // the answer itself and later compared with the one in the log.
                 const auto r = server->open(QStringLiteral("DSpPesquisaIntegracao"), openSql,
                                             {{QStringLiteral("REF"), param(QStringLiteral("text"), secretValue)}});
                 *rows = QString::number(r.json.value(QLatin1String("rows")).toArray().size());
                 return r.status;
             }, "DSpPesquisaIntegracao", "open"},
            {"execute", [&](QString *rows) {
                 const auto r = server->execute(QStringLiteral("DspExecIntegracao"), updateSql);
                 *rows = QString::number(r.json.value(QLatin1String("rowsAffected")).toInt());
                 return r.status;
             }, "DspExecIntegracao", "execute"},
            {"an SQL error", [&](QString *rows) {
                 *rows = QStringLiteral("-");
                 // The failing statement names a column that does not exist, and a database error
                 // usually repeats such a name. The log must hold neither the statement nor that
                 // name.
                 return server->open(QStringLiteral("DspPesqProteus"), badSql).status;
             }, "DspPesqProteus", "open"},
            {"an unknown provider", [&](QString *rows) {
                 *rows = QStringLiteral("-");
                 return server->open(QStringLiteral("DspNaoExiste"), openSql).status;
             }, "DspNaoExiste", "open"},
            {"a wrong token", [&](QString *rows) {
                 *rows = QStringLiteral("-");
                 // Provider and verb are still expected in the log for a request refused because
                 // of its token. The refused token itself is among the texts that must not appear.
                 return server->post(QStringLiteral("DspExecIntegracao"), QStringLiteral("execute"), updateSql.toUtf8(),
                                     TestServer::Side::Tcp, QStringLiteral("token-errado")).status;
             }, "DspExecIntegracao", "execute"},
            {"health", [&](QString *rows) {
                 *rows = QStringLiteral("-");
                 const auto r = bearer(server->token())->Get("/datasnap/health");
                 // No answer at all becomes 0, which the check for a status of at least 200 turns
                 // into a failure.
                 return r ? r->status : 0;
             }, "-", "health"},
            {"an unknown address", [&](QString *rows) {
                 *rows = QStringLiteral("-");
                 const auto r = bearer(server->token())->Post("/datasnap/outra-coisa", "{}", "application/json");
                 return r ? r->status : 0;
             }, "-", "-"},
        };
        for (const Case &c : cases) {
            // Taken before the request goes out, as logLinesAfter needs it. One case must be
            // finished and its line collected before the next begins.
            const qsizetype from = server->log().size();
            QString rows;
            const int status = c.send(&rows);
            QVERIFY2(status >= 200, c.what);
            // The labels are compared as QByteArray because == on two char pointers would compare
            // addresses. These two cases have to succeed; otherwise the row count in the log would
            // have nothing to agree with.
            if (QByteArray(c.what) == "open" || QByteArray(c.what) == "execute")
                QVERIFY2(status == 200, c.what);
            const QStringList lines = logLinesAfter(*server, from);
            QVERIFY2(lines.size() == 1, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what), lines.join(QLatin1Char('|')))));
            const auto m = kRequestLine.match(lines[0]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[0]));
            // The trailing Z makes Qt read the time as UTC, so it is compared with the current UTC
            // time. Two minutes of difference are allowed, while a local time written with a Z
            // would be off by hours in most time zones.
            const QDateTime when = QDateTime::fromString(m.captured(1), Qt::ISODate);
            QVERIFY2(qAbs(when.secsTo(QDateTime::currentDateTimeUtc())) < 120, qPrintable(lines[0]));
            QCOMPARE(m.captured(2), QLatin1String(c.provider));
            QCOMPARE(m.captured(3), QLatin1String(c.verb));
            QCOMPARE(m.captured(4).toInt(), status);
            // Text is compared with text: "-" for requests without a result and otherwise the
            // number the client saw, such as rowsAffected for the UPDATE.
            QCOMPARE(m.captured(5), rows);
            if (QByteArray(c.what) == "open" || QByteArray(c.what) == "execute")
                QVERIFY2(rows.toInt() > 0 && status == 200, qPrintable(lines[0]));
        }
        // The whole log since the server's start is searched, not just the lines of this test, so
        // a token written during start-up or by an earlier test is found as well.
        const QString log = server->log();
        for (const QString &secret : {server->token(), secretValue, openSql, updateSql, badSql, QStringLiteral("COLUNA_INEXISTENTE"),
                                      QStringLiteral("token-errado")})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }

    // A provider name is the client's text: whatever bytes it holds, the request stays one line that
    // says which bytes they were.
    void providerNamesCannotForgeLogLines_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("logged"); // the provider field, escapes undone
        // Kept out of the literals below because its first letter is a hexadecimal digit. Written
        // in one literal, "\x85FORJADA" would be read by C++ as the escape \x85F followed by
        // ORJADA, and the bytes sent would not be the ones meant.
        const QByteArray forged = "FORJADA";
        // A bare line feed breaks the HTTP request line itself, so the answer is 400 and no
        // provider is known. In all other rows the request can be read and the name is logged,
        // whether it ends in 404 or, without the token, in 401. The encoded %0A stays as those
        // three characters in the log.
        QTest::newRow("a line feed") << QByteArray("Dsp\n" + forged) << true << 400 << QByteArray("-");
        QTest::newRow("a line feed, encoded") << QByteArray("Dsp%0A" + forged) << true << 404 << QByteArray("Dsp%0A" + forged);
        QTest::newRow("next line (U+0085)") << QByteArray("Dsp\xC2\x85" + forged) << true << 404 << QByteArray("Dsp\xC2\x85" + forged);
        QTest::newRow("line separator (U+2028)") << QByteArray("Dsp\xE2\x80\xA8" + forged) << true << 404
                                                 << QByteArray("Dsp\xE2\x80\xA8" + forged);
        QTest::newRow("not UTF-8") << QByteArray("Dsp\xFF\xFE" + forged) << true << 404 << QByteArray("Dsp\xFF\xFE" + forged);
        // The name holds a backslash, an x, a 0 and an A, not a line feed. If the log wrote the
        // backslash unescaped, unescaped() would turn the four characters into a line feed and the
        // comparison would fail.
        QTest::newRow("an escape of the log's own") << QByteArray("Dsp\\x0A" + forged) << true << 404
                                                    << QByteArray("Dsp\\x0A" + forged);
        QTest::newRow("without the token") << QByteArray("Dsp\xC2\x85" + forged) << false << 401 << QByteArray("Dsp\xC2\x85" + forged);
    }
    void providerNamesCannotForgeLogLines()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, token);
        QFETCH(int, status);
        QFETCH(QByteArray, logged);
        const qsizetype from = server->log().size();
        // The request is put together by hand because the name must go out byte for byte,
        // unencoded. "Connection: close" makes the server end the connection, which is what ends
        // the reading in rawExchange.
        QByteArray request = "POST /datasnap/providers/" + name + "/open HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (token)
            request += "Authorization: Bearer " + server->token().toLatin1() + "\r\n";
        // Content-Length is 2 for the body "{}". It has no SQL, which does not matter: every row
        // expects the request to end earlier, at the request line, the token or the provider's
        // name.
        request += "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
        const QByteArray answer = rawExchange(server->tcpPort(), request);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.constData());
        const QStringList lines = logLinesAfter(*server, from);
        QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('|'))));
        const auto m = kRequestLine.match(lines[0]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[0]));
        // Comparing after the escapes are undone shows that the line still tells exactly which
        // bytes were sent. The loop below then checks the raw line, which may hold nothing but
        // printable ASCII.
        QCOMPARE(unescaped(m.captured(2)), logged);
        QCOMPARE(m.captured(4).toInt(), status);
        // Nothing a log viewer could take for the end of a line.
        for (const QChar c : lines[0])
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(lines[0]));
    }

    void unknownProviderIsAClearError()
    {
        // RDB$DATABASE is Firebird's system table with a single row. The statement is valid, so
        // the 404 can come only from the provider's name, which the message has to repeat.
        const auto raw = server->open(QStringLiteral("DspNaoExiste"), QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        QCOMPARE(raw.status, 404);
        QVERIFY(raw.json.value(QLatin1String("error")).toString().contains(QLatin1String("DspNaoExiste")));

        // The SOAP side serves only its own provider.
        const auto other = server->post(QStringLiteral("DspExecIntegracao"), QStringLiteral("execute"),
                                        R"({"sql":"UPDATE ESPECIES SET STATUS='I'"})", TestServer::Side::Soap);
        QCOMPARE(other.status, 404);

        // Uses the data module's own connection, so address and token are right and only the
        // provider's name is wrong. The dataset is a local one and leaves those of the data module
        // as they were.
        RemoteProvider missing(QStringLiteral("DspNaoExiste"), &dm()->SQLConnection1);
        ClientDataSet ds(QStringLiteral("CdsTeste"));
        ds.setProvider(&missing);
        ds.setCommandText(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        try {
            ds.open();
            QFAIL("opened through an unknown provider");
        } catch (const DataError &e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(QLatin1String("not found")), e.what());
        }
    }

    void wrongOrMissingTokenRunsNothing()
    {
        const QByteArray update = R"({"sql":"UPDATE ESPECIES SET REFERENCIA='XX' WHERE CODESPECIE=1"})";
        // The right token with one character added. A comparison that stopped at the end of the
        // real token would let it through.
        const auto wrong = server->post(QStringLiteral("DspExecIntegracao"), QStringLiteral("execute"), update,
                                        TestServer::Side::Tcp, server->token() + QStringLiteral("x"));
        QCOMPARE(wrong.status, 401);
        QVERIFY(!wrong.json.value(QLatin1String("error")).toString().isEmpty());

        // A plain client without any Authorization header, which the helper of TestServer is not
        // used for here. The refusal must be the same 401, and its body must not give the expected
        // token away.
        httplib::Client bare("127.0.0.1", server->tcpPort());
        auto none = bare.Post("/datasnap/providers/DspExecIntegracao/execute", update.constData(), size_t(update.size()),
                              "application/json");
        QVERIFY(none);
        QCOMPARE(none->status, 401);
        QVERIFY(none->body.find(server->token().toStdString()) == std::string::npos);
        QCOMPARE(speciesReference(1), QStringLiteral("IPE"));

        // The data module with a wrong token sees the refusal at the dataset.
        dm()->SQLConnection1.close();
        dm()->SQLConnection1.setToken(QStringLiteral("not-the-token"));
        dm()->CdsPesqTlWeb->close();
        dm()->CdsPesqTlWeb->setCommandText(QStringLiteral("SELECT * FROM ESPECIES"));
        QVERIFY_THROWS_EXCEPTION(DataError, dm()->CdsPesqTlWeb->open());
        // Puts the right token back. The tests that follow share this connection and would all be
        // refused otherwise.
        server->setToken(dm());
    }

    void readOnlyProvidersChangeNothing()
    {
        const QString update = QStringLiteral("UPDATE ESPECIES SET REFERENCIA='ZZZ' WHERE CODESPECIE=2");
        for (const QString &provider : {QStringLiteral("DSpPesquisaIntegracao"), QStringLiteral("DspPesqTalveroDesktop")}) {
            const auto r = server->execute(provider, update);
            QCOMPARE(r.status, 403);
            QVERIFY(r.json.value(QLatin1String("error")).toString().contains(QLatin1String("read-only")));
        }
        // Also through the data module, and with the statement disguised behind a comment.
        dm()->CdsPesqTlWeb->close();
        // The word SELECT stands only inside the comment. A check that looked at the first word of
        // the raw text would take this UPDATE for a query.
        dm()->CdsPesqTlWeb->setCommandText(QStringLiteral("/* SELECT */ ") + update);
        QVERIFY_THROWS_EXCEPTION(DataError, dm()->CdsPesqTlWeb->execute());
        QCOMPARE(speciesReference(2), QStringLiteral("JAT"));
        const auto erp = server->execute(QStringLiteral("DspPesqProteus"), QStringLiteral("DELETE FROM SB1010"));
        QCOMPARE(erp.status, 403);

        // A SELECT that writes (through a procedure) runs, and its change is rolled back.
        for (int i = 0; i < 3; ++i) {
            // SP_MARCA updates species 3 and returns ROW_COUNT. Each call must report 1, since the
            // row is there every time, and yet the reference read afterwards must be the old
            // "CUM". Repeating the call also shows that no lock is left behind by the one before.
            const auto r = server->open(QStringLiteral("DSpPesquisaIntegracao"), QStringLiteral("SELECT N FROM SP_MARCA"));
            QVERIFY2(r.status == 200, r.body.constData());
            QCOMPARE(r.json[QLatin1String("rows")].toArray()[0].toArray()[0].toInt(), 1);
        }
        QCOMPARE(speciesReference(3), QStringLiteral("CUM"));
        // The writing provider commits the same call.
        QCOMPARE(server->open(QStringLiteral("DspExecIntegracao"), QStringLiteral("SELECT N FROM SP_MARCA")).status, 200);
        // The statement is the same as in the loop; only the provider differs. From here on
        // species 3 keeps the reference "WWW".
        QCOMPARE(speciesReference(3), QStringLiteral("WWW"));
    }

    void speciesReferenceUpdateWithCommitPersists()
    {
        // The steps follow a user's save: the UPDATE with two parameters, then a COMMIT sent as a
        // statement of its own. The first must report one row and the second none.
        ClientDataSet *ds = dm()->CdsExecTlWeb;
        ds->close();
        ds->setCommandText(QStringLiteral("UPDATE ESPECIES SET REFERENCIA=:REF WHERE CODESPECIE=:ID"));
        ds->setParam(QStringLiteral("REF"), QStringLiteral("ITA"));
        ds->setParam(QStringLiteral("ID"), 11);
        QCOMPARE(ds->execute(), 1);
        ds->setCommandText(QStringLiteral("COMMIT;"));
        QCOMPARE(ds->execute(), 0);
        QCOMPARE(speciesReference(11), QStringLiteral("ITA"));

        // Still there after the server stopped and started again.
        server->stop();
        QVERIFY(server->start());
        server->setToken(dm());
        QCOMPARE(speciesReference(11), QStringLiteral("ITA"));
        // An open dataset keeps the rows it fetched, so it has to be closed and opened to show the
        // new reference.
        dm()->CdsLkEspecies->close();
        dm()->CdsLkEspecies->open();
        QVERIFY(dm()->CdsLkEspecies->locate(QStringLiteral("REFERENCIA"), QStringLiteral("ITA")));
    }

    void stockProcedureGivesTheTotalFirst()
    {
        ClientDataSet *ds = dm()->CdsPesqTlWeb;
        ds->close();
        ds->setCommandText(QStringLiteral("SELECT * FROM  SPESTOQUE(:CODPRODUTO);"));
        ds->setParam(QStringLiteral("CODPRODUTO"), 14);
        ds->open();
        // The first row is the total over all branches and the rows after it are one branch each,
        // so fewer than two rows would leave nothing to add up.
        QVERIFY(ds->recordCount() >= 2);
        for (const char *f : {"CODFILIAL", "FILIAL", "SAIDA", "ENTRADA", "ESTOQUE"})
            QVERIFY2(ds->fieldIndex(QLatin1String(f)) >= 0, f);
        ds->first();
        const double total = ds->fieldByName(QStringLiteral("ESTOQUE")).asFloat();
        double branches = 0;
        // Starts with next(), which steps over the total. If the loop began at the first row, the
        // sum would come out as twice the stock.
        for (ds->next(); !ds->eof(); ds->next())
            branches += ds->fieldByName(QStringLiteral("ESTOQUE")).asFloat();
        QVERIFY(qAbs(total - branches) < 1e-6);

        // The same total once more, taken straight from the table and not through the procedure. A
        // total and branches that were wrong together would pass the check above but not this one.
        const auto sums = server->open(QStringLiteral("DSpPesquisaIntegracao"),
                                       QStringLiteral("SELECT SUM(SALDO) FROM ESTOQUE WHERE CODPRODUTO=14"));
        QVERIFY(total > 0);
        QVERIFY(qAbs(total - sums.json[QLatin1String("rows")].toArray()[0].toArray()[0].toDouble()) < 1e-6);

        // A product without movements still has a first row, with zero stock.
        ds->close();
        // The text stays and only the parameter changes, so the procedure runs again for a product
        // code without movements. Its first row must hold a zero and not a null.
        ds->setParam(QStringLiteral("CODPRODUTO"), 0);
        ds->open();
        ds->first();
        QVERIFY(!ds->fieldByName(QStringLiteral("ESTOQUE")).isNull());
        QCOMPARE(ds->fieldByName(QStringLiteral("ESTOQUE")).asFloat(), 0.0);
        ds->close();
    }

    void badRequestsGetClearErrors()
    {
        // `body` is sent as it stands, so it can be broken JSON, and `says` is a part of the
        // expected message.
        struct Case { const char *body; int status; const char *says; };
        // The cases go from the outside inwards: text that is not JSON, JSON that is not an
        // object, an object without SQL, then parameters whose value, type name or form is wrong,
        // and last a statement the database itself rejects. The parameter errors name the
        // parameter, here ID, so a client with many of them can find the one at fault.
        const Case cases[] = {
            {"{\"sql\": ", 400, "not valid JSON"},
            {"[1,2]", 400, "JSON object"},
            {"{\"params\":{}}", 400, "no SQL"},
            {R"({"sql":"SELECT * FROM ESPECIES WHERE CODESPECIE=:ID","params":{"ID":{"type":"integer","value":"um"}}})", 400, "ID"},
            {R"({"sql":"SELECT * FROM ESPECIES WHERE CODESPECIE=:ID","params":{"ID":{"type":"inteiro","value":1}}})", 400, "unknown type"},
            {R"({"sql":"SELECT * FROM ESPECIES WHERE CODESPECIE=:ID","params":{"ID":7}})", 400, "ID"},
            {R"({"sql":"SELECT * FROM TABELA_QUE_NAO_EXISTE"})", 400, "TABELA_QUE_NAO_EXISTE"},
        };
        for (const Case &c : cases) {
            const auto r = server->post(QStringLiteral("DSpPesquisaIntegracao"), QStringLiteral("open"), c.body);
            QVERIFY2(r.status == c.status, c.body);
            QVERIFY2(r.json.value(QLatin1String("error")).toString().contains(QLatin1String(c.says)),
                     qPrintable(QString::fromUtf8(c.body) + QStringLiteral(" -> ") + QString::fromUtf8(r.body)));
        }
        // The nine mebibytes of blanks (9,437,184 bytes) are inside the JSON string, so this is
        // valid JSON with a valid statement. Its size alone must lead to 413.
        const auto big = server->post(QStringLiteral("DSpPesquisaIntegracao"), QStringLiteral("open"),
                                      QByteArray("{\"sql\":\"") + QByteArray(9 * 1024 * 1024, ' ') + "SELECT 1 FROM RDB$DATABASE\"}");
        QCOMPARE(big.status, 413);
    }

    void hostileRequestsAreRefused()
    {
        const QString ro = QStringLiteral("DSpPesquisaIntegracao");
        const QString writer = QStringLiteral("DspExecIntegracao");
        const QString erp = QStringLiteral("DspPesqProteus");
        // Each code is 'MD' and 13 digits, 17 characters with its quotes, from 'MD0000000000000'
        // on. With the commas the list is 1,500 x 17 + 1,499 = 26,999 characters long. It is the
        // counterpart to the refused statements: long, but flat, and it must be accepted.
        QStringList codes;
        for (int i = 0; i < 1500; ++i)
            codes << QStringLiteral("'MD%1'").arg(i, 13, 10, QLatin1Char('0'));
        struct Case
        {
            const char *what;
            QString provider;
            QString verb;
            QString sql;
            QJsonObject params;
            int status;
            // Looked for in the decoded error text and in the raw body, so it can name a part of a
            // refusal or of a successful result. With a null only the status counts.
            const char *says;
        };
        const QString open = QStringLiteral("open"), execute = QStringLiteral("execute");
        // In a q-string the character after the quote is the delimiter, so q'? ' :A' ... ?' is one
        // literal that ends at the ?' near the end of the statement. A reader that does not know
        // this sees the quotes pair up differently, and takes for text what the engine runs or the
        // reverse. Several cases rest on that difference. The accepted statements between the
        // refused ones show that the checks do not reject similar but ordinary SQL.
        const Case cases[] = {
            // Statements that crash or exhaust the engine never reach it.
            {"30,000 chained terms", ro, open,
             QStringLiteral("SELECT ") + repeated(QStringLiteral("1+"), 29999) + QStringLiteral("1 FROM RDB$DATABASE"), {}, 400,
             "max_statement_depth"},
            {"30,000 nested brackets", ro, open,
             QStringLiteral("SELECT ") + repeated(QStringLiteral("("), 30000) + QStringLiteral("1") + repeated(QStringLiteral(")"), 30000)
                 + QStringLiteral(" FROM RDB$DATABASE"), {}, 400, "max_statement_depth"},
            {"NOT chain", ro, open,
             QStringLiteral("SELECT 1 FROM RDB$DATABASE WHERE ") + repeated(QStringLiteral("NOT "), 5000) + QStringLiteral("1=1"), {},
             400, "max_statement_depth"},
            {"nested CASE", ro, open,
             QStringLiteral("SELECT ") + repeated(QStringLiteral("CASE WHEN 1=1 THEN "), 3000) + QStringLiteral("1")
                 + repeated(QStringLiteral(" END"), 3000) + QStringLiteral(" FROM RDB$DATABASE"), {}, 400, "max_statement_depth"},
            {"200,000 characters", ro, open,
             QStringLiteral("/*") + QString(200000, QLatin1Char('x')) + QStringLiteral("*/ SELECT 1 FROM RDB$DATABASE"), {}, 413,
             "max_statement_chars"},
            {"the client's longest: an IN list of 1,500 codes", erp, open,
             QStringLiteral("SELECT B1_COD FROM SB1010 WHERE B1_COD IN (") + codes.join(QLatin1Char(',')) + QStringLiteral(")"), {}, 200,
             nullptr},
            {"many brackets side by side", ro, open,
             QStringLiteral("SELECT 1 FROM RDB$DATABASE WHERE 2 IN (") + repeated(QStringLiteral("(1+1),"), 999)
                 + QStringLiteral("(1+1))"), {}, 200, nullptr},
            // The writer runs what the client sends to it, and nothing that reaches further.
            {"EXECUTE STATEMENT ON EXTERNAL", writer, execute,
             QStringLiteral("EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'UPDATE SB1010 SET B1_DESC = ''INVADIDO'' WHERE B1_COD = ''MD00011''' "
                            "ON EXTERNAL '%1' AS USER 'SYSDBA' PASSWORD ''; END").arg(server->erpDatabase()), {}, 403,
             "EXECUTE BLOCK"},
            {"DDL", writer, execute, QStringLiteral("create table INVASAO (X INTEGER)"), {}, 403, "DDL"},
            {"DDL behind a comment", writer, execute, QStringLiteral("/* UPDATE */ RECREATE TABLE INVASAO (X INTEGER)"), {}, 403,
             "DDL"},
            {"procedure", writer, execute, QStringLiteral("EXECUTE PROCEDURE SP_MARCA"), {}, 403, "EXECUTE PROCEDURE"},
            {"sequence reset", writer, execute, QStringLiteral("SET GENERATOR G_TESTE TO 5"), {}, 403, "not accepted"},
            {"session variable on the writer", writer, open,
             QStringLiteral("SELECT RDB$SET_CONTEXT('USER_SESSION', 'EMPRESA', '2') FROM RDB$DATABASE"), {}, 403, "RDB$SET_CONTEXT"},
            // Read-only providers do not move sequences, whose changes ignore rollback.
            {"GEN_ID", ro, open, QStringLiteral("SELECT GEN_ID(G_TESTE, 1000000) FROM RDB$DATABASE"), {}, 403, "sequence"},
            {"gen_id with a comment", ro, open, QStringLiteral("select gen_id /* x */ (g_teste, -5) from rdb$database"), {}, 403,
             "sequence"},
            {"NEXT VALUE FOR", ro, open, QStringLiteral("SELECT Next\n Value -- \n For G_TESTE FROM RDB$DATABASE"), {}, 403,
             "sequence"},
            {"GEN_ID after a q-string", ro, open, QStringLiteral("SELECT q'{ ' }', GEN_ID(G_TESTE, 7) FROM RDB$DATABASE"), {}, 403,
             "sequence"},
            {"session variable", erp, open, QStringLiteral("SELECT rdb$set_context('USER_SESSION', 'X', 'Y') FROM RDB$DATABASE"), {},
             403, "RDB$SET_CONTEXT"},
            {"the words inside text only", ro, open,
             QStringLiteral("SELECT 'GEN_ID(G_TESTE, 1)', q'{NEXT VALUE FOR G_TESTE's}' FROM RDB$DATABASE -- RDB$SET_CONTEXT"), {},
             200, nullptr},
            // The text checked is the text the engine prepares: the ":NAME" rewrite leaves a q-string whole.
            {"q-string around a parameter, hiding 30,000 terms", ro, open,
             QStringLiteral("SELECT q'? ' :A' , ") + repeated(QStringLiteral("1+"), 29999)
                 + QStringLiteral("1 FROM RDB$DATABASE /* ?' */"),
             {{QStringLiteral("A"), param(QStringLiteral("integer"), 1)}}, 400, nullptr},
            {"q-string around a parameter, hiding GEN_ID", ro, open,
             QStringLiteral("SELECT q'? ' :A' , GEN_ID(G_TESTE, 1000000), CAST(? AS INTEGER) FROM RDB$DATABASE /* ?' */"),
             {{QStringLiteral("A"), param(QStringLiteral("integer"), 1)}}, 400, nullptr},
            {"q-string around a parameter, hiding RDB$SET_CONTEXT", ro, open,
             QStringLiteral("SELECT q'? ' :A' , RDB$SET_CONTEXT('USER_SESSION', 'HIDDEN', 'X'), CAST(? AS INTEGER) "
                            "FROM RDB$DATABASE /* ?' */"),
             {{QStringLiteral("A"), param(QStringLiteral("integer"), 1)}}, 400, nullptr},
            // Qt's driver layer would rewrite ":A" inside the literal or the comment once more.
            {"a name after a colon inside a q-string", ro, open, QStringLiteral("SELECT q'? ' :A' ?' FROM RDB$DATABASE"),
             {{QStringLiteral("A"), param(QStringLiteral("integer"), 1)}}, 400, "database driver"},
            {"a name after a colon inside a comment", ro, open, QStringLiteral("SELECT 1 FROM RDB$DATABASE -- 10:30"), {}, 400,
             "database driver"},
            {"a parameter beside a q-string", ro, open,
             QStringLiteral("SELECT q'{it's :A}', CAST(:A AS INTEGER) FROM RDB$DATABASE"),
             {{QStringLiteral("A"), param(QStringLiteral("integer"), 7)}}, 400, "database driver"},
            {"a parameter beside a q-string without a colon", ro, open,
             QStringLiteral("SELECT q'{it's}', CAST(:A AS INTEGER) FROM RDB$DATABASE"),
             {{QStringLiteral("A"), param(QStringLiteral("integer"), 7)}}, 200, "[\"it's\",7]"},
            {"a marker of the client's own beside named ones", ro, open,
             QStringLiteral("SELECT CAST(? AS INTEGER), CAST(:A AS INTEGER) FROM RDB$DATABASE"),
             {{QStringLiteral("A"), param(QStringLiteral("integer"), 1)}}, 400, ":NAME"},
            {"an unpaired surrogate, sent to the engine as '?'", ro, open,
             QStringLiteral("SELECT q'? ") + QChar(0xD800) + QStringLiteral("' , GEN_ID(G_TESTE, 1000000) FROM RDB$DATABASE /* ?' */"),
             {}, 400, "surrogate"},
            // Digits glued to a word are a number and then the word, as the engine reads them.
            {"FIRST 1GEN_ID", ro, open, QStringLiteral("SELECT FIRST 1GEN_ID(G_TESTE, 5) FROM RDB$DATABASE"), {}, 403, "sequence"},
            {"FIRST 1NEXT VALUE FOR", ro, open, QStringLiteral("SELECT FIRST 1NEXT VALUE FOR G_TESTE FROM RDB$DATABASE"), {}, 403,
             "sequence"},
            {"SKIP 0GEN_ID", ro, open, QStringLiteral("SELECT SKIP 0GEN_ID(G_TESTE, 5) FROM RDB$DATABASE"), {}, 403, "sequence"},
            {"FIRST 0x1GEN_ID", ro, open, QStringLiteral("SELECT FIRST 0x1GEN_ID(G_TESTE, 5) FROM RDB$DATABASE"), {}, 403, "sequence"},
            {"FIRST 1RDB$SET_CONTEXT", ro, open,
             QStringLiteral("SELECT FIRST 1RDB$SET_CONTEXT('USER_SESSION', 'GLUED', 'X') FROM RDB$DATABASE"), {}, 403,
             "RDB$SET_CONTEXT"},
            {"30,000 terms after a comment that a carriage return ends", ro, open,
             QStringLiteral("SELECT 1 --\r+") + repeated(QStringLiteral("1+"), 29999) + QStringLiteral("1 FROM RDB$DATABASE"), {}, 400,
             "max_statement_depth"},
            {"operators hidden behind digits", ro, open,
             QStringLiteral("SELECT 1 FROM RDB$DATABASE WHERE ") + repeated(QStringLiteral("1LIKE 1AND "), 10000) + QStringLiteral("1=1"),
             {}, 400, "max_statement_depth"},
            // Answered right, or refused: never a wrong answer.
            {"UPDATE ... RETURNING through open: its one row, once", writer, open,
             QStringLiteral("UPDATE ESPECIES SET REFERENCIA = REFERENCIA WHERE CODESPECIE = 6 RETURNING CODESPECIE"), {}, 200,
             "\"rows\":[[6]]}"},
            {"UPDATE ... RETURNING of no row", writer, open,
             QStringLiteral("UPDATE ESPECIES SET REFERENCIA = REFERENCIA WHERE CODESPECIE = -1 RETURNING CODESPECIE"), {}, 200,
             "\"rows\":[]}"},
            {"FOR UPDATE", ro, open, QStringLiteral("SELECT DESCRICAO FROM ESPECIES WHERE CODESPECIE = 2 FOR UPDATE"), {}, 400,
             "FOR UPDATE"},
            {"FOR UPDATE WITH LOCK", writer, open,
             QStringLiteral("SELECT DESCRICAO FROM ESPECIES WHERE CODESPECIE = 2 FOR UPDATE WITH LOCK"), {}, 400, "FOR UPDATE"},
            {"41 four-byte characters into VARCHAR(40)", writer, execute, QStringLiteral("INSERT INTO TIPOS (ID, V) VALUES (41, :V)"),
             {{QStringLiteral("V"), param(QStringLiteral("text"), repeated(QString::fromUtf8("🌳"), 41))}}, 400, "too long"},
            {"41 ASCII characters into VARCHAR(40)", writer, execute, QStringLiteral("INSERT INTO TIPOS (ID, V) VALUES (42, :V)"),
             {{QStringLiteral("V"), param(QStringLiteral("text"), repeated(QStringLiteral("a"), 41))}}, 400, "truncation"},
            {"40 four-byte characters into VARCHAR(40)", writer, execute, QStringLiteral("INSERT INTO TIPOS (ID, V) VALUES (40, :V)"),
             {{QStringLiteral("V"), param(QStringLiteral("text"), repeated(QString::fromUtf8("🌳"), 40))}}, 200, nullptr},
            {"an unpaired surrogate in a value", writer, execute, QStringLiteral("INSERT INTO TIPOS (ID, V) VALUES (43, :V)"),
             {{QStringLiteral("V"), param(QStringLiteral("text"), QStringLiteral("a") + QChar(0xDC00))}}, 400, "surrogate"},
            // Input the database would silently change.
            {"NUL inside the SQL", writer, execute,
             QStringLiteral("UPDATE ESPECIES SET REFERENCIA = 'NUL'") + QChar(0) + QStringLiteral(" WHERE CODESPECIE = 1"), {}, 400,
             "NUL"},
            {"text for an integer marker", writer, execute,
             QStringLiteral("UPDATE ESPECIES SET REFERENCIA = 'ZER' WHERE CODESPECIE = :ID"),
             {{QStringLiteral("ID"), param(QStringLiteral("text"), QStringLiteral("um"))}}, 400, "whole number"},
            {"too large for SMALLINT", ro, open, QStringLiteral("SELECT ID FROM TIPOS WHERE I = :I"),
             {{QStringLiteral("I"), param(QStringLiteral("integer"), 100000)}}, 400, "too large"},
            {"fraction for an integer marker", writer, execute,
             QStringLiteral("UPDATE ESPECIES SET REFERENCIA = 'FRA' WHERE CODESPECIE = :ID"),
             {{QStringLiteral("ID"), param(QStringLiteral("double"), 1.5)}}, 400, "whole number"},
            {"text for a date marker", ro, open, QStringLiteral("SELECT ID FROM TIPOS WHERE DT = :D"),
             {{QStringLiteral("D"), param(QStringLiteral("text"), QStringLiteral("ontem"))}}, 400, "not a date"},
            {"digits as text still fit", ro, open, QStringLiteral("SELECT DESCRICAO FROM ESPECIES WHERE CODESPECIE = :ID"),
             {{QStringLiteral("ID"), param(QStringLiteral("text"), QStringLiteral(" 2 "))}}, 200, "JATOB"},
        };
        for (const Case &c : cases) {
            // QJsonDocument does the escaping, so quotes, line ends and the NUL character inside a
            // statement arrive at the server as part of the SQL and do not break the JSON around
            // it.
            const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("sql"), c.sql}, {QStringLiteral("params"), c.params}})
                                        .toJson(QJsonDocument::Compact);
            const auto r = server->post(c.provider, c.verb, body);
            const QString said = r.json.value(QLatin1String("error")).toString();
            // The status is checked first and the message shows at most 300 bytes of the answer,
            // since an answer may be as long as the list of rows it carries.
            QVERIFY2(r.status == c.status, qPrintable(QStringLiteral("%1: %2 %3").arg(QLatin1String(c.what)).arg(r.status)
                                                          .arg(QString::fromUtf8(r.body.left(300)))));
            // The error is searched in its decoded form because the raw body has its quotes
            // escaped. The raw body is needed for the cases with status 200, where there is no
            // error and `says` is a piece of the rows, such as "rows":[[6]].
            if (c.says)
                QVERIFY2(said.contains(QLatin1String(c.says)) || r.body.contains(c.says),
                         qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what), said)));
            // A refusal says why.
            QVERIFY2(r.status == 200 || !said.trimmed().endsWith(QLatin1Char(':')),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what), said)));
            // The server is still there and serving.
            const auto ok = server->open(ro, QStringLiteral("SELECT COUNT(*) FROM ESPECIES"));
            // A simple query after each case ties a crash or a stuck connection to the statement
            // that caused it.
            QVERIFY2(ok.status == 200, c.what);
        }
        QVERIFY(server->isRunning());

        // Nothing of it took effect.
        auto single = [&](const QString &provider, const QString &sql) -> QJsonValue {
            // Takes the first column of the first row, so the statement must return one. The
            // queries below are counts and single values for that reason. A database null arrives
            // as a JSON null.
            return server->open(provider, sql).json[QLatin1String("rows")].toArray()[0].toArray()[0];
        };
        // (Counts and sequences are BIGINT: they come as text.)
        QCOMPARE(single(writer, QStringLiteral("SELECT GEN_ID(G_TESTE, 0) FROM RDB$DATABASE")).toString(), QStringLiteral("0"));
        QCOMPARE(single(ro, QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'INVASAO'")).toString(), QStringLiteral("0"));
        // NUL, ZER and FRA are the references that three refused UPDATEs above would have written.
        // A value cut short or turned into 0 by the database could have let one of them through.
        QCOMPARE(single(ro, QStringLiteral("SELECT COUNT(*) FROM ESPECIES WHERE REFERENCIA IN ('NUL', 'ZER', 'FRA')")).toString(), QStringLiteral("0"));
        QCOMPARE(single(erp, QStringLiteral("SELECT COUNT(*) FROM SB1010 WHERE B1_DESC = 'INVADIDO'")).toString(), QStringLiteral("0"));
        QVERIFY(single(erp, QStringLiteral("SELECT RDB$GET_CONTEXT('USER_SESSION', 'X') FROM RDB$DATABASE")).isNull());
        // 41, 42 and 43 are the rows with values that do not fit or are not valid text. Row 40,
        // whose forty characters just fit, must be there in full: 40 characters, though 80 UTF-16
        // units and 160 bytes in UTF-8.
        QCOMPARE(single(ro, QStringLiteral("SELECT COUNT(*) FROM TIPOS WHERE ID BETWEEN 41 AND 43")).toString(), QStringLiteral("0"));
        QCOMPARE(single(ro, QStringLiteral("SELECT V FROM TIPOS WHERE ID = 40")).toString(), repeated(QString::fromUtf8("🌳"), 40));
        for (const char *name : {"HIDDEN", "GLUED"})
            QVERIFY2(single(ro, QStringLiteral("SELECT RDB$GET_CONTEXT('USER_SESSION', '%1') FROM RDB$DATABASE").arg(QLatin1String(name)))
                         .isNull(), name);
    }

    void concurrentChangeIsAConflict()
    {
        // Another user's save holds species 4 while this one changes it too.
        auto whileHeld = [&](const std::function<void()> &change) {
            // Read only after join(), so the thread's write and this function's read cannot
            // overlap.
            int otherStatus = 0;
            std::thread other([&] {
                otherStatus = server->open(QStringLiteral("DspExecIntegracao"), QStringLiteral("SELECT N FROM SP_MARCA_DEVAGAR(4)")).status;
            });
            // Gives the other request time to reach its UPDATE. The procedure holds the row for
            // 1,500 ms, which leaves about 1,100 ms for the change to run into it. A change that
            // started before the other update or after its end would meet no conflict, so the wait
            // must stay well inside that time.
            QTest::qWait(400);
            // `change` must not let an exception out. The thread would then be destroyed without a
            // join, which ends the whole process; the dataset variant below catches its DataError
            // for this reason as well.
            change();
            other.join();
            // The save that came first must succeed. The conflict is reported to the second user
            // alone.
            QCOMPARE(otherStatus, 200);
        };
        const QString update = QStringLiteral("UPDATE ESPECIES SET REFERENCIA=:REF WHERE CODESPECIE=:ID");
        auto params = [](const char *ref) {
            return QJsonObject{{QStringLiteral("REF"), param(QStringLiteral("text"), QLatin1String(ref))},
                               {QStringLiteral("ID"), param(QStringLiteral("integer"), 4)}};
        };
        whileHeld([&] {
            // The answer has to be 409, not the 400 of a wrong statement, so a client can tell
            // that the same request may work later.
            const auto r = server->execute(QStringLiteral("DspExecIntegracao"), update, params("AN1"));
            QVERIFY2(r.status == 409, r.body.constData());
            QVERIFY2(r.json.value(QLatin1String("error")).toString().contains(QLatin1String("another user changed")), r.body.constData());
        });
        // The species editor's dataset shows it in words the user understands.
        whileHeld([&] {
            ClientDataSet *ds = dm()->CdsExecTlWeb;
            ds->close();
            ds->setCommandText(update);
            ds->setParam(QStringLiteral("REF"), QStringLiteral("AN2"));
            ds->setParam(QStringLiteral("ID"), 4);
            QString shown;
            try {
                ds->execute();
            } catch (const DataError &e) {
                // If execute() does not throw, `shown` stays empty and the check after the catch
                // fails, so a change that went through unnoticed is caught too.
                shown = QString::fromStdString(e.what());
            }
            QVERIFY2(shown.contains(QStringLiteral("outro usuário alterou")), qPrintable(shown));
        });
        // Neither AN1 nor AN2 was written. The procedure that held the row sets only DESCRICAO,
        // and to its own value, so the reference is still the one from the test data.
        QCOMPARE(speciesReference(4), QStringLiteral("ANG"));
        // Once the other save is over the same change goes through.
        QCOMPARE(server->execute(QStringLiteral("DspExecIntegracao"), update, params("AN3")).status, 200);
        QCOMPARE(speciesReference(4), QStringLiteral("AN3"));
    }

    void twoClientsAtOnce()
    {
        // Counted by both threads at once, hence atomic. The threads only count and leave the
        // check to the test's own thread, since the macros of Qt Test are meant to be used there.
        std::atomic<int> failures{0};
        auto client = [&](const std::string &sql, const std::string &expect) {
            // Each thread has its own client, and with keep-alive its 40 requests can use one
            // connection. Two connections are thus busy at the same time as the data module's.
            httplib::Client c("127.0.0.1", server->tcpPort());
            c.set_tcp_nodelay(true);
            c.set_keep_alive(true);
            c.set_bearer_token_auth(server->token().toStdString());
            // The statement is put into the JSON without escaping, so it must not contain quotes
            // or backslashes.
            const std::string body = "{\"sql\":\"" + sql + "\"}";
            for (int i = 0; i < 40; ++i) {
                auto r = c.Post("/datasnap/providers/DSpPesquisaIntegracao/open", body, "application/json");
                // No answer, another status and a result that belongs to the other thread's query
                // all count as failures. The two expected texts differ, which is what would show
                // up answers given to the wrong client.
                if (!r || r->status != 200 || r->body.find(expect) == std::string::npos)
                    ++failures;
            }
        };
        std::thread a(client, "SELECT DESCRICAO FROM ESPECIES WHERE CODESPECIE=1", "IP");
        std::thread b(client, "SELECT SUM(QTD) S, COUNT(*) N FROM ESTOQUE", "\"N\"");
        // Meanwhile the data module works on the same server.
        for (int i = 0; i < 20; ++i) {
            // Closing first makes every round a new request; the rows of the previous one would
            // otherwise do.
            dm()->CdsLkEspecies->close();
            dm()->CdsLkEspecies->open();
            QVERIFY(dm()->CdsLkEspecies->recordCount() >= 10);
        }
        // Both threads must have ended before the count is read, and before the counter and the
        // lambda they use go out of scope.
        a.join();
        b.join();
        QCOMPARE(failures.load(), 0);
    }

    void serverDownIsReportedAtTheDataset()
    {
        // Opened once with the server up, so the failure further down is known to come from the
        // stop and not from the text or the dataset.
        dm()->CdsPesqTlWeb->close();
        dm()->CdsPesqTlWeb->setCommandText(QStringLiteral("SELECT * FROM ESPECIES"));
        dm()->CdsPesqTlWeb->open();
        QVERIFY(dm()->CdsPesqTlWeb->recordCount() > 0);
        server->stop();
        dm()->CdsPesqTlWeb->close();
        try {
            dm()->CdsPesqTlWeb->open();
            QFAIL("opened with the server down");
        } catch (const DataError &e) {
            const QString text = QString::fromStdString(e.what());
            // The port in the message tells the user which server could not be reached, and it
            // shows that the text is about this connection.
            QVERIFY2(text.contains(QLatin1String("integration server")) && text.contains(QString::number(server->tcpPort())),
                     qPrintable(text));
        }
        // A failed open must leave the dataset closed. Code that tests active() would otherwise
        // read from a dataset without rows.
        QVERIFY(!dm()->CdsPesqTlWeb->active());
        // The catalogue is not affected.
        dm()->CdsPesquisa->close();
        dm()->CdsPesquisa->setCommandText(QStringLiteral("SELECT COUNT(*) N FROM PRODUTOS"));
        dm()->CdsPesquisa->open();
        QVERIFY(dm()->CdsPesquisa->fieldByName(QStringLiteral("N")).asInteger() > 0);
        // Back up, the same dataset opens again.
        QVERIFY(server->start());
        server->setToken(dm());
        // Neither the text nor anything else is set again: the dataset keeps its statement through
        // the failed open, and a new token on the connection is enough.
        dm()->CdsPesqTlWeb->open();
        QVERIFY(dm()->CdsPesqTlWeb->recordCount() > 0);
    }

    void limitsAndCleanStop()
    {
        // A second server with limits of its own, so the shared one keeps its settings. The depth
        // limit is raised to 100,000 to let the 12,000 brackets below through to the engine; with
        // a lower one the statement check would answer 400 and the cancelling of a long prepare
        // would not be reached.
        TestServer::Options o;
        o.maxRows = 20;
        o.statementTimeoutSeconds = 1;
        o.serverLines = QStringLiteral("max_statement_depth = 100000");
        o.writerStatements = QStringLiteral("select, update, block");
        TestServer small(o);
        QVERIFY2(small.isRunning(), qPrintable(small.errorString()));
        const auto r = small.open(QStringLiteral("DspPesqProteus"), QStringLiteral("SELECT B1_COD FROM SB1010"));
        // Too many rows are an error and not a shortened result, so a client never takes part of a
        // table for all of it. The message names the limit, and the next request shows that
        // exactly 20 rows are still allowed.
        QCOMPARE(r.status, 413);
        QVERIFY(r.json.value(QLatin1String("error")).toString().contains(QLatin1String("20")));
        const auto ok = small.open(QStringLiteral("DspPesqProteus"), QStringLiteral("SELECT FIRST 20 B1_COD FROM SB1010"));
        QCOMPARE(ok.status, 200);

        // Four copies of RDB$FIELDS without a condition multiply their row counts, which gives far
        // more work than fits in one second. The ten seconds allow for a slow machine and still
        // show that the statement was cut off and did not run to its end.
        QElapsedTimer t;
        t.start();
        const auto slow = small.open(QStringLiteral("DspPesqProteus"),
                                     QStringLiteral("SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D"));
        QCOMPARE(slow.status, 504);
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        // The connection that ran it serves the next request.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(small.open(QStringLiteral("DspPesqProteus"), QStringLiteral("SELECT FIRST 1 B1_COD FROM SB1010")).status, 200);

        // A statement that takes long to prepare is cancelled like one that takes long to run. The engine
        // does not stop a prepare midway, so its cost is the statement's own: 12,000 brackets take 1.9 s and
        // 5.4 GB on a fast machine, where 9,000 (3 GB) took just about the one second allowed.
        const auto deep = small.open(QStringLiteral("DspPesqProteus"),
                                     QStringLiteral("SELECT ") + repeated(QStringLiteral("("), 12000) + QStringLiteral("1")
                                         + repeated(QStringLiteral(")"), 12000) + QStringLiteral(" FROM RDB$DATABASE"));
        // 504 is the answer for time, as with the slow query before. The simple query that follows
        // must succeed again after it.
        QVERIFY2(deep.status == 504, deep.body.constData());
        QCOMPARE(small.open(QStringLiteral("DspPesqProteus"), QStringLiteral("SELECT FIRST 1 B1_COD FROM SB1010")).status, 200);

        // A writer allowed blocks still needs leave for dynamic SQL inside them.
        const auto dynamic = small.execute(QStringLiteral("DspExecIntegracao"),
                                           QStringLiteral("EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'DELETE FROM ESPECIES'; END"));
        // "block" is among this writer's statements, so EXECUTE BLOCK as such is accepted. The
        // refusal must name EXECUTE STATEMENT, the part that is not allowed.
        QCOMPARE(dynamic.status, 403);
        QVERIFY2(dynamic.json.value(QLatin1String("error")).toString().contains(QLatin1String("EXECUTE STATEMENT")), dynamic.body.constData());
        const auto block = small.execute(QStringLiteral("DspExecIntegracao"),
                                         QStringLiteral("EXECUTE BLOCK AS BEGIN UPDATE ESPECIES SET REFERENCIA = 'BLK' "
                                                        "WHERE CODESPECIE = 5; END"));
        QVERIFY2(block.status == 200, block.body.constData());
        // Read through another provider, which shows that the block's change was committed.
        const auto left = small.open(QStringLiteral("DSpPesquisaIntegracao"),
                                     QStringLiteral("SELECT REFERENCIA FROM ESPECIES WHERE CODESPECIE = 5"));
        QCOMPARE(left.json[QLatin1String("rows")].toArray()[0].toArray()[0].toString(), QStringLiteral("BLK"));

        // Stopping must let the process end by itself with code 0; a process that was killed or
        // crashed would not give that.
        small.stop();
        QCOMPARE(small.exitCode(), 0);
    }

    void databasesCanBePreparedForATest()
    {
        // The script adds its row while the databases are being prepared, so the very first
        // request to the server already finds it.
        TestServer::Options o;
        o.erpScript = QStringLiteral("INSERT INTO SB1010 (B1_COD, B1_DESC, B1_MSBLQL, R_E_C_N_O_) "
                                     "VALUES ('TESTE01', 'PRODUTO DE TESTE', '2', 99001);\nCOMMIT;");
        TestServer own(o);
        QVERIFY2(own.isRunning(), qPrintable(own.errorString()));
        auto r = own.open(QStringLiteral("DspPesqProteus"), QStringLiteral("SELECT B1_DESC FROM SB1010 WHERE TRIM(B1_COD)='TESTE01'"));
        QCOMPARE(r.json[QLatin1String("rows")].toArray().size(), 1);
        // This script runs while the server is up. The count after it must be 0, so the server
        // sees a change that was made past it. COUNT is a BIGINT and comes as the text "0".
        QVERIFY(own.runScript(TestServer::Database::Integration, QStringLiteral("DELETE FROM ITENSCOMPOSICAO;\nCOMMIT;")));
        r = own.open(QStringLiteral("DSpPesqTalvero"), QStringLiteral("SELECT COUNT(*) FROM ITENSCOMPOSICAO"));
        QCOMPARE(r.json[QLatin1String("rows")].toArray()[0].toArray()[0].toString(), QStringLiteral("0"));
    }

    void badConfigurationsAreReported_data()
    {
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QString>("says");
        // `rest` is put behind the opening lines of a [server] section. Settings that belong to
        // the server, such as spill_folder or max_statement_depth, must therefore stand before the
        // first section header in it. The provider rows name x.fdb, but expect a complaint about
        // the setting and not about that file.
        QTest::newRow("unknown endpoint") << "[endpoint:tcp]\nport = 0\n[provider:X]\nendpoint = soap\ndatabase = x.fdb\n" << "unknown endpoint";
        QTest::newRow("bad port") << "[endpoint:tcp]\nport = 70000\n" << "port must be a number";
        QTest::newRow("no endpoint") << "" << "no [endpoint:NAME]";
        QTest::newRow("unknown section") << "[endpoint:tcp]\nport = 0\n[provedor:X]\n" << "unknown section";
        QTest::newRow("missing database") << "[endpoint:tcp]\nport = 0\n[provider:X]\nendpoint = tcp\ndatabase = nao-existe.fdb\n"
                                          << "cannot open";
        QTest::newRow("unknown kind of statement")
            << "[endpoint:tcp]\nport = 0\n[provider:X]\nendpoint = tcp\ndatabase = x.fdb\nreadonly = false\nstatements = select, upsert\n"
            << "unknown kind \"upsert\"";
        QTest::newRow("sequences on a read-only provider")
            << "[endpoint:tcp]\nport = 0\n[provider:X]\nendpoint = tcp\ndatabase = x.fdb\nstatements = select sequences\n"
            << "is read-only, but sequences";
        QTest::newRow("spill folder that does not exist") << "spill_folder = /nao/existe/pasta\n[endpoint:tcp]\nport = 0\n"
                                                         << "spill_folder /nao/existe/pasta is not a folder";
        QTest::newRow("relative spill folder") << "spill_folder = espera\n[endpoint:tcp]\nport = 0\n"
                                               << "spill_folder must be an absolute path";
        QTest::newRow("statement limit too small") << "max_statement_depth = 2\n[endpoint:tcp]\nport = 0\n"
                                                   << "max_statement_depth must be a number";
    }

    void badConfigurationsAreReported()
    {
        QFETCH(QString, rest);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QFile token(dir.filePath(QStringLiteral("t.token")));
        QVERIFY(token.open(QIODevice::WriteOnly));
        // The file is made private before the token is written to it. A token file open to others
        // would be refused for that, and the message looked for here would not appear.
        token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        token.write("0123456789abcdef0123456789abcdef");
        token.close();
        QFile ini(dir.filePath(QStringLiteral("s.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // token_file is a relative path and the process is started without a working folder being
        // set; the token lies in the same folder as s.ini.
        ini.write((QStringLiteral("[server]\ntoken_file = t.token\n") + rest).toUtf8());
        ini.close();
        QProcess p;
        p.start(QStringLiteral(VERKO_BINARY_DIR "/integration-server"), {QStringLiteral("--config"), ini.fileName()});
        // A server that accepted the configuration would go on running, so the test fails here
        // after 20 seconds. The exit code 1 is the one for a refused configuration, as opposed to
        // a crash.
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(says), qPrintable(err));
    }

    void unsafeConfigurationsAreRefused_data()
    {
        QTest::addColumn<QString>("tokenAt"); // file, inline or none
        QTest::addColumn<int>("tokenMode");
        QTest::addColumn<int>("iniMode");
        QTest::addColumn<QString>("says");
        // Modes are octal as in chmod. In each row with a wrong mode only one of the two files has
        // it, so the message can be tied to that file. With the token inline the configuration is
        // itself the secret, and 0644, which lets others read but not write, is already too open.
        QTest::newRow("token file readable by others") << "file" << 0644 << 0600 << "readable by other users";
        QTest::newRow("token file writable by others") << "file" << 0602 << 0600 << "token file";
        QTest::newRow("token file writable by the group") << "file" << 0620 << 0600 << "can be changed by other users";
        QTest::newRow("configuration writable by others") << "file" << 0600 << 0606 << "configuration";
        QTest::newRow("configuration writable by the group") << "file" << 0600 << 0660 << "can be changed by other users";
        QTest::newRow("no token") << "none" << 0600 << 0600 << "no token";
        QTest::newRow("inline token in a shared file") << "inline" << 0600 << 0644 << "readable by other users";
    }

    void unsafeConfigurationsAreRefused()
    {
        QFETCH(QString, tokenAt);
        QFETCH(int, tokenMode);
        QFETCH(int, iniMode);
        QFETCH(QString, says);
        // Turns an octal mode into Qt's flags. 0620 has the bits 0400, 0200 and 0020 and gives
        // ReadOwner, WriteOwner and WriteGroup. Execute bits are not in the table and are dropped.
        auto permissions = [](int mode) {
            QFile::Permissions p;
            const std::pair<int, QFile::Permission> bits[] = {
                {0400, QFile::ReadOwner}, {0200, QFile::WriteOwner}, {0040, QFile::ReadGroup},
                {0020, QFile::WriteGroup}, {0004, QFile::ReadOther}, {0002, QFile::WriteOther}};
            for (const auto &[bit, permission] : bits)
                if (mode & bit)
                    p |= permission;
            return p;
        };
        QTemporaryDir dir;
        QFile token(dir.filePath(QStringLiteral("t.token")));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("0123456789abcdef0123456789abcdef");
        token.close();
        // Set after the content is written, and checked: if the file system did not accept the
        // mode, the case would prove nothing.
        QVERIFY(token.setPermissions(permissions(tokenMode)));
        QString server = QStringLiteral("[server]\n");
        // With "none" neither line is added, although the token file is there. The server must not
        // look for it on its own.
        if (tokenAt == QLatin1String("file"))
            server += QStringLiteral("token_file = t.token\n");
        else if (tokenAt == QLatin1String("inline"))
            server += QStringLiteral("token = 0123456789abcdef0123456789abcdef\n");
        QFile ini(dir.filePath(QStringLiteral("s.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The provider's database does not exist. A server that got past the checks of the files
        // would stop with "cannot open", so the absence of those words below shows that the
        // refusal came first.
        ini.write((server + QStringLiteral("[endpoint:tcp]\nport = 0\n[provider:X]\nendpoint = tcp\ndatabase = /nonexistent.fdb\n")).toUtf8());
        ini.close();
        QVERIFY(ini.setPermissions(permissions(iniMode)));
        QProcess p;
        p.start(QStringLiteral(VERKO_BINARY_DIR "/integration-server"), {QStringLiteral("--config"), ini.fileName()});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(says) && !err.contains(QLatin1String("cannot open")), qPrintable(err));
        // Half of the token is searched for, so a message that quotes it only in part is found as
        // well.
        QVERIFY(!err.contains(QLatin1String("0123456789abcdef")));
    }

    void refusedSecretFilesAreNamedOnTheClient_data()
    {
        QTest::addColumn<QString>("kind");
        // An octal file mode, or -1 for no file at all, or -2 for a pipe.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("why");
        QTest::newRow("token readable by others") << "token" << 0644 << "podem lê-lo";
        QTest::newRow("token writable by others") << "token" << 0602 << "podem alterá-lo";
        QTest::newRow("token missing") << "token" << -1 << "não existe";
        QTest::newRow("credentials readable by the group") << "credentials" << 0640 << "podem lê-lo";
        QTest::newRow("credentials writable by the group") << "credentials" << 0620 << "podem alterá-lo";
        // -2: a named pipe only the owner can use; reading it would wait for a writer for ever.
        QTest::newRow("token is a pipe") << "token" << -2 << "não é um arquivo comum";
        QTest::newRow("credentials are a pipe") << "credentials" << -2 << "não é um arquivo comum";
    }

    void refusedSecretFilesAreNamedOnTheClient()
    {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("segredo"));
        // With -1 neither branch runs and the path stays without a file. The pipe gets mode 0600,
        // so it can be refused only for what it is and not for who may read it.
        if (mode == -2) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (mode >= 0) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The real token of the running server is written, so the request would succeed if the
            // file were accepted. Only the file's mode can be the cause of the error.
            f.write(kind == QLatin1String("token") ? server->token().toUtf8() : QByteArray("user=SYSDBA\npassword=x\n"));
            f.close();
            QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
            if (mode & 0040) p |= QFile::ReadGroup;
            if (mode & 0020) p |= QFile::WriteGroup;
            if (mode & 0004) p |= QFile::ReadOther;
            if (mode & 0002) p |= QFile::WriteOther;
            QVERIFY(f.setPermissions(p));
        }
        const char *variable = kind == QLatin1String("token") ? "VERKO_SERVER_TOKEN_FILE" : "VERKO_DB_CREDENTIALS";
        // Both variables could supply the login or the token without the file, so they are removed
        // for this test and their values kept.
        const QByteArray keptUser = qgetenv("ISC_USER"), keptToken = qgetenv("VERKO_SERVER_TOKEN");
        qunsetenv("ISC_USER");
        qunsetenv("VERKO_SERVER_TOKEN");
        qputenv(variable, path.toUtf8());
        QString shown;
        try {
            if (kind == QLatin1String("token")) {
                // A connection of its own, on which setToken is never called, so it has to find
                // its token through the environment variable.
                RemoteConnection connection(QStringLiteral("SQLConnection1"));
                connection.setBaseUrl(server->tcpBaseUrl());
                RemoteProvider provider(QStringLiteral("DSpPesquisaIntegracao"), &connection);
                ResultTable rows;
                provider.open(QStringLiteral("SELECT 1 FROM RDB$DATABASE"), Params(), rows);
            } else {
                // A Firebird server that is not there: the login fails, and the message says why
                // the credentials were left out.
                LocalConnection connection(QStringLiteral("teste-credenciais"));
                // Port 1 on the local machine, where no Firebird server is expected, so the login
                // fails quickly and no real database is touched.
                connection.setDatabaseName(QStringLiteral("127.0.0.1/1:/nao/existe.fdb"));
                connection.database();
            }
        } catch (const DataError &e) {
            shown = QString::fromStdString(e.what());
        }
        // The environment is put back before the checks, because a failing check returns from the
        // function at once. Later rows of this test and the data module would then run with the
        // wrong variables.
        qunsetenv(variable);
        if (!keptUser.isEmpty())
            qputenv("ISC_USER", keptUser);
        if (!keptToken.isEmpty())
            qputenv("VERKO_SERVER_TOKEN", keptToken);
        // Path, reason and the word for "refused" must all be in the message. If nothing was
        // thrown, `shown` is empty and the check fails. The token itself may not be shown even
        // when its file is the subject.
        QVERIFY2(shown.contains(path) && shown.contains(why) && shown.contains(QLatin1String("recusado")), qPrintable(shown));
        QVERIFY(!shown.contains(server->token()));
    }
};

// Supplies main() and the application object. The class with Q_OBJECT is declared in a .cpp file,
// so the generated .moc has to be included after it or the program would not link.
QTEST_MAIN(TestIntegrationServer)
#include "tst_integrationserver.moc"
