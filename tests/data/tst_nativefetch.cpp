// Lists read through Firebird's own interface give what the Qt driver gives: the same fields,
// types, trimmed CHAR, nulls, bound parameters and UTF-8 text; and a fetch can hand over its
// rows while it runs and stop when told.
#include "catalog/backgroundfetch.h"
#include "catalog/produtosfields.h"
#include "catalog/udm.h"
#include "testsupport.h"
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <future>
#include <thread>

namespace {
// Sends the same queries to one database file through a connection that fetches natively and one
// that has this switched off, and compares fields, nulls, values and error texts. The file is
// built once: TIPOS has three rows over many column types, and MUITAS has 5000 numbered rows for
// streaming and slow queries. The tests share it, so a test that writes must undo its rows,
// because others count them. Further tests drive NativeAttachment and BackgroundReader directly,
// to check batches, the ways a fetch can be stopped, and that a cancelled job wakes the thread
// waiting on it.
const QString kTypes = QStringLiteral(
    "CREATE TABLE TIPOS (ID INTEGER NOT NULL PRIMARY KEY, I INTEGER, S SMALLINT, B BIGINT, N NUMERIC(15,2), "
    "N4 NUMERIC(9,4), F FLOAT, D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, C CHAR(5), V VARCHAR(40), "
    "BL BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE 0, BO BOOLEAN)");

// Both paths on one database file: the native one and the Qt driver's.
struct TwoPaths
{
    explicit TwoPaths(const QString &file)
    {
        native.setDatabaseName(file);
        qt.setDatabaseName(file);
        // The only difference between the two connections. The native one keeps its default, and
        // sameResultBothWays checks that it really attached that way.
        qt.setNativeFetch(false);
    }
    // The connections stand before the providers, which hold their addresses, so the providers are
    // destroyed first.
    LocalConnection native{QStringLiteral("native")};
    LocalConnection qt{QStringLiteral("qt")};
    LocalProvider nativeProvider{QStringLiteral("n"), &native};
    LocalProvider qtProvider{QStringLiteral("q"), &qt};
};

// A list source whose reader holds the worker until it is told to stop: the worker stays busy
// with one list while the next one waits its turn.
struct HeldReader : ListReader
{
    explicit HeldReader(std::shared_ptr<std::promise<void>> started) : m_started(std::move(started)) {}
    NativeAttachment::Result read(FetchJob &, ResultTable &, const Sink &) override
    {
        // A promise can be set only once, and every reader of one HeldSource shares it: a second
        // read() would throw. The test must therefore cancel its second job before the worker
        // takes it.
        m_started->set_value();
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate covers wake-ups without cause, and also a cancel that came before the wait
        // began: m_stop is then already true and the thread does not sleep.
        m_wake.wait(g, [&] { return m_stop; });
        return NativeAttachment::Result::Cancelled;
    }
    void cancelRunning() override
    {
        {
            // The flag is set under the lock so that it cannot change between the reader's look at
            // the predicate and its falling asleep, which would lose the notification.
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
    }
    std::shared_ptr<std::promise<void>> m_started;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};
struct HeldSource : ListSource
{
    std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
    // Each call makes a new reader, but all of them signal the one promise of the source. The
    // method is const, yet the promise behind the shared pointer can still be set.
    void prepare(std::unique_ptr<ListReader> &reader) const override { reader = std::make_unique<HeldReader>(started); }
};

// Writes three rows: one with ordinary values, one with everything but the ID null, and one with
// zeros, empty texts and early dates. BO ends as true in row 1, null in row 2 and false in row 3.
void fillTypes(LocalProvider &p)
{
    p.execute(kTypes, {});
    Params row;
    // The values follow the order of the table's columns. Past the end of the list value(i) gives
    // an invalid QVariant, which is bound as null, so ins({2}) fills the ID and leaves the other
    // fourteen parameters null.
    const auto ins = [&](const QVariantList &v) {
        Params ps;
        const QStringList names{"ID", "I", "S", "B", "N", "N4", "F", "D", "DT", "TM", "TS", "C", "V", "BL", "BB"};
        for (int i = 0; i < names.size(); ++i)
            ps.set(names[i], v.value(i));
        p.execute(QStringLiteral("INSERT INTO TIPOS VALUES (:ID, :I, :S, :B, :N, :N4, :F, :D, :DT, :TM, :TS, :C, :V, "
                                 ":BL, :BB, NULL)"),
                  ps);
    };
    // 1.5 and 2.25 are exact in binary, so FLOAT and DOUBLE lose nothing. The blob is given its
    // length of 3 because its first byte is zero, where a plain C string would end.
    ins({1, 7, -3, Q_INT64_C(9000000000), 12.5, -0.1234, 1.5, 2.25, QDate(2024, 2, 29), QTime(13, 45, 7, 120),
         QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58, 500)), QStringLiteral("Ê"), QStringLiteral("TÁBUA DE IPÊ"),
         QStringLiteral("texto longo com acentuação ção"), QByteArray("\x00\x01\xff", 3)});
    ins({2}); // every other column null
    // 17 November 1858 is day zero of Firebird's date count, so a reader that takes a stored zero
    // for null would show up here. The empty texts do the same for empty against null.
    ins({3, 0, 0, 0, -7.01, 0, 0, 0, QDate(1858, 11, 17), QTime(0, 0), QDateTime(QDate(2000, 1, 1), QTime(0, 0)),
         QStringLiteral("A"), QString(""), QString(""), QByteArray("")});
    // The Qt driver binds no BOOLEAN parameter: literals.
    p.execute(QStringLiteral("UPDATE TIPOS SET BO = (ID = 1) WHERE ID <> 2"), {});
}

