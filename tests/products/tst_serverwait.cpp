// The windows never wait on the catalogue's server: while a call is out they keep repainting, a call that
// takes a while shows "Aguardando o servidor" with "Cancelar", and cancelling gives the call up at once,
// nothing of the action written, the next action working.
#include "catalog/catalogsession.h"
#include "app/linkwatch.h"
#include "catalog/localprovider.h"
#include "faultproxy.h"
#include "products/serverwaitdialog.h"
#include "testsupport.h"
#include "whenmodal.h"
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace {
// The longest gap between the ticks of a 10 ms timer on the windows' thread: how long they could not repaint.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
            ++m_ticks;
        });
        m_timer.start(10);
    }
    qint64 longest() const { return m_longest; }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    int m_ticks = 0;
};

// A statement that keeps the engine busy for many seconds and can be cancelled.
const QString kLongCount = QStringLiteral(
    "SELECT COUNT(*) FROM RDB$FIELDS A CROSS JOIN RDB$FIELDS B CROSS JOIN RDB$FIELDS C CROSS JOIN RDB$FIELDS D");

QString productModel(TDm &dm)
{
    return StoredRow(dm, QStringLiteral("SELECT MODELO FROM PRODUTOS WHERE CODPRODUTO = 1")).value(QStringLiteral("MODELO")).toString();
}
}

class TestServerWait : public QObject
{
    Q_OBJECT
    LinkDeadlines m_saved;

private slots:
    void initTestCase()
    {
        m_saved = CurrentLinkDeadlines();
        ServerWaitDialog::Install();
    }
    void cleanupTestCase()
    {
        SetWireWait({});
        SetLinkDeadlines(m_saved);
    }

    // A long statement: the windows keep their heartbeat, the dialog comes up, "Cancelar" ends the call with
    // words that say so, the transaction it ran in is rolled back, and the next action works.
    void longCallShowsTheDialogAndCancels()
    {
        TestEnvironment env(true);
        LocalConnection &c = env.catalogue().connection();
        c.setOwnThread(true);
        const QString before = productModel(*env.dm());
        bool shown = false;
        qint64 cancelledAt = 0;
        QElapsedTimer clock;
        Heartbeat beat;
        QString failure;
        {
            WhenModal answer = WhenModal::of<ServerWaitDialog>([&](ServerWaitDialog *d) {
                shown = true;
                QVERIFY(d->LbMensagem->text().contains(QStringLiteral("servidor do catálogo")));
                cancelledAt = clock.elapsed();
                d->BtnCancelar->click();
            });
            clock.start();
            failure = FailureOf([&] {
                CatalogTransaction t(c);
                t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = 'CANCELADO' WHERE CODPRODUTO = 1")).exec();
                t.statement(kLongCount).scalar();
                t.finish();
            });
        }
        const qint64 took = clock.elapsed();
        qInfo("dialog after %lld ms, call over %lld ms after the cancel, longest gap between ticks %lld ms",
              cancelledAt, took - cancelledAt, beat.longest());
        QVERIFY(shown);
        QVERIFY2(failure.startsWith(LocalConnection::CancelledMessage), qPrintable(failure));
        QVERIFY2(cancelledAt >= ServerWaitDialog::ShowAfterMs, qPrintable(QString::number(cancelledAt)));
        // The cancel is answered by a working engine at once; a link that is dead too is cut within seconds.
        QVERIFY2(took - cancelledAt < 5000, qPrintable(QString::number(took - cancelledAt)));
        QVERIFY2(beat.longest() < 1000, qPrintable(QString::number(beat.longest())));
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(productModel(*env.dm()), before);
        // The next action works.
        CatalogTransaction t(c);
        t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = 'DEPOIS' WHERE CODPRODUTO = 1")).exec();
        t.finish();
        QCOMPARE(productModel(*env.dm()), QStringLiteral("DEPOIS"));
    }

    // A stalled link to the server (a pulled cable): the windows repaint all along, the dialog comes up, and
    // the call is given up by itself within its deadline when nobody cancels it.
    void stalledLinkIsGivenUpWhileTheWindowsRepaint()
    {
        if (!TestDb::onServer())
            QSKIP("a link to a Firebird server is needed: runs in the fbserver pass");
        TestEnvironment env(true);
        SetLinkDeadlines({2, 2}); // after the catalogue read its own from the INI
        QString path = env.databasePath();
        path.remove(QRegularExpression(QStringLiteral("^[^:]+:")));
        FaultProxy proxy(QStringLiteral("127.0.0.1"), 3050);
        LocalConnection c(QStringLiteral("PostoLento"));
        c.setDatabaseName(QStringLiteral("127.0.0.1/%1:%2").arg(proxy.port()).arg(path));
        c.setOwnThread(true);
        CatalogSession::scalar(c, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS"));
        proxy.setMode(FaultProxy::Mode::Stall);
        bool shown = false;
        Heartbeat beat;
        QElapsedTimer clock;
        clock.start();
        QString failure;
        {
            WhenModal seen = WhenModal::of<ServerWaitDialog>([&](ServerWaitDialog *) { shown = true; });
            failure = FailureOf([&] { CatalogSession::scalar(c, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS")); });
        }
        qInfo("given up after %lld ms, longest gap between ticks %lld ms", clock.elapsed(), beat.longest());
        QVERIFY(shown);
        QVERIFY2(failure.contains(QStringLiteral("não respondeu em 2 s")), qPrintable(failure));
        QVERIFY2(beat.longest() < 1000, qPrintable(QString::number(beat.longest())));
        // Cancelled by the user on the stalled link: said as a cancel, within the grace the cancel gets, not
        // as a server that ran out of time.
        SetLinkDeadlines({30, 30});
        clock.restart();
        {
            WhenModal answer = WhenModal::of<ServerWaitDialog>([&](ServerWaitDialog *d) { d->BtnCancelar->click(); });
            failure = FailureOf([&] {
                CatalogTransaction t(c);
                t.statement(QStringLiteral("UPDATE PRODUTOS SET MODELO = 'PARADO' WHERE CODPRODUTO = 1")).exec();
                t.finish();
            });
        }
        qInfo("cancelled on the stalled link: over after %lld ms", clock.elapsed());
        QVERIFY2(failure.startsWith(LocalConnection::CancelledMessage), qPrintable(failure));
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        SetLinkDeadlines(m_saved);
        proxy.setMode(FaultProxy::Mode::Pass);
        QVERIFY(CatalogSession::scalar(c, QStringLiteral("SELECT COUNT(*) FROM PRODUTOS")).toInt() > 0);
        QVERIFY(productModel(*env.dm()) != QStringLiteral("PARADO"));
    }
};

QTEST_MAIN(TestServerWait)
#include "tst_serverwait.moc"
