// Lists of the integration server read as they arrive: the answer's reader on every way the bytes can be cut,
// and a dataset opened in the background against a real integration-server, compared with the whole answer.
#include "catalog/clientdataset.h"
#include "catalog/remoteprovider.h"
#include "testserver.h"
#include "testsupport.h"
#include <QElapsedTimer>
#include <QtTest>
#include <httplib.h>
#include <memory>
#include <thread>

namespace {
// Built with RemoteFailureText, so the refusal tests compare the complete message and not a part
// of it. The name DspX has to match the one readInPieces gives its reader.
const QString kUnreadable = RemoteFailureText(RemoteFailure::Unreadable, QStringLiteral("DspX"), QString(),
                                              QStringLiteral("DspX: the integration server sent an unreadable answer"));

// A good answer with what the server writes: escapes, accents as bytes and as \u, nulls, numbers of every form,
// a bigint as text, dates, a boolean, blanks between the tokens, and a key the reader does not know.
const QByteArray kGood = QByteArrayLiteral(
    "{ \"fields\" : [{\"name\":\"cod\",\"type\":\"char\",\"size\":6},{\"name\":\"DESCR\",\"type\":\"text\",\"size\":40},"
    "{\"name\":\"PRECO\",\"type\":\"numeric\",\"size\":8,\"scale\":2},{\"name\":\"N\",\"type\":\"integer\"},"
    "{\"name\":\"B\",\"type\":\"bigint\"},{\"name\":\"D\",\"type\":\"date\"},{\"name\":\"T\",\"type\":\"timestamp\"},"
    "{\"name\":\"X\",\"type\":\"double\"},{\"name\":\"OK\",\"type\":\"boolean\"}],\n"
    " \"extra\": {\"a\": [1, \"]\"]},\n"
    " \"rows\" : [\n"
    "  [\"A1\", \"IP\xC3\x8A \\\"aspas\\\" \\\\ barra\\n\\t\\u00ca\\ud83c\\udf32\", 12.5, -7, \"9007199254740993\", "
    "\"2024-02-29\", \"2024-02-29T13:45:10.123\", 1.5e3, true],\n"
    "  [\"B2\",null,null,0,null,null,null,-0.25,false] ,\n"
    "  []\n"
    " ]\n"
    "}\n");

struct Expected
{
    QVariantList first, second;
};

// The columns are counted from the fields, not from the row, so a row that arrived as [] still
// gives one null value per field.
QVariantList rowValues(const ResultTable &t, int row)
{
    QVariantList out;
    for (int c = 0; c < t.fields.size(); ++c)
        out << t.rows.value(row, c);
    return out;
}

// Feeds `answer` in pieces of `piece` bytes (0: whole); returns the error text, empty when read whole.
QString readInPieces(const QByteArray &answer, int piece, ResultTable &out)
{
    // Start from an empty table: fields already present in `out` would be taken as fixed ones, and
    // the answer's columns would be matched to them by name.
    out = ResultTable();
    try {
        RemoteAnswerReader reader(QStringLiteral("DspX"), out);
        // Complete rows gather here and go into the table after finish() has accepted the end, so
        // a refused answer leaves no rows in `out`.
        std::vector<QByteArray> rows;
        // An empty answer read whole makes the step 0, which is harmless because the loop below
        // then has no round to run. finish() alone has to refuse it.
        const int step = piece > 0 ? piece : int(answer.size());
        // The last piece is whatever remains: 10 bytes in pieces of 3 are fed as 3, 3, 3 and 1.
        for (int at = 0; at < answer.size(); at += step)
            reader.feed(answer.constData() + at, size_t(qMin(step, int(answer.size()) - at)), rows);
        // feed() cannot know whether more bytes will follow, so a missing end shows up here.
        // Without this call a cut answer would pass as a short list.
        reader.finish();
        for (QByteArray &r : rows)
            out.rows.append(std::move(r));
    } catch (const DataError &e) {
        return e.message();
    }
    return QString();
}

// Cells of every row, compared by type and value.
void compareTables(const ClientDataSet &a, const ClientDataSet &b)
{
    // The counts are compared before the loops because `b` is indexed with the limits of `a`. A
    // failing QCOMPARE leaves this helper and not the test that called it, which goes on with its
    // next statement.
    QCOMPARE(a.fieldCount(), b.fieldCount());
    for (int c = 0; c < a.fieldCount(); ++c) {
        QCOMPARE(a.fields()[c].name, b.fields()[c].name);
        QCOMPARE(int(a.fields()[c].type), int(b.fields()[c].type));
        QCOMPARE(a.fields()[c].size, b.fields()[c].size);
        QCOMPARE(a.fields()[c].scale, b.fields()[c].scale);
    }
    QCOMPARE(a.recordCount(), b.recordCount());
    for (int r = 0; r < a.recordCount(); ++r)
        for (int c = 0; c < a.fieldCount(); ++c) {
            const QVariant x = a.value(r, c), y = b.value(r, c);
            // QVariant's == is too lenient alone: an int 1 equals a double 1.0, and a null QString
            // equals an empty one. The type and the null flag are therefore compared separately.
            if (x != y || x.typeId() != y.typeId() || a.isNull(r, c) != b.isNull(r, c))
                QFAIL(qPrintable(QStringLiteral("row %1 column %2: %3 against %4").arg(r).arg(a.fields()[c].name, x.toString(), y.toString())));
        }
}

// Wide rows, each slowed down by a count in the engine: a few thousand of them take the server seconds,
// and leave it in pieces.
const QString kSlowWide = QStringLiteral(
    "SELECT P.B1_COD, P.B1_DESC, M.RDB$TYPE K, CAST(RPAD('x', 180, 'y') AS VARCHAR(180)) PAD, "
    "(SELECT COUNT(*) FROM RDB$TYPES A CROSS JOIN (SELECT FIRST 8 1 X FROM RDB$TYPES) B) N "
    "FROM SB1010 P CROSS JOIN (SELECT FIRST 25 RDB$TYPE FROM RDB$TYPES) M");
}

