// A save or a bulk change that meets a product another seat is changing (its transaction open, not yet
// committed): the window keeps running while it waits, says so, lets the user cancel, and gives up after
// the time the settings allow, with nothing written on either way out.
#include "catalog/catalogsession.h"
#include "catalog/journal.h"
#include "catalog/udm.h"
#include "products/lockwaitdialog.h"
#include "catalog/productcommands.h"
#include "catalog/productsave.h"
#include "products/ucadproduto.h"
#include "testserver.h"
#include "testsupport.h"
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace ProductCommands;

namespace {
// Another seat: its own connection on its own thread, with an UPDATE of one product in a transaction
// it keeps open until told to commit or roll back (told from the test's own thread, by a timer, so the
// word arrives only while that thread runs its events). Should nobody tell it, it rolls back by itself
// after a while, so a wait that blocks the test's thread ends instead of hanging the run.
class OtherSeat
{
public:
    enum class End { Commit, Rollback };

    OtherSeat(TDm *dm, const QString &update)
    {
        QString database, user, password;
        dm->FDTalvero.target(&database, &user, &password);
        std::promise<QString> started;
        auto startedFuture = started.get_future();
        m_thread = std::thread([this, database, user, password, update, &started] {
            const QString name = QStringLiteral("other-seat");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
                db.setDatabaseName(database);
                db.setUserName(user);
                db.setPassword(password);
                db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
                const bool opened = db.open() && db.transaction();
                QSqlQuery q(db);
                if (!opened || !q.exec(update)) {
                    started.set_value(db.lastError().text() + q.lastError().text());
                } else {
                    started.set_value(QString());
                    std::unique_lock<std::mutex> lock(m_mutex);
                    const bool told = m_wake.wait_for(lock, std::chrono::seconds(8), [this] { return m_told; });
                    m_endedAlone = !told;
                    const bool ok = told && m_end == End::Commit ? db.commit() : db.rollback();
                    if (!ok)
                        m_error = db.lastError().text();
                }
                q = QSqlQuery();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        m_startError = startedFuture.get();
    }
    ~OtherSeat() { end(End::Rollback); }

    // Ends the other seat's transaction and waits until it has.
    void end(End how)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_told) {
                m_told = true;
                m_end = how;
            }
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Tells it to end, without waiting (from a timer of the test's thread).
    void tell(End how)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_told = true;
            m_end = how;
        }
        m_wake.notify_all();
    }

    QString startError() const { return m_startError; }
    QString error() const { return m_error; }
    // It rolled back on its own: nobody told it while the wait ran.
    bool endedAlone() const { return m_endedAlone; }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_told = false;
    End m_end = End::Rollback;
    bool m_endedAlone = false;
    QString m_startError, m_error;
};

// What the test's thread saw while the work ran: timer ticks (its events ran) and the wait dialog's text.
struct Watch
{
    Watch()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++ticks;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<LockWaitDialog *>(w); d && d->isVisible()) {
                    shown = d->LbMensagem->text();
                    if (cancel && !cancelled) {
                        cancelled = true;
                        QTest::keyClick(d, Qt::Key_Escape);
                    }
                }
        });
        timer.start(50);
    }
    QTimer timer;
    int ticks = 0;
    QString shown;
    bool cancel = false; // press Esc in the dialog as soon as it shows
    bool cancelled = false;
};

void loadForEdit(TDm *dm, int code)
{
    ClientDataSet *p = dm->CdsCadProduto;
    p->close();
    p->setParam(QStringLiteral("CODPRODUTO"), code);
    p->open();
    dm->CdsFornProd->close();
    dm->CdsFornProd->setParam(QStringLiteral("CODPRODUTO"), code);
    dm->CdsFornProd->open();
    p->edit();
}

int scalar(TDm *dm, const QString &sql)
{
    QSqlQuery q(dm->FDTalvero.database());
    if (!q.exec(sql) || !q.next())
        qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return q.value(0).toInt();
}

const QString kHold = QStringLiteral("UPDATE PRODUTOS SET PRECOVENDA=71.5 WHERE CODPRODUTO=%1");
const QString kGiveUp = QStringLiteral("Outro usuário está alterando os mesmos dados neste momento");

enum class Way { OtherCommits, OtherRollsBack, UserCancels, LimitPasses };

QStringList codesUpTo(int last)
{
    QStringList codes;
    for (int i = 1; i <= last; ++i)
        codes << QString::number(i);
    return codes;
}
}