// Expects the native table first and the Qt driver's second. Sizes are compared before the cells,
// so the loops never index past the end of the second table.
void compareTables(const ResultTable &a, const ResultTable &b)
{
    QCOMPARE(a.fields.size(), b.fields.size());
    for (int c = 0; c < a.fields.size(); ++c) {
        const FieldDef &x = a.fields[c], &y = b.fields[c];
        // (A text blob's "scale" from the Qt driver is its character set: not compared.)
        const bool sameScale = x.type == FieldType::Blob || x.scale == y.scale;
        QVERIFY2(x.name == y.name && x.type == y.type && x.size == y.size && sameScale,
                 qPrintable(QStringLiteral("%1 %2 %3 %4 against %5 %6 %7 %8")
                                .arg(x.name, fieldTypeName(x.type)).arg(x.size).arg(x.scale)
                                .arg(y.name, fieldTypeName(y.type)).arg(y.size).arg(y.scale)));
    }
    QCOMPARE(a.rows.rowCount(), b.rows.rowCount());
    for (int r = 0; r < a.rows.rowCount(); ++r)
        for (int c = 0; c < a.fields.size(); ++c) {
            // The null flags are compared before the values, so a null against an empty text or a
            // zero is reported even if the two values compare equal.
            QVERIFY2(a.rows.isNull(r, c) == b.rows.isNull(r, c), qPrintable(a.fields[c].name));
            QVERIFY2(a.rows.value(r, c) == b.rows.value(r, c),
                     qPrintable(QStringLiteral("row %1 %2: %3 against %4")
                                    .arg(r)
                                    .arg(a.fields[c].name, a.rows.text(r, c), b.rows.text(r, c))));
        }
}
}

class TestNativeFetch : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_file;