// One server and connection, made in initTestCase, serve the ordinary tests. Those that need a
// wrong token, a row limit or a malformed answer set up their own, so they leave the shared ones
// as they were.
class TestRemoteStream : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServer> server;
    // Members are destroyed in reverse order, so this has to stand before the providers, which are
    // built with a plain pointer to it, and after the server it talks to.
    std::unique_ptr<RemoteConnection> connection;
    std::unique_ptr<RemoteProvider> erp, integracao;


    // The rows a streamed open ends with, or the error it ends in (thrown at once or told later).
    QString streamedFailure(ClientDataSet &ds)
    {
        QString told;
        auto c = connect(&ds, &ClientDataSet::fetchFailed, this, [&](const QString &m) { told = m; });
        // Both calls stand inside FailureOf because an error may be thrown by the opening or come
        // while waiting. One that arrives as a signal lands in `told` instead.
        QString thrown = FailureOf([&] {
            ds.openInBackground();
            ds.waitForAll();
        });
        // The lambda writes to the local `told`, so it must be disconnected before this method
        // returns; a later failure of the same dataset would otherwise write to a dead variable.
        disconnect(c);
        return thrown.isEmpty() ? told : thrown;
    }

private slots:
    void initTestCase()
    {
        // The address and the token are read from the running server, so it has to be up first. A
        // failure here makes Qt Test skip all the tests of the class.
        server = std::make_unique<TestServer>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        connection = std::make_unique<RemoteConnection>(QStringLiteral("SQLConnection1"));
        connection->setBaseUrl(server->tcpBaseUrl());
        connection->setToken(server->token());
        erp = std::make_unique<RemoteProvider>(QStringLiteral("DspPesqProteus"), connection.get());
        integracao = std::make_unique<RemoteProvider>(QStringLiteral("DSpPesquisaIntegracao"), connection.get());
    }

    void readerTakesTheAnswerHoweverItIsCut()
    {
        // This reading is checked value by value against kGood and then serves as the reference
        // for the readings in pieces further down.
        ResultTable whole;
        QCOMPARE(readInPieces(kGood, 0, whole), QString());
        QCOMPARE(whole.fields.size(), 9);
        // The answer sends this name as "cod"; the reader gives field names in upper case.
        QCOMPARE(whole.fields[0].name, QStringLiteral("COD"));
        QCOMPARE(whole.rows.rowCount(), 3);
        const QVariantList first = rowValues(whole, 0);
        QCOMPARE(first[0].toString(), QStringLiteral("A1"));
        QCOMPARE(first[1].toString(), QStringLiteral("IPÊ \"aspas\" \\ barra\n\tÊ") + QString::fromUcs4(U"\U0001F332", 1));
        QCOMPARE(first[2].toDouble(), 12.5);
        QCOMPARE(first[3].toInt(), -7);
        // This is 2^53 + 1, which a double cannot hold: passing through one would give
        // 9007199254740992. That is why it travels as text.
        QCOMPARE(first[4].toLongLong(), Q_INT64_C(9007199254740993));
        QCOMPARE(first[5].toDate(), QDate(2024, 2, 29));
        QCOMPARE(first[6].toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10, 123)));
        QCOMPARE(first[7].toDouble(), 1500.0);
        QCOMPARE(first[8].toInt(), 1);
        // Row B2 sends null in these columns but a plain 0 in column 3, so the checks together
        // show that a zero is not mistaken for a null.
        for (int c : {1, 2, 4, 5, 6})
            QVERIFY(whole.rows.isNull(1, c));
        QVERIFY(!whole.rows.isNull(1, 3));
        QCOMPARE(whole.rows.integer(1, 3), 0);
        QCOMPARE(whole.rows.real(1, 7), -0.25);
        for (int c = 0; c < 9; ++c)
            QVERIFY(whole.rows.isNull(2, c)); // a row without cells is a row of nulls

        // Cut anywhere, even inside an escape or a multi-byte letter, it reads the same.
        for (int piece : {1, 2, 3, 7, 64}) {
            // A piece of 1 cuts between all neighbouring bytes, while the larger ones cut
            // elsewhere and bring several tokens in a single call.
            ResultTable t;
            QCOMPARE(readInPieces(kGood, piece, t), QString());
            QCOMPARE(t.rows.rowCount(), 3);
            for (int r = 0; r < 3; ++r)
                QCOMPARE(rowValues(t, r), rowValues(whole, r));
        }

        // Fixed fields: each column lands in the field of its name, the others stay null.
        ResultTable fixed;
        FieldDef preco;
        preco.name = QStringLiteral("PRECO");
        preco.type = FieldType::Double;
        FieldDef falta;
        falta.name = QStringLiteral("FALTA");
        falta.type = FieldType::String;
        falta.size = 5;
        // PRECO is the third column of the answer but the second field here, and FALTA is not in
        // the answer at all. Matching by position would put the text of "cod" into FALTA.
        fixed.fields << falta << preco;
        RemoteAnswerReader reader(QStringLiteral("DspX"), fixed);
        std::vector<QByteArray> rows;
        reader.feed(kGood.constData(), size_t(kGood.size()), rows);
        reader.finish();
        for (QByteArray &r : rows)
            fixed.rows.append(std::move(r));
        QCOMPARE(fixed.rows.rowCount(), 3);
        QVERIFY(fixed.rows.isNull(0, 0));
        QCOMPARE(fixed.rows.real(0, 1), 12.5);
    }

    void readerRefusesWhatIsNotAWholeAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // A sound beginning shared by many cases, so that their refusal comes from what follows it
        // and not from the fields.
        const QByteArray f = "{\"fields\":[{\"name\":\"A\",\"type\":\"text\"}],";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("<html>erro</html>");
        QTest::newRow("cut in a row") << f + "\"rows\":[[\"x\"],[\"y";
        QTest::newRow("cut after the rows") << f + "\"rows\":[[\"x\"]]";
        QTest::newRow("no rows") << QByteArray("{\"fields\":[{\"name\":\"A\",\"type\":\"text\"}]}");
        // The reader works as the bytes arrive, so it would meet these cells before it knows any
        // field to put them in.
        QTest::newRow("rows before the fields") << QByteArray("{\"rows\":[[\"x\"]],\"fields\":[{\"name\":\"A\",\"type\":\"text\"}]}");
        QTest::newRow("fields twice") << f + "\"fields\":[],\"rows\":[]}";
        QTest::newRow("bad escape") << f + "\"rows\":[[\"a\\qb\"]]}";
        QTest::newRow("short \\u") << f + "\"rows\":[[\"a\\u00\"]]}";
        QTest::newRow("raw line break in text") << f + "\"rows\":[[\"a\nb\"]]}";
        // C3 opens a two-byte letter, and the quote that follows cannot be its second byte.
        QTest::newRow("broken UTF-8") << f + "\"rows\":[[\"IP\xC3\"]]}";
        QTest::newRow("row not a list") << f + "\"rows\":[\"x\"]}";
        QTest::newRow("list in a cell") << f + "\"rows\":[[[1]]]}";
        // JSON allows no leading zero in a number, so 01 is refused and not read as 1.
        QTest::newRow("bad number") << f + "\"rows\":[[01]]}";
        QTest::newRow("bad word") << f + "\"rows\":[[nul]]}";
        QTest::newRow("missing comma") << f + "\"rows\":[[\"a\" \"b\"]]}";
        QTest::newRow("rows closed by a brace") << f + "\"rows\":[[\"a\"}}";
        QTest::newRow("text after the end") << f + "\"rows\":[]} x";
        QTest::newRow("two answers") << f + "\"rows\":[]}{}";
        QTest::newRow("trailing comma") << f + "\"rows\":[[\"a\"],]}";
    }

    void readerRefusesWhatIsNotAWholeAnswer()
    {
        QFETCH(QByteArray, answer);
        // The refusal and its wording must not depend on where the pieces end, so each answer is
        // read whole, byte by byte and in fives.
        for (int piece : {0, 1, 5}) {
            ResultTable t;
            QCOMPARE(readInPieces(answer, piece, t), kUnreadable);
        }
    }

    void everyCutOfAGoodAnswerIsRefused()
    {
        // Never a short list: whatever part of the answer arrived, it is not taken as the whole.
        for (int n = 0; n < kGood.size() - 1; ++n) {
            ResultTable t;
            const QString failure = readInPieces(kGood.left(n), 3, t);
            if (failure != kUnreadable)
                QFAIL(qPrintable(QStringLiteral("cut at %1: \"%2\"").arg(n).arg(failure)));
        }
    }

    void streamedValuesEqualTheWholeAnswer_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("sql");
        QTest::newRow("ERP products") << "DspPesqProteus"
                                      << "SELECT P.*, (SELECT G.BM_DESC FROM SBM010 G WHERE G.BM_GRUPO=P.B1_GRUPO) GRUPO FROM SB1010 P "
                                         "ORDER BY P.B1_DESC";
        // RDB$DATABASE holds a single row, so this gives one row of constants. The bigint is again
        // 2^53 + 1, and the two nulls have different types because compareTables also looks at the
        // field types.
        QTest::newRow("every type") << "DSpPesquisaIntegracao"
                                    << "SELECT CAST('2024-02-29' AS DATE) D, CAST('2024-02-29 13:45:10.123' AS TIMESTAMP) TS, "
                                       "CAST('23:59:58' AS TIME) HR, CAST(9007199254740993 AS BIGINT) BI, "
                                       "CAST(-1234.5678 AS NUMERIC(15,4)) NU, CAST(0.1 AS DOUBLE PRECISION) DP, "
                                       "CAST(2.5 AS FLOAT) FL, CAST(42 AS SMALLINT) SI, TRUE BO, "
                                       "CAST('IPÊ \"aspas\" '' \\ fim' AS VARCHAR(40)) TX, CAST('ab' AS CHAR(5)) CH, "
                                       "CAST(NULL AS VARCHAR(3)) NL, CAST(NULL AS INTEGER) NI, "
                                       "CAST('texto longo de blob: ÇÃO' AS BLOB SUB_TYPE TEXT) BT "
                                       "FROM RDB$DATABASE";
        // With no rows, the fields must still arrive and be the same on both sides.
        QTest::newRow("nothing found") << "DspPesqProteus" << "SELECT B1_COD FROM SB1010 WHERE B1_COD = 'NAO HA'";
        // The statement runs twice, once for each dataset, and the rows are compared by position,
        // hence the ORDER BY.
        QTest::newRow("several pieces") << "DspPesqProteus"
                                        << "SELECT P.B1_COD, P.B1_DESC, P.B1_PRV1, M.RDB$TYPE FROM SB1010 P "
                                           "CROSS JOIN (SELECT FIRST 60 RDB$TYPE FROM RDB$TYPES) M ORDER BY 1, 4";
    }

    void streamedValuesEqualTheWholeAnswer()
    {
        QFETCH(QString, provider);
        QFETCH(QString, sql);
        RemoteProvider p(provider, connection.get());
        // Declared after `p`, so that the datasets are destroyed before the provider they point
        // to.
        ClientDataSet whole(QStringLiteral("whole")), streamed(QStringLiteral("streamed"));
        for (ClientDataSet *ds : {&whole, &streamed}) {
            ds->setProvider(&p);
            ds->setCommandText(sql);
        }
        whole.open();
        streamed.openInBackground();
        // The rows are complete only after this wait; comparing earlier would find fewer of them
        // than in `whole`.
        streamed.waitForAll();
        QVERIFY(!streamed.fetching());
        compareTables(whole, streamed);
        if (provider == QLatin1String("DspPesqProteus") && sql.contains(QLatin1String("P.*")))
            QVERIFY(streamed.locate(QStringLiteral("B1_DESC"), QStringLiteral("PRANCHA BRUTA IPÊ")));
    }

    void firstRowsShowBeforeTheEnd()
    {
        ClientDataSet ds(QStringLiteral("lista"));
        ds.setProvider(erp.get());
        ds.setCommandText(kSlowWide);
        int batches = 0, firstBatch = -1;
        bool fetchingAtFirst = false;
        // Connected before the opening so that the first batch cannot be missed. Both ends of the
        // range count: rows 0 to 99 make a batch of 100.
        connect(&ds, &ClientDataSet::rowsAppended, this, [&](int first, int last) {
            if (batches++ == 0) {
                firstBatch = last - first + 1;
                // Noted inside the signal, because the fetch could already be over by the time the
                // waiting loop below looks.
                fetchingAtFirst = ds.fetching();
            }
        });
        bool finished = false;
        connect(&ds, &ClientDataSet::fetchFinished, this, [&] { finished = true; });
        QElapsedTimer t;
        t.start();
        ds.openInBackground();
        QVERIFY(ds.active());
        // Waiting this way keeps the event loop running, so the batches can be delivered
        // meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(batches > 0, 60000);
        QVERIFY(fetchingAtFirst);
        QVERIFY(firstBatch > 0 && firstBatch < 5000);
        // The user can look at the rows meanwhile.
        QVERIFY(ds.recordCount() > 0);
        // Appending rows must not move the current record away from the first one.
        QCOMPARE(ds.recNo(), 0);
        QVERIFY(!ds.text(0, 0).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(finished, 120000);
        QVERIFY(!ds.fetching());
        QVERIFY(batches > 1);
        ClientDataSet whole(QStringLiteral("inteira"));
        whole.setProvider(erp.get());
        whole.setCommandText(kSlowWide);
        whole.open();
        // Just the counts are compared, as kSlowWide asks for no order.
        QCOMPARE(ds.recordCount(), whole.recordCount());
    }

    void cancelStopsAtOnceAndTheNextSearchWorks()
    {
        ClientDataSet ds(QStringLiteral("lista"));
        ds.setProvider(erp.get());
        bool failed = false;
        connect(&ds, &ClientDataSet::fetchFailed, this, [&] { failed = true; });
        // The first round closes a list that already shows rows; the second closes right after the
        // opening, without waiting for any.
        for (bool afterFirstRows : {true, false}) {
            ds.setCommandText(kSlowWide);
            ds.openInBackground();
            if (afterFirstRows)
                QTRY_VERIFY_WITH_TIMEOUT(ds.recordCount() > 0, 60000);
            // If the fetch were already over, the close below would stop nothing and the timing
            // would prove nothing. This relies on kSlowWide being slow.
            QVERIFY(ds.fetching());
            QElapsedTimer t;
            t.start();
            ds.close();
            QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
            QVERIFY(!ds.fetching());
            QVERIFY(!ds.active());
            QCOMPARE(ds.recordCount(), 0);

            // A new search on the same dataset, at once.
            ds.setCommandText(QStringLiteral("SELECT B1_COD, B1_DESC FROM SB1010 WHERE B1_COD = :COD"));
            ds.setParam(QStringLiteral("COD"), QStringLiteral("MD00001"));
            ds.openInBackground();
            ds.waitForAll();
            // Exactly one row also shows that nothing from the stopped fetch slipped into the new
            // list.
            QCOMPARE(ds.recordCount(), 1);
            QCOMPARE(ds.fieldByName(QStringLiteral("B1_DESC")).asString(), QStringLiteral("PRANCHA BRUTA IPÊ"));
            ds.close();
        }
        // Runs the event loop for a moment, so that a failure signal still queued is delivered
        // before the flag is checked.
        QTest::qWait(100);
        QVERIFY(!failed); // what was stopped is not told as a failure
        // The server is not left holding the stopped answers.
        QCOMPARE(server->open(QStringLiteral("DspPesqProteus"), QStringLiteral("SELECT COUNT(*) FROM SB1010")).status, 200);
    }

    void errorsReadAsTheWholeAnswerReadsThem_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("says");
        // An empty token stands for the server's own. `says` is a piece of the message that shows
        // the open failed for the intended reason; without it, two equal but unrelated errors
        // would pass.
        QTest::newRow("bad statement") << "DspPesqProteus" << "SELECT NADA FROM SB1010" << QString() << "avise o suporte";
        QTest::newRow("unknown provider") << "DspNaoExiste" << "SELECT 1 FROM RDB$DATABASE" << QString() << "não oferece o serviço";
        QTest::newRow("wrong token") << "DspPesqProteus" << "SELECT 1 FROM RDB$DATABASE" << "errado" << "token de acesso";
    }

    void errorsReadAsTheWholeAnswerReadsThem()
    {
        QFETCH(QString, provider);
        QFETCH(QString, sql);
        QFETCH(QString, token);
        QFETCH(QString, says);
        RemoteConnection c(QStringLiteral("SQLConnection1"));
        c.setBaseUrl(server->tcpBaseUrl());
        c.setToken(token.isEmpty() ? server->token() : token);
        RemoteProvider p(provider, &c);
        ClientDataSet whole(QStringLiteral("whole")), streamed(QStringLiteral("streamed"));
        for (ClientDataSet *ds : {&whole, &streamed}) {
            ds->setProvider(&p);
            ds->setCommandText(sql);
        }
        // The whole read sets the wording, and the streamed one has to end in exactly the same
        // text.
        const QString expected = FailureOf([&] { whole.open(); });
        QVERIFY2(expected.contains(says), qPrintable(expected));
        QCOMPARE(streamedFailure(streamed), expected);
        QVERIFY(!streamed.active());
    }

    void anAnswerCutShortIsAnErrorNotAShortList()
    {
        // The row limit is passed after the first pieces have left: the server can only cut the answer.
        TestServer::Options o;
        // The statement below gives up to 20 rows per product, so it takes more than 125 products
        // to pass 2500 rows. PAD alone adds 300 characters to a row, some 750,000 by the limit, so
        // pieces leave well before it.
        o.maxRows = 2500;
        TestServer limited(o);
        QVERIFY2(limited.isRunning(), qPrintable(limited.errorString()));
        RemoteConnection c(QStringLiteral("SQLConnection1"));
        c.setBaseUrl(limited.tcpBaseUrl());
        c.setToken(limited.token());
        RemoteProvider p(QStringLiteral("DspPesqProteus"), &c);
        const QString sql = QStringLiteral("SELECT P.B1_COD, P.B1_DESC, CAST(RPAD('x', 300, 'y') AS VARCHAR(300)) PAD "
                                           "FROM SB1010 P CROSS JOIN (SELECT FIRST 20 RDB$TYPE FROM RDB$TYPES) M");
        ClientDataSet whole(QStringLiteral("whole")), streamed(QStringLiteral("streamed"));
        for (ClientDataSet *ds : {&whole, &streamed}) {
            ds->setProvider(&p);
            ds->setCommandText(sql);
        }
        const QString expected = FailureOf([&] { whole.open(); });
        QVERIFY2(!expected.isEmpty(), "the whole answer was taken");
        int most = 0;
        // The highest count is kept here because the rows themselves are gone once the failure is
        // told. `last` counts from 0, hence the + 1.
        connect(&streamed, &ClientDataSet::rowsAppended, this, [&](int, int last) { most = last + 1; });
        QCOMPARE(streamedFailure(streamed), expected);
        QVERIFY(most > 0);     // rows had been shown...
        QVERIFY(!streamed.active()); // ...and are gone with the failure
        QCOMPARE(streamed.recordCount(), 0);

        // Gone server: the same words as a whole answer.
        limited.stop();
        // Closed before each of the two opens, so that both meet the stopped server from the same
        // state.
        c.close();
        const QString down = FailureOf([&] { whole.open(); });
        QVERIFY2(down.startsWith(QStringLiteral("Não foi possível falar com o servidor de integração")), qPrintable(down));
        c.close();
        QCOMPARE(streamedFailure(streamed), down);
    }

    // Answers our server never sends, from a bare HTTP server: the streamed reader says what a whole read says.
    void malformedAnswersSayWhatTheWholeReadSays_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chunked");
        // The HTTP message is complete here and in the chunked case below, so the cut can be
        // noticed only by reading the JSON.
        QTest::newRow("cut JSON, whole HTTP") << 200 << QByteArray("{\"fields\":[{\"name\":\"A\",\"type\":\"text\"}],\"rows\":[[\"x\"],[\"y") << false;
        QTest::newRow("cut JSON, chunked") << 200 << QByteArray("{\"fields\":[{\"name\":\"A\",\"type\":\"text\"}],\"rows\":[[\"x\"") << true;
        QTest::newRow("missing comma") << 200 << QByteArray("{\"fields\":[{\"name\":\"A\",\"type\":\"text\"}],\"rows\":[[\"x\"] [\"y\"]]}") << true;
        QTest::newRow("error as text") << 500 << QByteArray("Internal Server Error") << false;
        QTest::newRow("error as JSON") << 503 << QByteArray("{\"error\":\"provider DspX: database unavailable\"}") << false;
        QTest::newRow("conflict") << 409 << QByteArray("{\"error\":\"conflict\"}") << false;
    }

    void malformedAnswersSayWhatTheWholeReadSays()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, chunked);
        httplib::Server bare;
        // The handler runs on the server's threads and refers to this method's locals, which
        // therefore have to live until serving.join().
        bare.Post(R"(/x/providers/DspX/open)", [&](const httplib::Request &, httplib::Response &res) {
            res.status = status;
            const std::string text(body.constData(), size_t(body.size()));
            if (!chunked) {
                res.set_content(text, "application/json");
                return;
            }
            // `text` is captured by copy because httplib calls this provider after the handler has
            // returned and its locals are gone.
            res.set_chunked_content_provider("application/json", [text](size_t, httplib::DataSink &sink) {
                // In two pieces, the second after a pause, as a slow server sends them.
                const size_t half = text.size() / 2;
                sink.write(text.data(), half);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                sink.write(text.data() + half, text.size() - half);
                // Ends the chunked body properly; without it the client would keep waiting for
                // more.
                sink.done();
                return true;
            });
        });
        // Binding before the thread starts gives the free port at once, and the base URL needs it.
        const int port = bare.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { bare.listen_after_bind(); });
        // The client must not call, nor stop() be reached, before the server is listening.
        while (!bare.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        RemoteConnection c(QStringLiteral("SQLConnection1"));
        c.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
        c.setToken(QStringLiteral("t"));
        RemoteProvider p(QStringLiteral("DspX"), &c);
        QString expected, got;
        bool left = true;
        {
            // The inner block destroys the datasets before the connection and the server are shut
            // down, so the results are copied out to the variables above.
            ClientDataSet whole(QStringLiteral("whole")), streamed(QStringLiteral("streamed"));
            for (ClientDataSet *ds : {&whole, &streamed}) {
                ds->setProvider(&p);
                ds->setCommandText(QStringLiteral("SELECT A FROM T"));
            }
            expected = FailureOf([&] { whole.open(); });
            got = streamedFailure(streamed);
            left = streamed.active();
        }
        // Kept-alive connections would hold the bare server's stop.
        c.close();
        bare.stop();
        serving.join();
        // The checks wait until the thread is joined: a failing one returns from the method, and
        // destroying a std::thread that can still be joined ends the whole program.
        QVERIFY2(!expected.isEmpty(), qPrintable(body));
        QCOMPARE(got, expected);
        QVERIFY(!left);
    }
};

QTEST_GUILESS_MAIN(TestRemoteStream)
#include "tst_remotestream.moc"