class TestLockWait : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LockWaitDialog::Install(); }
    void cleanupTestCase() { SetLockWaitView(nullptr); }

    void waitSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("seconds");
        QTest::newRow("none") << "" << DefaultLockWaitSeconds;
        QTest::newRow("seconds") << " 45 " << 45;
        QTest::newRow("do not wait") << "0" << 0;
        QTest::newRow("negative") << "-5" << DefaultLockWaitSeconds;
        QTest::newRow("not a number") << "30s" << DefaultLockWaitSeconds;
        QTest::newRow("past the cap") << "100000" << DefaultLockWaitSeconds;
    }
    void waitSetting()
    {
        QFETCH(QString, setting);
        QFETCH(int, seconds);
        QCOMPARE(LockWaitSeconds(setting), seconds);
    }

    // The product form's save while another seat holds the product: each way the wait can end.
    void saveWaits_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("other seat commits: the change is reported") << int(Way::OtherCommits);
        QTest::newRow("other seat rolls back: the save goes through") << int(Way::OtherRollsBack);
        QTest::newRow("Cancelar: nothing written") << int(Way::UserCancels);
        QTest::newRow("limit passes: the conflict message") << int(Way::LimitPasses);
    }
    void saveWaits()
    {
        QFETCH(int, way);
        const Way w = Way(way);
        TestEnvironment env(true, {QStringLiteral("codempresa=1")},
                            {QStringLiteral("ESPERABLOQUEIO=%1").arg(w == Way::LimitPasses ? 1 : 30)});
        TDm *dm = env.dm();
        const QVariantMap before = StoredRow(*env.dm(), "SELECT DESCRICAO, PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=12");
        loadForEdit(dm, 12);
        dm->CdsCadProduto->fieldByName(QStringLiteral("DESCRICAO")).setValue(QStringLiteral("VIGA DE ANGELIM 6X12 NOVA"));

        OtherSeat seat(dm, kHold.arg(12));
        QCOMPARE(seat.startError(), QString());
        Watch watch;
        watch.cancel = w == Way::UserCancels;
        if (w == Way::OtherCommits || w == Way::OtherRollsBack)
            QTimer::singleShot(600, [&] {
                seat.tell(w == Way::OtherCommits ? OtherSeat::End::Commit : OtherSeat::End::Rollback);
            });
        int code = 12;
        QString message, thrown;
        bool saved = false, cancelledError = false;
        ProductSave save(env.catalogue());
        try {
            saved = save.Save(code, &message);
        } catch (const LockWaitCancelled &e) {
            cancelledError = true;
            thrown = e.message();
        } catch (const DataError &e) {
            thrown = e.message();
        }
        watch.timer.stop();
        const int ticks = watch.ticks;
        // The other seat ends as the case says: still holding after a cancel or a limit, it commits now.
        seat.end(OtherSeat::End::Commit);
        QVERIFY2(!seat.endedAlone(), "the other seat's timer never fired: the wait blocked the thread");
        QCOMPARE(seat.error(), QString());
        QVERIFY2(ticks > 0, "no event ran while the save waited");
        QCOMPARE(watch.shown, ProductSave::WaitingText);
        QVERIFY(!dm->FDTalvero.inTransaction());

        const QVariantMap after = StoredRow(*env.dm(), "SELECT DESCRICAO, PRECOVENDA FROM PRODUTOS WHERE CODPRODUTO=12");
        switch (w) {
        case Way::OtherCommits:
            QCOMPARE(thrown, QString());
            QVERIFY(!saved);
            QVERIFY(save.Conflict());
            QCOMPARE(message, ProductSave::ConflictMessage);
            QCOMPARE(after["DESCRICAO"], before["DESCRICAO"]);
            break;
        case Way::OtherRollsBack:
            QCOMPARE(thrown, QString());
            QVERIFY(saved);
            QCOMPARE(after["DESCRICAO"].toString(), QStringLiteral("VIGA DE ANGELIM 6X12 NOVA"));
            QCOMPARE(after["PRECOVENDA"], before["PRECOVENDA"]);
            return; // the other seat had nothing left to commit
        case Way::UserCancels:
            QVERIFY(cancelledError);
            QCOMPARE(thrown, LockWaitCancelled::Message);
            QCOMPARE(after["DESCRICAO"], before["DESCRICAO"]);
            // The form's row is still in editing with the user's values, to save again later.
            QCOMPARE(dm->CdsCadProduto->state(), ClientDataSet::State::Edit);
            QCOMPARE(dm->CdsCadProduto->fieldByName(QStringLiteral("DESCRICAO")).asString(),
                     QStringLiteral("VIGA DE ANGELIM 6X12 NOVA"));
            break;
        case Way::LimitPasses:
            QVERIFY(!cancelledError);
            QVERIFY2(thrown.startsWith(kGiveUp), qPrintable(thrown));
            QCOMPARE(after["DESCRICAO"], before["DESCRICAO"]);
            QCOMPARE(dm->CdsCadProduto->state(), ClientDataSet::State::Edit);
            break;
        }
        // Whatever this seat did, the other seat's change is as it left it: committed.
        QCOMPARE(after["PRECOVENDA"].toDouble(), 71.5);
    }

    // The main window's bulk change over a list whose second chunk holds the product another seat is
    // changing: the first chunk has already run when the wait starts.
    void bulkChangeWaits_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("other seat commits: its conflict, nothing changed") << int(Way::OtherCommits);
        QTest::newRow("other seat rolls back: every product changes") << int(Way::OtherRollsBack);
        QTest::newRow("Cancelar: nothing changed nor journaled") << int(Way::UserCancels);
        QTest::newRow("limit passes: the conflict message") << int(Way::LimitPasses);
    }
    void bulkChangeWaits()
    {
        QFETCH(int, way);
        const Way w = Way(way);
        TestEnvironment env(true, {QStringLiteral("codempresa=1")},
                            {QStringLiteral("ESPERABLOQUEIO=%1").arg(w == Way::LimitPasses ? 1 : 30)});
        TDm *dm = env.dm();
        const QStringList codes = codesUpTo(BulkChunkSize + 50);
        const int held = BulkChunkSize + 20;
        const QString inList = QStringLiteral("CODPRODUTO BETWEEN 1 AND %1").arg(codes.size());
        const int listed = scalar(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE ") + inList);
        QVERIFY(listed > BulkChunkSize);
        const int grouped = scalar(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=5 AND ") + inList);
        QVERIFY(grouped < listed);
        Journal::ensureSchema(dm->FDTalvero);
        const int jobs = scalar(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICO"));

        OtherSeat seat(dm, kHold.arg(held));
        QCOMPARE(seat.startError(), QString());
        Watch watch;
        watch.cancel = w == Way::UserCancels;
        if (w == Way::OtherCommits || w == Way::OtherRollsBack)
            QTimer::singleShot(600, [&] {
                seat.tell(w == Way::OtherCommits ? OtherSeat::End::Commit : OtherSeat::End::Rollback);
            });
        int changed = -1;
        QString thrown;
        bool cancelledError = false;
        try {
            changed = ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), codes);
        } catch (const LockWaitCancelled &e) {
            cancelledError = true;
            thrown = e.message();
        } catch (const DataError &e) {
            thrown = e.message();
        }
        watch.timer.stop();
        const int ticks = watch.ticks;
        seat.end(OtherSeat::End::Commit);
        QVERIFY2(!seat.endedAlone(), "the other seat's timer never fired: the wait blocked the thread");
        QCOMPARE(seat.error(), QString());
        QVERIFY2(ticks > 0, "no event ran while the bulk change waited");
        QCOMPARE(watch.shown, BulkWaitingText);
        QVERIFY(!dm->FDTalvero.inTransaction());

        const int nowGrouped = scalar(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=5 AND ") + inList);
        const int nowJobs = scalar(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICO"));
        const int heldPrice = scalar(dm, QStringLiteral("SELECT CAST(PRECOVENDA * 10 AS INTEGER) FROM PRODUTOS WHERE "
                                                        "CODPRODUTO=%1").arg(held));
        if (w == Way::OtherRollsBack) {
            QCOMPARE(thrown, QString());
            QCOMPARE(changed, listed);
            QCOMPARE(nowGrouped, listed);
            QCOMPARE(nowJobs, jobs + 1);
            return;
        }
        // Every other way out leaves every product as it was (the first chunk too) and no journal.
        QCOMPARE(changed, -1);
        QCOMPARE(nowGrouped, grouped);
        QCOMPARE(nowJobs, jobs);
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM HISTORICOCAMPO")), 0);
        QCOMPARE(heldPrice, 715); // the other seat's change, as it left it
        if (w == Way::UserCancels) {
            QVERIFY(cancelledError);
            QCOMPARE(thrown, LockWaitCancelled::Message);
        } else {
            // The other seat's commit, or the limit: the catalogue's message for a conflict.
            QVERIFY(!cancelledError);
            QVERIFY2(thrown.startsWith(kGiveUp), qPrintable(thrown));
        }
    }

    // The user's way through the product form: "Salvar - F6" meets the other seat, Esc in the wait dialog
    // gives up with the form still open and nothing written; once the other seat is done, F6 saves.
    void formSaveCancelledThenSavedAgain()
    {
        TestServer server; // the form reads its species from the integration server
        TestEnvironment env(true, {QStringLiteral("codempresa=1")}, server.iniLines());
        server.setToken(env.dm());
        TFCadProduto form(env.catalogue());
        form._CodProduto = 12;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        env.dm()->CdsCadProduto->fieldByName(QStringLiteral("SKU")).setValue(QStringLiteral("SKU-ESPERA"));

        OtherSeat seat(env.dm(), kHold.arg(12));
        QCOMPARE(seat.startError(), QString());
        {
            Watch watch;
            watch.cancel = true;
            QTest::keyClick(&form, Qt::Key_F6);
            QVERIFY(watch.cancelled);
            QCOMPARE(watch.shown, ProductSave::WaitingText);
        }
        QCOMPARE(env.messages.errors, QStringList{LockWaitCancelled::Message});
        QVERIFY(form.isVisible());
        QVERIFY(StoredRow(*env.dm(), "SELECT SKU FROM PRODUTOS WHERE CODPRODUTO=12")["SKU"].toString() != QStringLiteral("SKU-ESPERA"));

        seat.end(OtherSeat::End::Rollback);
        env.messages.clear();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_F6);
        QVERIFY2(env.messages.errors.isEmpty(), qPrintable(env.messages.errors.join('\n')));
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(StoredRow(*env.dm(), "SELECT SKU FROM PRODUTOS WHERE CODPRODUTO=12")["SKU"].toString(), QStringLiteral("SKU-ESPERA"));
    }

    // Without a seat in the way nothing is shown and nothing waits.
    void freeRowsShowNothing()
    {
        TestEnvironment env(true);
        Watch watch;
        loadForEdit(env.dm(), 12);
        int code = 12;
        QString message;
        QVERIFY(ProductSave(env.catalogue()).Save(code, &message));
        QCOMPARE(ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QStringLiteral("5"), codesUpTo(20)),
                 scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO BETWEEN 1 AND 20")));
        QCOMPARE(watch.shown, QString());
    }

    // A product another seat holds between two listed ones, but not itself listed, is no reason to wait:
    // the bulk change goes through at once and leaves it alone.
    void heldProductOutsideTheListIsNotWaitedFor()
    {
        TestEnvironment env(true);
        TDm *dm = env.dm();
        const int held = 30;
        QStringList codes = codesUpTo(60);
        codes.removeAll(QString::number(held));
        const int listed = scalar(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODPRODUTO BETWEEN 1 AND 60 "
                                                     "AND CODPRODUTO<>%1").arg(held));
        const int heldGroup = scalar(dm, QStringLiteral("SELECT CODGRUPO FROM PRODUTOS WHERE CODPRODUTO=%1").arg(held));
        const int group = scalar(dm, QStringLiteral("SELECT MIN(CODGRUPO) FROM GRUPO WHERE CODGRUPO<>%1").arg(heldGroup));
        QVERIFY(group > 0);
        OtherSeat seat(dm, kHold.arg(held));
        QCOMPARE(seat.startError(), QString());
        Watch watch;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(ApplyBulkChange(env.catalogue(), BulkChangeOf(BulkField::Group), QString::number(group), codes), listed);
        QVERIFY2(clock.elapsed() < 5000, "the bulk change waited for the other seat");
        QCOMPARE(watch.shown, QString());
        seat.end(OtherSeat::End::Rollback);
        QVERIFY(!seat.endedAlone());
        QCOMPARE(scalar(dm, QStringLiteral("SELECT CODGRUPO FROM PRODUTOS WHERE CODPRODUTO=%1").arg(held)), heldGroup);
        QCOMPARE(scalar(dm, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS WHERE CODGRUPO=%1 AND CODPRODUTO BETWEEN 1 "
                                           "AND 60").arg(group)),
                 listed);
    }

    // The program asked to end (the window closed, a termination signal) while a save waits: it gives up
    // as on "Cancelar", rather than going on testing the row with no events running. Last: after it the
    // test process's event loops run no more.
    void programEndingGivesUp()
    {
        TestEnvironment env(true);
        loadForEdit(env.dm(), 12);
        env.dm()->CdsCadProduto->fieldByName(QStringLiteral("SKU")).setValue(QStringLiteral("SKU-FIM"));
        OtherSeat seat(env.dm(), kHold.arg(12));
        QCOMPARE(seat.startError(), QString());
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        int code = 12;
        QString message;
        const QString thrown = FailureOf([&] { ProductSave(env.catalogue()).Save(code, &message); });
        seat.end(OtherSeat::End::Rollback);
        QCOMPARE(thrown, LockWaitCancelled::Message);
        QVERIFY(StoredRow(*env.dm(), "SELECT SKU FROM PRODUTOS WHERE CODPRODUTO=12")["SKU"].toString() != QStringLiteral("SKU-FIM"));
    }
};

QTEST_MAIN(TestLockWait)
#include "tst_lockwait.moc"