private slots:
    // An error in the setup is turned into a failure with the database's message. Qt Test runs no
    // test function after initTestCase has failed, so none meets a half-built file.
    void initTestCase()
    {
        try {
            setUp();
        } catch (const DataError &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

private:
    void setUp()
    {
        m_file = TestDb::freshCatalogue(m_dir.path(), true);
        LocalConnection setup(QStringLiteral("setup"));
        setup.setDatabaseName(m_file);
        LocalProvider p(QStringLiteral("p"), &setup);
        fillTypes(p);
        // A longer list for the streaming cases.
        p.execute(QStringLiteral("CREATE TABLE MUITAS (ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(20))"), {});
        // D counts the digits 0 to 9, and K joins four of them into a number and adds one, which
        // gives 1 to 10000. The digits 4, 9, 9, 9 make 4999 + 1 = 5000, the last number kept by
        // the WHERE.
        p.execute(QStringLiteral("INSERT INTO MUITAS (ID, T) WITH RECURSIVE D (N) AS (SELECT 0 FROM RDB$DATABASE "
                                 "UNION ALL SELECT N + 1 FROM D WHERE N < 9), K (N) AS (SELECT A.N * 1000 + B.N * 100 + "
                                 "C.N * 10 + E.N + 1 FROM D A, D B, D C, D E) SELECT N, 'linha ' || N FROM K WHERE N <= 5000"),
                  {});
    }

private slots:
    // The last column is the number of rows expected, or -1 when both ways must fail with the same
    // message.
    void sameResultBothWays_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<int>("rows");
        const QString all = QStringLiteral("SELECT * FROM TIPOS ");
        QTest::newRow("every type, nulls") << all + "ORDER BY ID" << QVariantMap{} << 3;
        QTest::newRow("accented pattern") << all + "WHERE V LIKE :P" << QVariantMap{{"P", "%IPÊ%"}} << 1;
        // The pattern is upper-cased by Qt and the column by the server, so both must turn á into
        // Á for the row to match.
        QTest::newRow("lower-case accent upper-cased") << all + "WHERE UPPER(V) LIKE :P"
                                                       << QVariantMap{{"P", QStringLiteral("%tábua%").toUpper()}} << 1;
        QTest::newRow("integer") << all + "WHERE I = :I" << QVariantMap{{"I", 7}} << 1;
        QTest::newRow("integer given as text") << all + "WHERE I = :I" << QVariantMap{{"I", "7"}} << 1;
        QTest::newRow("numeric") << all + "WHERE N = :N" << QVariantMap{{"N", 12.5}} << 1;
        QTest::newRow("numeric as text") << all + "WHERE N = :N" << QVariantMap{{"N", "-7.01"}} << 1;
        QTest::newRow("date") << all + "WHERE DT = :D" << QVariantMap{{"D", QDate(2024, 2, 29)}} << 1;
        // Row 1 is at 23:59:58.5 on that day and row 3 at midnight after it, so both pass; the
        // null of row 2 does not.
        QTest::newRow("timestamp") << all + "WHERE TS > :T"
                                   << QVariantMap{{"T", QDateTime(QDate(1999, 12, 31), QTime(23, 0))}} << 2;
        // The stored A is padded with blanks to five characters, yet it must equal the unpadded
        // parameter.
        QTest::newRow("char compared") << all + "WHERE C = :C" << QVariantMap{{"C", "A"}} << 1;
        QTest::newRow("boolean") << all + "WHERE BO" << QVariantMap{} << 1;
        QTest::newRow("unbound is null") << all + "WHERE I = :I" << QVariantMap{} << 0;
        // The text is far longer than the five characters of C. Neither way may cut it and report
        // no match: both must raise an error.
        QTest::newRow("text too long for the parameter")
            << QStringLiteral("SELECT ID FROM TIPOS WHERE C = :C") << QVariantMap{{"C", "AAAAAAAAAAAAAAAAAAAAAAAAA"}} << -1;
        QTest::newRow("expressions and casts")
            << QStringLiteral("SELECT ID, CAST(N AS NUMERIC(18,4)) N18, CAST(I AS VARCHAR(10)) || C X, "
                              "CAST('B  ' AS CHAR(3)) CH, TRIM(V) T, N * 2 DOBRO, CAST(NULL AS INTEGER) NADA "
                              "FROM TIPOS ORDER BY ID")
            << QVariantMap{} << 3;
        // The colon inside the quotes is plain text, so only :ID may be taken as a parameter.
        QTest::newRow("quoted marker is text") << QStringLiteral("SELECT ':X' Q, ID FROM TIPOS WHERE ID = :ID")
                                               << QVariantMap{{"ID", 1}} << 1;
        QTest::newRow("trailing semicolon") << QStringLiteral("SELECT ID FROM TIPOS;") << QVariantMap{} << 3;
    }

    void sameResultBothWays()
    {
        QFETCH(QString, sql);
        QFETCH(QVariantMap, params);
        QFETCH(int, rows);
        TwoPaths paths(m_file);
        Params ps;
        for (auto it = params.begin(); it != params.end(); ++it)
            ps.set(it.key(), it.value());
        ResultTable n, q;
        QString nativeError, qtError;
        try {
            paths.nativeProvider.open(sql, ps, n);
        } catch (const DataError &e) {
            nativeError = e.message();
        }
        QVERIFY(paths.native.native().attached()); // it did go the native way
        try {
            paths.qtProvider.open(sql, ps, q);
        } catch (const DataError &e) {
            qtError = e.message();
        }
        // The messages are compared first, so a failure on one side only shows its text rather
        // than a puzzling difference in row counts.
        QCOMPARE(nativeError, qtError);
        // A failed open counts as -1, which keeps it apart from a query that ran and found nothing
        // (0).
        QCOMPARE(nativeError.isEmpty() ? n.rows.rowCount() : -1, rows);
        compareTables(n, q);
    }

    // Agreement between the two ways would not notice a mistake they share, so here the native
    // values are checked against what fillTypes wrote.
    void valuesAsWritten()
    {
        TwoPaths paths(m_file);
        ClientDataSet ds(QStringLiteral("ds"));
        ds.setProvider(&paths.nativeProvider);
        ds.setCommandText(QStringLiteral("SELECT * FROM TIPOS WHERE ID = :ID"));
        ds.setParam(QStringLiteral("ID"), 1);
        ds.open();
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.fieldByName("V").asString(), QStringLiteral("TÁBUA DE IPÊ"));
        QCOMPARE(ds.fieldByName("C").asString(), QStringLiteral("Ê")); // CHAR(5) of UTF-8: padded to 20 bytes, trimmed
        QCOMPARE(ds.fieldByName("BL").asString(), QStringLiteral("texto longo com acentuação ção"));
        QCOMPARE(ds.fieldByName("BB").value().toByteArray(), QByteArray("\x00\x01\xff", 3));
        QCOMPARE(ds.fieldByName("B").asLargeInt(), Q_INT64_C(9000000000));
        QCOMPARE(ds.fieldByName("N4").asFloat(), -0.1234);
        QCOMPARE(ds.fieldByName("DT").asDate(), QDate(2024, 2, 29));
        QCOMPARE(ds.fieldByName("TM").value().toTime(), QTime(13, 45, 7, 120));
        QCOMPARE(ds.fieldByName("TS").value().toDateTime(), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58, 500)));
        QCOMPARE(ds.fieldByName("BO").value().toBool(), true);
        // The dataset is closed before each new parameter or command, so every open() runs the
        // query again.
        ds.close();
        ds.setParam(QStringLiteral("ID"), 2);
        ds.open();
        // Starts at column 1 because the ID in column 0 is the one value this row has.
        for (int c = 1; c < ds.fieldCount(); ++c)
            QVERIFY2(ds.field(c).isNull(), qPrintable(ds.fields()[c].name));
        ds.close();
        // A null parameter is null in every place it stands (the Qt driver leaves "? IS NULL" false).
        ds.setCommandText(QStringLiteral("SELECT ID FROM TIPOS WHERE I = :I OR :I IS NULL"));
        // The one name stands in two places of the statement and must be null in both. I = null is
        // true for no row, but :I IS NULL is true for every row, hence three.
        ds.setParam(QStringLiteral("I"), QVariant());
        ds.open();
        QCOMPARE(ds.recordCount(), 3);
        ds.close();
        ds.setCommandText(QStringLiteral("SELECT * FROM TIPOS WHERE ID = :ID"));
        ds.setParam(QStringLiteral("ID"), 3);
        ds.open();
        QVERIFY(!ds.fieldByName("V").isNull()); // empty text is not null
        QCOMPARE(ds.fieldByName("V").asString(), QString());
        QCOMPARE(ds.fieldByName("DT").asDate(), QDate(1858, 11, 17));
    }

    void productListWithFixedFieldsBothWays()
    {
        TwoPaths paths(m_file);
        ClientDataSet n(QStringLiteral("n")), q(QStringLiteral("q"));
        n.setFieldDefs(PesqProdFieldDefs());
        q.setFieldDefs(PesqProdFieldDefs());
        n.setProvider(&paths.nativeProvider);
        q.setProvider(&paths.qtProvider);
        // The company code is given as text on purpose to both datasets, and both take the same
        // field definitions, so only the way of reading differs.
        for (ClientDataSet *ds : {&n, &q}) {
            ds->setCommandText(TDm::PesqProdSql + QStringLiteral(" WHERE P.CODEMPRESA=:CODEMPRESA ORDER BY P.DESCRICAO"));
            ds->setParam(QStringLiteral("CODEMPRESA"), QStringLiteral("1"));
            ds->open();
        }
        // Without a fair number of products the comparison below would pass while checking next to
        // nothing.
        QVERIFY(n.recordCount() > 10);
        QCOMPARE(n.recordCount(), q.recordCount());
        for (int r = 0; r < n.recordCount(); ++r)
            for (int c = 0; c < n.fieldCount(); ++c)
                QVERIFY2(n.value(r, c) == q.value(r, c),
                         qPrintable(QStringLiteral("%1: %2 against %3").arg(n.fields()[c].name, n.text(r, c), q.text(r, c))));
    }

    // The inserted row is not committed when it is read, so the read has to go through the
    // transaction that wrote it; another transaction could not see it. After the rollback the same
    // query must find nothing, which also leaves MUITAS as it was.
    void readInsideATransactionSeesItsOwnWrites()
    {
        TwoPaths paths(m_file);
        paths.native.startTransaction();
        paths.nativeProvider.execute(QStringLiteral("INSERT INTO MUITAS VALUES (90001, 'não gravada')"), {});
        ResultTable t;
        paths.nativeProvider.open(QStringLiteral("SELECT T FROM MUITAS WHERE ID = 90001"), {}, t);
        QCOMPARE(t.rows.rowCount(), 1);
        QCOMPARE(t.rows.text(0, 0), QStringLiteral("não gravada"));
        paths.native.rollback();
        paths.nativeProvider.open(QStringLiteral("SELECT T FROM MUITAS WHERE ID = 90001"), {}, t);
        QCOMPARE(t.rows.rowCount(), 0);
    }

    void committedWritesAreSeenAtTheNextRead()
    {
        TwoPaths paths(m_file);
        ResultTable t;
        paths.nativeProvider.open(QStringLiteral("SELECT COUNT(*) FROM MUITAS"), {}, t);
        // The count is taken here rather than assumed, so the test holds whatever the table
        // contains at this point.
        const qint64 before = t.rows.integer(0, 0);
        paths.nativeProvider.execute(QStringLiteral("INSERT INTO MUITAS VALUES (90002, 'x')"), {});
        paths.nativeProvider.open(QStringLiteral("SELECT COUNT(*) FROM MUITAS"), {}, t);
        QCOMPARE(t.rows.integer(0, 0), before + 1);
        // Takes the row out again, because a later test expects exactly 5000 rows.
        paths.nativeProvider.execute(QStringLiteral("DELETE FROM MUITAS WHERE ID = 90002"), {});
    }

    void errorsCarryTheDatabaseTextAndTheAttachmentGoesOn()
    {
        TwoPaths paths(m_file);
        ResultTable t;
        try {
            paths.nativeProvider.open(QStringLiteral("SELECT NOPE FROM TIPOS"), {}, t);
            QFAIL("no error");
        } catch (const DataError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("NOPE")), qPrintable(e.message()));
        }
        // The same provider must work straight after the failed query, so an error may not leave
        // its attachment unusable.
        paths.nativeProvider.open(QStringLiteral("SELECT ID FROM TIPOS"), {}, t);
        QCOMPARE(t.rows.rowCount(), 3);

        LocalConnection missing(QStringLiteral("missing"));
        missing.setDatabaseName(m_dir.path() + QStringLiteral("/nao-existe.fdb"));
        LocalProvider mp(QStringLiteral("m"), &missing);
        // Opening a file that does not exist must also surface as a DataError, not as an empty
        // result.
        QVERIFY_THROWS_EXCEPTION(DataError, mp.open(QStringLiteral("SELECT 1 FROM RDB$DATABASE"), {}, t));
    }

    void rowsArriveInBatchesAndAFetchStops()
    {
        LocalConnection conn(QStringLiteral("stream"));
        conn.setDatabaseName(m_file);
        // This attachment belongs to the test; conn only passes its settings on through
        // configure().
        NativeAttachment worker;
        conn.configure(worker);
        std::atomic<bool> stop{false};
        QList<int> sizes;
        int last = 0;
        bool ordered = true;
        ResultTable t;
        NativeAttachment::Options o;
        // A small first batch lets a list show its first rows early. With these sizes 5000 rows
        // split into 40, four times 1000, and a rest of 960; the checks below look at the first
        // two sizes and the last ID.
        o.firstBatch = 40;
        o.batch = 1000;
        o.sink = [&](std::vector<QByteArray> &rows) {
            sizes << int(rows.size());
            for (const QByteArray &r : rows) {
                // The sink gets raw records, which a one-row store decodes with the fields of t.
                // Those fields must therefore be filled in before the first batch is handed over.
                RowStore probe(t.fields);
                probe.append(r);
                // Each ID must be exactly one above the last, which catches rows that are missing,
                // repeated or out of order, also across the edge between two batches.
                ordered = ordered && probe.integer(0, 0) == last + 1;
                last = int(probe.integer(0, 0));
            }
            return true;
        };
        QCOMPARE(worker.fetch(QStringLiteral("SELECT ID, T FROM MUITAS WHERE ID <= 5000 ORDER BY ID"), {}, t, o),
                 NativeAttachment::Result::Done);
        QCOMPARE(sizes.value(0), 40);
        QCOMPARE(sizes.value(1), 1000);
        QCOMPARE(last, 5000);
        QVERIFY(ordered);
        QCOMPARE(t.rows.rowCount(), 0); // handed over, not kept

        // Stopped by the flag: no more rows after it is set.
        int seen = 0;
        o.cancel = &stop;
        o.sink = [&](std::vector<QByteArray> &rows) {
            seen += int(rows.size());
            // The flag is raised during the first batch while the sink still answers true, so it
            // is the flag and not the answer that ends the fetch.
            stop = true;
            return true;
        };
        QCOMPARE(worker.fetch(QStringLiteral("SELECT ID FROM MUITAS ORDER BY ID"), {}, t, o),
                 NativeAttachment::Result::Cancelled);
        // Exactly the first batch: a second one would have brought the sum to 1040.
        QCOMPARE(seen, 40);
        // Stopped by the sink's answer; the attachment serves the next fetch.
        stop = false;
        o.sink = [&](std::vector<QByteArray> &) { return false; };
        QCOMPARE(worker.fetch(QStringLiteral("SELECT ID FROM MUITAS"), {}, t, o), NativeAttachment::Result::Cancelled);
        ResultTable all;
        // Without options there is no sink, so the rows stay in the table passed in, and the
        // attachment must still work after two cancelled fetches.
        QCOMPARE(worker.fetch(QStringLiteral("SELECT COUNT(*) FROM MUITAS"), {}, all), NativeAttachment::Result::Done);
        QCOMPARE(all.rows.integer(0, 0), 5000);
    }

    // A list cancelled before the worker took it ends for whoever waits on it too (a thread reading its
    // rows as they come, as the spelling words do), not only for the one who cancelled it.
    void listCancelledBeforeItStartsWakesItsReader()
    {
        BackgroundReader reader;
        auto source = std::make_shared<HeldSource>();
        auto busy = std::make_shared<FetchJob>();
        busy->source = source;
        auto waiting = std::make_shared<FetchJob>();
        waiting->source = source;
        reader.start(busy);
        // Waits until the worker is really inside the first job. Otherwise the second might not be
        // queued behind it, and the case under test would not arise.
        QCOMPARE(source->started->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        reader.start(waiting); // queued behind the one that holds the worker
        std::promise<void> listening;
        QElapsedTimer woke;
        qint64 wokeAfter = -1;
        std::thread rows([&] {
            std::unique_lock<std::mutex> j(waiting->lock);
            // Signalled while the job's lock is held, which wait_for gives up only as it falls
            // asleep. Whoever takes that lock afterwards finds the thread already waiting.
            listening.set_value();
            woke.start();
            // The limit keeps the test from hanging if no wake-up comes. The predicate would be
            // true after the timeout as well, so only the time measured tells a real wake-up from
            // a wait that ran out.
            waiting->finished.wait_for(j, std::chrono::seconds(5), [&] { return waiting->done || !waiting->pending.empty(); });
            wokeAfter = woke.elapsed();
        });
        listening.get_future().wait();
        reader.cancel(waiting);
        rows.join();
        QVERIFY(waiting->done);
        // Set below the five seconds of the wait, so a thread that slept to the end fails here.
        // Reading wokeAfter needs no lock, as the thread has been joined.
        QVERIFY2(wokeAfter < 4000, qPrintable(QStringLiteral("the reader of the list slept %1 ms").arg(wokeAfter)));
        // Lets the held reader go, so that the worker is free to end; the job must be marked done
        // by the time cancel() returns.
        reader.cancel(busy);
        QVERIFY(busy->done);
    }

    void cancelFromAnotherThreadStopsASlowQuery()
    {
        LocalConnection conn(QStringLiteral("slow"));
        conn.setDatabaseName(m_file);
        NativeAttachment worker;
        conn.configure(worker);
        std::atomic<bool> stop{false};
        // Starts as Done, so the final comparison passes only if the fetch itself returned
        // Cancelled.
        NativeAttachment::Result result = NativeAttachment::Result::Done;
        QString error;
        QElapsedTimer timer;
        timer.start();
        std::thread th([&] {
            ResultTable t;
            NativeAttachment::Options o;
            o.cancel = &stop;
            // An exception that left the thread function would end the whole program, so the
            // message is kept and checked after the join.
            try {
                // A cross join the engine needs seconds to count.
                result = worker.fetch(QStringLiteral("SELECT COUNT(*) FROM MUITAS A, MUITAS B, MUITAS C"), {}, t, o);
            } catch (const DataError &e) {
                error = e.message();
            }
        });
        // Leaves the query time to be running inside the engine, which has 5000 x 5000 x 5000
        // combinations to count and no row to deliver meanwhile.
        QTest::qWait(300);
        // The flag goes up before the call is interrupted, so the worker finds it set when the
        // engine returns. The flag alone would not reach a worker that is waiting inside the
        // engine.
        stop = true;
        worker.cancelRunning();
        th.join();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(result, NativeAttachment::Result::Cancelled);
        // A generous bound: it separates a query that was stopped from one that was counted to its
        // end, and does not measure speed.
        QVERIFY(timer.elapsed() < 20000);
    }
};

QTEST_GUILESS_MAIN(TestNativeFetch)
#include "tst_nativefetch.moc"
