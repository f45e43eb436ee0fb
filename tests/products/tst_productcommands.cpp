// The main window's commands: status toggle, bulk changes over many products, the desktop
// notification over a private session bus, and the program updater.
#include "app/uconsts.h"
#include "catalog/udm.h"
#include "lookupdriver.h"
#include "products/desktopnotifier.h"
#include "catalog/productcommands.h"
#include "products/updater.h"
#include "products/upesqprodutos.h"
#include "testserver.h"
#include "testsupport.h"
#include "tests/products/twocompanies.h"
#include <QLabel>
#include <QDBusConnection>
#include <QDir>
#include <QAction>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolButton>
#include <QtTest>

// A notification service on the private bus, answering as a desktop's would.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The three texts of one Notify call that the tests compare; the other arguments are dropped.
    struct Call
    {
        QString app, summary, body;
    };
    // Filled in order of arrival and shared by the whole run through m_service, so a test clears
    // it before the command it watches and then reads its own notification at index 0.
    QList<Call> calls;

public slots:
    // Qt matches a D-Bus call to this slot by parameter types, so their order and types must stay
    // those of the desktop notification standard, including the ones left unnamed. The id returned
    // is the list size after the append: the first call after a clear gets 1, and 0, which the
    // standard rules out, is never returned.
    uint Notify(const QString &app_name, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        calls << Call{app_name, summary, body};
        return uint(calls.size());
    }
};

namespace {
// Gives the first column of the first row as an int, with SQL NULL read as 0. A refused statement
// or an empty result ends the whole run through qFatal, so it suits queries sure to give a row,
// such as COUNT(*).
int scalar(TDm *dm, const QString &sql)
{
    QSqlQuery q(dm->FDTalvero.database());
    if (!q.exec(sql) || !q.next())
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return q.value(0).toInt();
}

// Runs a setup statement on the data module's own connection. A refusal ends the run, because a
// test on half-made data would prove nothing.
void exec(TDm *dm, const QString &sql)
{
    QSqlQuery q(dm->FDTalvero.database());
    if (!q.exec(sql))
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
}

// Products 900001.. of company 1, group 1, described "LOTE EM MASSA n".
void insertProducts(TDm *dm, int count)
{
    QSqlDatabase db = dm->FDTalvero.database();
    // One transaction around the loop spares a commit per row, which counts with 2500 inserts. A
    // failing row aborts the process, so no rollback path is needed.
    db.transaction();
    QSqlQuery q(db);
    // Prepared once and run per product. The fixed values make the rows active and not in the bin,
    // so a search by description lists them.
    q.prepare(QStringLiteral("INSERT INTO PRODUTOS (CODPRODUTO, CODEMPRESA, CODUNIDADE, CODGRUPO, CODFABRICANTE, "
                             "CODLOCALESTOQUE, DESCRICAO, STATUS, LIXEIRA) VALUES (?, 1, 3, 1, 1, 1, ?, 'A', 'N')"));
    // Counts from 1, so a count of 2500 gives codes 900001 to 902500. The checks below tell these
    // rows from the seeded ones by CODPRODUTO>900000.
    for (int i = 1; i <= count; ++i) {
        // Values are bound by position: the code must come before the description, and the
        // positions start over after each exec().
        q.addBindValue(900000 + i);
        q.addBindValue(QStringLiteral("LOTE EM MASSA %1").arg(i));
        if (!q.exec())
            qFatal("%s", qPrintable(q.lastError().text()));
    }
    db.commit();
}
}

// Each test builds its own TestEnvironment, drives the form or calls ProductCommands directly,
// then reads the result back with SQL. What the tests share is the private bus and m_service: a
// test that disconnects the service must register it again before it ends, or later tests waiting
// for a notification time out.
class TestProductCommands : public QObject
{
    Q_OBJECT
    QProcess m_bus;
    // Registered on the bus by address, so it has to outlive the "service" connection;
    // cleanupTestCase closes that connection while this member still exists.
    FakeNotifications m_service;

    // Runs the event loop while it waits, which is needed because the fake service lives in this
    // same thread and receives its calls there. Returns at once if n calls have already come, and
    // false after the timeout.
    bool waitForCalls(int n)
    {
        return QTest::qWaitFor([&] { return m_service.calls.size() >= n; }, 15000); // generous: the bus is slow on a loaded machine
    }

private slots:
    // The order matters: the daemon must run before its address can be read, and the address must
    // be in the environment before the first use of sessionBus(), which connects once and keeps
    // that connection.
    void initTestCase()
    {
        // A private session bus, so the test neither needs nor disturbs a desktop.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        // With --print-address=1 the daemon writes its address to standard output, so the first
        // output also shows that it is ready.
        QVERIFY(m_bus.waitForReadyRead(5000));
        // trimmed() takes off the line end, which would otherwise become part of the address.
        const QByteArray address = m_bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // A second, named connection makes the service a separate peer from sessionBus(). Calls
        // really cross the bus, and tests can take the service away without closing the program's
        // side.
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("service"));
        QVERIFY(service.isConnected());
        // The interface name comes from the class info of FakeNotifications; ExportAllSlots is
        // what makes Notify callable from outside.
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                       QDBusConnection::ExportAllSlots));
        // The name is claimed after the object is in place, so a caller who finds the service also
        // finds its object.
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // Makes Qt open its session connection now, while the address is known to be good, so a
        // bus problem shows here and not in some later test.
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        // --nofork keeps the daemon as the direct child process, so terminate() reaches the daemon
        // itself. The bounded wait lets it end before m_bus is destroyed.
        m_bus.terminate();
        m_bus.waitForFinished(3000);
    }

    // Only 'A' counts as active and turns into 'I' with BLOQUEADO '1'. Anything else, a null or an
    // unknown letter included, turns into 'A' with '2'.
    void toggleStatus_data()
    {
        // The value is pasted into the UPDATE as it stands, which is why letters carry their own
        // quotes and NULL does not.
        QTest::addColumn<QString>("stored"); // SQL literal
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("blocked");
        QTest::newRow("active") << "'A'" << "I" << "1";
        QTest::newRow("inactive") << "'I'" << "A" << "2";
        QTest::newRow("no value") << "NULL" << "A" << "2";
        QTest::newRow("other letter") << "'X'" << "A" << "2";
    }
    void toggleStatus()
    {
        QFETCH(QString, stored);
        QFETCH(QString, status);
        QFETCH(QString, blocked);
        TestEnvironment env(true);
        // BLOQUEADO is emptied first, so the value found afterwards can only come from the toggle.
        exec(env.dm(), QStringLiteral("UPDATE PRODUTOS SET STATUS=%1, BLOQUEADO=NULL WHERE CODPRODUTO=7").arg(stored));
        QCOMPARE(ProductCommands::ToggleStatus(env.catalogue(), 7), status);
        // Both columns are tested in one condition: a right status beside a wrong BLOQUEADO gives
        // 0 and fails.
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=7 AND STATUS='%1' AND "
                                                 "BLOQUEADO='%2'").arg(status, blocked)),
                 1);
        // Expecting 0 means that product 8 still has a value in BLOQUEADO; the setup put the null
        // on product 7 alone.
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=8 AND BLOQUEADO IS NULL")),
                 0); // no other product touched
        // The toggle must not leave the product form's data set open.
        QVERIFY(!env.dm()->CdsCadProduto->active());
    }

    void toggleFromTheWindowSearchesAgain()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.RbInativos->setChecked(true);
        form.EdPesquisa->setText(QStringLiteral("viga"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll(); // the list arrives in the background
        const int before = env.dm()->CdsPesqProd->recordCount();
        // Row index 1 is picked below, so the list needs at least two rows.
        QVERIFY(before >= 2);
        form.Grid->setCurrentIndex(form.Grid->model()->index(1, 0));
        // Read before the click, because the toggle runs the search again and the current record
        // changes with it.
        const int code = env.dm()->CdsPesqProd->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
        form.BtnMudaStatus->click();
        env.dm()->CdsPesqProd->waitForAll(); // the list arrives in the background
        // The list shows inactive products; the toggled one is now active and drops out, leaving
        // one fewer.
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), before - 1);
        QVERIFY(!env.dm()->CdsPesqProd->locate(QStringLiteral("CODPRODUTO"), code));
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO=%1 AND STATUS='A' AND "
                                                 "BLOQUEADO='2'").arg(code)),
                 1);
    }

    void bulkChangeOverManyListedProducts()
    {
        TestEnvironment env(true);
        insertProducts(env.dm(), 2500);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.EdPesquisa->setText(QStringLiteral("lote em massa"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll(); // the list arrives in the background
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 2500);
        m_service.calls.clear();
        LookupDriver lookup;
        // The answer is prepared before the command, since trigger() does not return until the
        // handler is done, lookup included.
        lookup.answerNext(QStringLiteral("telhas"), QStringLiteral("TELHAS"));
        // Called directly because trigger() on an action does not open the popup menu it belongs
        // to.
        form.PopupProdPopup();
        form.MnTrocaGrupo->trigger();
        QVERIFY(lookup.seen);
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=7 AND CODPRODUTO>900000")),
                 2500);
        // Four other products are in group 7 already, so 2504 shows that nothing outside the list
        // was moved.
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=7")), 2500 + 4);
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 2500); // the search ran again
        QCOMPARE(env.dm()->CdsPesqProd->fieldByName(QStringLiteral("GRUPO")).asString(), QStringLiteral("TELHAS"));
        // The notification crosses the bus after trigger() has returned, so it has to be waited
        // for before calls[0] is read.
        QVERIFY(waitForCalls(1));
        QCOMPARE(m_service.calls[0].app, QStringLiteral("NotProdutos"));
        QCOMPARE(m_service.calls[0].summary, QStringLiteral("Talvero Informa"));
        // The count stands without a thousands separator here, unlike in the question, where 2501
        // is written 2.501.
        QCOMPARE(m_service.calls[0].body, QStringLiteral("Grupo alterado para 2500 Produtos"));
    }

    // Nothing is written until the user agrees to a question naming how many products change and
    // to what; "Não" (the default button) leaves every product and the list as they were.
    void bulkChangeAsksFirst()
    {
        TestEnvironment env(true);
        // One more than 2500, so that the question has to show a count with a separator that does
        // not end in zeros.
        insertProducts(env.dm(), 2501);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.EdPesquisa->setText(QStringLiteral("lote em massa"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll(); // the list arrives in the background
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 2501);
        // A row away from the top is picked, so that a list reopened by mistake would show as a
        // changed position.
        form.Grid->setCurrentIndex(form.Grid->model()->index(7, 0));
        const QString panel = form.PnQtd->text();
        m_service.calls.clear();
        LookupDriver lookup;
        lookup.answerNext(QStringLiteral("telhas"), QStringLiteral("TELHAS"));
        // One prepared answer, a refusal. Where a test sets none, the question counts as agreed
        // to.
        env.messages.answers = {false};
        form.MnTrocaGrupo->trigger();
        QVERIFY(lookup.seen);
        QCOMPARE(env.messages.questions, QStringList{QStringLiteral("Trocar o grupo de 2.501 produtos para TELHAS?")});
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=7 AND CODPRODUTO>900000")), 0);
        // recNo() counts from zero here, so it equals the grid row picked above.
        QCOMPARE(env.dm()->CdsPesqProd->recNo(), 7);
        QCOMPARE(form.PnQtd->text(), panel);
        // A refusal must not leave a transaction open on the connection.
        QVERIFY(!env.dm()->FDTalvero.inTransaction());
        // A call that should not come cannot be waited for; a short run of the event loop gives a
        // stray one time to arrive.
        QTest::qWait(100);
        QVERIFY(m_service.calls.isEmpty());

        // Empties the recorded questions, so the comparison below sees only the second one.
        env.messages.clear();
        lookup.answerNext(QStringLiteral("gerdau"), QStringLiteral("FERRAGENS GERDAU"));
        env.messages.answers = {true};
        form.MnTrocaFabricante->trigger();
        QCOMPARE(env.messages.questions,
                 QStringList{QStringLiteral("Trocar o fabricante de 2.501 produtos para FERRAGENS GERDAU?")});
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODFABRICANTE=4 AND CODPRODUTO>900000")),
                 2501);
    }

    void bulkQuestionWords_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("question");
        using ProductCommands::BulkField;
        QTest::newRow("group") << int(BulkField::Group) << 2501 << "TABUAS" << "Trocar o grupo de 2.501 produtos para TABUAS?";
        QTest::newRow("manufacturer") << int(BulkField::Manufacturer) << 12 << "COMPENSADOS SUL"
                                      << "Trocar o fabricante de 12 produtos para COMPENSADOS SUL?";
        // The separator repeats every three digits: 1234567 becomes 1.234.567.
        QTest::newRow("stock location") << int(BulkField::StockLocation) << 1234567 << "GALPAO 2"
                                        << "Trocar o local de estoque de 1.234.567 produtos para GALPAO 2?";
        // A count of 1 takes the singular "produto", and the trailing blanks of the target are cut
        // before the question mark.
        QTest::newRow("species, one product") << int(BulkField::Species) << 1 << "PINUS  "
                                              << "Trocar a espécie de 1 produto para PINUS?";
    }
    void bulkQuestionWords()
    {
        QFETCH(int, field);
        QFETCH(int, count);
        QFETCH(QString, target);
        QFETCH(QString, question);
        QCOMPARE(ProductCommands::BulkQuestion(ProductCommands::BulkField(field), count, target), question);
    }

    void failingChunkChangesNothing()
    {
        TestEnvironment env(true);
        insertProducts(env.dm(), 2500);
        exec(env.dm(), QStringLiteral("CREATE EXCEPTION E_RECUSADO 'alteracao recusada'"));
        // Refuses one product of the 2500, and only for manufacturer 4. Whichever chunk holds
        // 902400, the whole change must fail, while a later change to manufacturer 3 gets through.
        exec(env.dm(), QStringLiteral("CREATE TRIGGER TR_RECUSA FOR PRODUTOS BEFORE UPDATE AS BEGIN "
                                      "IF (NEW.CODPRODUTO = 902400 AND NEW.CODFABRICANTE = 4) THEN EXCEPTION E_RECUSADO; END"));
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.EdPesquisa->setText(QStringLiteral("lote em massa"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll(); // the list arrives in the background
        m_service.calls.clear();
        LookupDriver lookup;
        lookup.answerNext(QStringLiteral("gerdau"), QStringLiteral("FERRAGENS GERDAU"));
        form.MnTrocaFabricante->trigger();
        QCOMPARE(env.messages.errors.size(), 1);
        // The database's own text must reach the user inside the single error shown.
        QVERIFY(env.messages.errors[0].contains(QStringLiteral("alteracao recusada")));
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODFABRICANTE=4 AND CODPRODUTO>900000")),
                 0); // the first chunks were rolled back too
        QVERIFY(!env.dm()->FDTalvero.inTransaction());
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 2500);
        QTest::qWait(200);
        // A change that was rolled back must not be announced as done.
        QVERIFY(m_service.calls.isEmpty());
        // The connection works on after the rollback.
        lookup.answerNext(QStringLiteral("compensados sul"), QStringLiteral("COMPENSADOS SUL"));
        form.MnTrocaFabricante->trigger();
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODFABRICANTE=3 AND CODPRODUTO>900000")),
                 2500);
    }

    void changeOfTheFilteredFieldEmptiesTheList()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        LookupDriver lookup;
        lookup.answerNext(QStringLiteral("galpao 2"), QStringLiteral("GALPAO 2"));
        // Filters the list by stock location through the same lookup; the change made further down
        // is to this very field.
        form.SpeedButton8->click();
        env.dm()->CdsPesqProd->waitForAll(); // the list arrives in the background
        const int listed = env.dm()->CdsPesqProd->recordCount();
        QVERIFY(listed > 0);
        m_service.calls.clear();
        // Cancelling the lookup cancels the change: nothing asked.
        lookup.answerNext(QString(), QString());
        form.MnTrocaGrupo->trigger();
        QVERIFY(lookup.seen);
        QVERIFY(env.messages.questions.isEmpty());
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), listed);
        lookup.answerNext(QStringLiteral("estufa"), QStringLiteral("ESTUFA"));
        form.MnTrocaLocal->trigger();
        // Every listed product has moved to another location, so none matches the filter when the
        // search runs again.
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 0);
        // The products changed are counted, not the reopened list.
        const QString result = QStringLiteral("Local de estoque alterado para %1 Produtos").arg(listed);
        QVERIFY(waitForCalls(1));
        QCOMPARE(m_service.calls[0].body, result);
        // Only the start is compared, because the panel may carry more text after the result.
        QVERIFY2(form.PnQtd->text().startsWith(result), qPrintable(form.PnQtd->text()));
        // An empty list has nothing to change: no lookup, no question.
        env.messages.clear();
        lookup.answerNext(QStringLiteral("telhas"), QStringLiteral("TELHAS"));
        form.MnTrocaGrupo->trigger();
        // answerNext() resets seen, so a true value here could only come from a lookup opened by
        // this command.
        QVERIFY(!lookup.seen);
        QVERIFY(env.messages.questions.isEmpty());
        // Closes a modal window if one is still up, so that it cannot hold up what follows.
        if (auto *left = QApplication::activeModalWidget())
            left->close();
        QTest::qWait(100);
        // Still the one notification from the location change; the empty list added none.
        QCOMPARE(m_service.calls.size(), 1);
    }

    // The bulk change offers the running company's groups only, gives the products that
    // company's group, says the result in the window when no notification service answers,
    // and leaves the user on the product picked.
    void bulkChangeStaysInTheCompany()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service")); // no desktop to notify
        TestEnvironment env(false);
        QVERIFY(TwoCompanies::load(env));
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll(); // the list arrives in the background
        QCOMPARE(env.dm()->CdsPesqProd->recordCount(), 4); // 10, 11, 12, 15 by description
        form.Grid->setCurrentIndex(form.Grid->model()->index(2, 0));
        const int picked = env.dm()->CdsPesqProd->fieldByName(QStringLiteral("CODPRODUTO")).asInteger();
        LookupDriver lookup;
        lookup.answerNext(QStringLiteral("ferragens"), QStringLiteral("FERRAGENS"));
        form.MnTrocaGrupo->trigger();
        QVERIFY(lookup.seen);
        // Both companies have a group of this name, yet the lookup may offer one row: that of the
        // running company.
        QCOMPARE(lookup.shown, QStringList{QStringLiteral("FERRAGENS")});
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=%1 AND CODPRODUTO IN "
                                                 "(10, 11, 12, 15)").arg(TwoCompanies::GroupFerragens)),
                 4);
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=%1")
                                      .arg(TwoCompanies::GroupFerragensOther)),
                 1); // the other company's own product only
        // With the service gone, the panel is where the user learns the result.
        QVERIFY2(form.PnQtd->text().startsWith(QStringLiteral("Grupo alterado para 4 Produtos")),
                 qPrintable(form.PnQtd->text()));
        // The search ran again after the change, so the picked product has to be found anew by its
        // code.
        QCOMPARE(env.dm()->CdsPesqProd->fieldByName(QStringLiteral("CODPRODUTO")).asInteger(), picked);
        QCOMPARE(form.Grid->currentIndex().row(), env.dm()->CdsPesqProd->recNo());
        // Bring the service back for the later tests.
        QDBusConnection service = QDBusConnection::connectToBus(
            QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("service"));
        // Registers the same object under the same path; the address is still in the environment
        // from initTestCase.
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void speciesBulkChangeTakesTheReference()
    {
        TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // The server has to be running first, because its settings go into the environment when
        // that is built.
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TForm1 form(env.catalogue());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.EdPesquisa->setText(QStringLiteral("telha"));
        form.BtnPes->click();
        env.dm()->CdsPesqProd->waitForAll(); // the list arrives in the background
        const int listed = env.dm()->CdsPesqProd->recordCount();
        QVERIFY(listed >= 2);
        m_service.calls.clear();
        LookupDriver lookup;
        lookup.answerNext(QStringLiteral("pinus"), QStringLiteral("PINUS"));
        form.MnTrocarEspecie->trigger();
        QVERIFY(lookup.seen);
        // The condition 1=2 holds for no row, so the lookup opens empty until something is
        // searched. The text is compared exactly, doubled blanks included.
        QCOMPARE(lookup.opening, QStringLiteral("SELECT CODESPECIE, REFERENCIA, DESCRICAO FROM  ESPECIES  WHERE "
                                                "STATUS='A' AND REFERENCIA<>''  AND 1=2 ORDER BY DESCRICAO"));
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        // A product stores the species' REFERENCIA, here 'PIN', and not its code or description.
        // The conditions repeat those of the list, so the count must equal listed.
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE ESPECIE='PIN' AND "
                                                 "UPPER(DESCRICAO) LIKE '%TELHA%' AND CODEMPRESA=1 AND LIXEIRA='N'")),
                 listed);
        QCOMPARE(env.messages.questions,
                 QStringList{QStringLiteral("Trocar a espécie de %1 produtos para PINUS?").arg(listed)});
        QVERIFY(waitForCalls(1));
        QCOMPARE(m_service.calls[0].body, QStringLiteral("Espécie alterada para %1 Produtos").arg(listed));
    }

    void bulkStatementsAndChunks()
    {
        using namespace ProductCommands;
        // One placeholder is made per product code, numbered from C0: a chunk of three gives C0,
        // C1 and C2. The texts are compared to the blank, so the uneven spacing is part of what is
        // fixed here.
        QCOMPARE(BulkStatement(BulkChangeOf(BulkField::Group), 1),
                 QStringLiteral("UPDATE PRODUTOS SET CODGRUPO = :CODGRUPO WHERE CODPRODUTO IN (:C0)"));
        QCOMPARE(BulkStatement(BulkChangeOf(BulkField::Manufacturer), 3),
                 QStringLiteral("UPDATE PRODUTOS   SET   CODFABRICANTE = :CODFABRICANTE WHERE CODPRODUTO IN (:C0,:C1,:C2)"));
        QCOMPARE(BulkStatement(BulkChangeOf(BulkField::StockLocation), 1),
                 QStringLiteral("UPDATE PRODUTOS SET CODLOCALESTOQUE = :CODLOCALESTOQUE WHERE CODPRODUTO IN (:C0)"));
        QCOMPARE(BulkStatement(BulkChangeOf(BulkField::Species), 1),
                 QStringLiteral("UPDATE PRODUTOS SET ESPECIE =:ESPECIE WHERE CODPRODUTO IN (:C0)"));
        QCOMPARE(BulkChangeOf(BulkField::Species).words, QStringLiteral("Espécie alterada para "));

        TestEnvironment env(true);
        // A list of one product changes that product only.
        QCOMPARE(ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), {QStringLiteral("3")}), 1);
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT CODGRUPO FROM PRODUTOS WHERE CODPRODUTO=3")), 5);
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=5")),
                 1 + scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=5 AND CODPRODUTO<>3")));
        // Uneven chunks, unordered codes, codes past the catalogue.
        QStringList codes;
        // Counts down from 1001 to 1, far past the 306 products there are.
        for (int i = 1001; i >= 1; --i)
            codes << QString::number(i);
        // The result is the number of rows changed, 306, and not the 1001 codes handed in; codes
        // without a product are no error.
        QCOMPARE(ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Species), QStringLiteral("IPE"), codes), 306);
        QCOMPARE(scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE ESPECIE='IPE'")), 306);
        QVERIFY(!env.dm()->FDTalvero.inTransaction());
    }

    void notifierWithoutServiceFailsQuietly()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        DesktopNotifier notifier;
        // The spy is set up before notify(), so a failure reported at once is not missed.
        QSignalSpy failed(&notifier, &DesktopNotifier::failed);
        notifier.notify(QStringLiteral("NotProdutos"), QStringLiteral("Talvero Informa"), QStringLiteral("x"));
        // A missing service shows as the failed signal within the wait, not as an exception or a
        // blocked call.
        QVERIFY(failed.wait(5000));
        // Bring the service back for any later test.
        QDBusConnection service = QDBusConnection::connectToBus(
            QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("service"));
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void updaterGetsOneArgument_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::newRow("plain") << QStringLiteral("prog");
        // A path with blanks would fall apart into several words if the command line were not kept
        // as separate arguments.
        QTest::newRow("blanks in the path") << QStringLiteral("Meus Programas/Produtos Verko");
    }
    void updaterGetsOneArgument()
    {
        QFETCH(QString, folderName);
        TestEnvironment env(true);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/') + folderName + QLatin1Char('/');
        QVERIFY(QDir().mkpath(folder));
        const QString record = dir.path() + QStringLiteral("/argv.txt");
        QFile script(Updater::Path(folder));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes the argument count and then each argument on its own line. It fills a
        // .tmp file and renames it, so argv.txt appears only when complete and the wait below
        // cannot read half of it.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.toUtf8() + ".tmp\"\nmv \"" +
                     record.toUtf8() + ".tmp\" \"" + record.toUtf8() + "\"\n");
        // Closed before it is run: the text must be on disk, and Linux refuses to start a file
        // still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        SetExeFolderForTesting(folder);
        TForm1 form(env.catalogue());
        int quits = 0;
        // Replaces the real exit, which would end the test run, with a counter.
        form.quitProgram = [&] { ++quits; };
        form.Atualizar1->trigger();
        QCOMPARE(quits, 1);
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(record); }, 10000));
        QFile out(record);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // The first line is the argument count: 1 proves that the program name and the text around
        // the semicolon arrive as one argument.
        QCOMPARE(QString::fromUtf8(out.readAll()), QStringLiteral("1\nverko;ProdutosVerko\n"));
    }

    // An updater that cannot be started is explained, and the program stays open.
    void updaterThatCannotStartKeepsTheProgram()
    {
        TestEnvironment env(true);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        // The file exists but cannot be run, which separates this case from a missing updater.
        QFile file(Updater::Path(folder));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // not executable
        SetExeFolderForTesting(folder);
        TForm1 form(env.catalogue());
        int quits = 0;
        form.quitProgram = [&] { ++quits; };
        form.Atualizar1->trigger();
        QCOMPARE(quits, 0);
        QCOMPARE(env.messages.errors.size(), 1);
        // The message names the full path, so the user can find the file in question.
        QVERIFY2(env.messages.errors[0].contains(Updater::Path(folder)), qPrintable(env.messages.errors[0]));
        QVERIFY(env.messages.errors[0].startsWith(QStringLiteral("Não foi possível iniciar o atualizador")));
    }

    void missingUpdaterDoesNothing()
    {
        TestEnvironment env(true);
        TForm1 form(env.catalogue());
        int quits = 0;
        form.quitProgram = [&] { ++quits; };
        form.Atualizar1Click();
        QCOMPARE(quits, 0);
        // No updater file is made here; a missing one is passed over in silence, while one that
        // fails to start is reported.
        QVERIFY(env.messages.errors.isEmpty() && env.messages.infos.isEmpty());
    }
};

// Supplies a main() with a QApplication, which the windows need. The .moc file is included because
// the Q_OBJECT classes are declared in this source file.
QTEST_MAIN(TestProductCommands)
#include "tst_productcommands.moc"
