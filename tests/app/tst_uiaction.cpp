/*
 * Passes UiAction::run callables that complete or throw, and checks its return value, the message
 * shown and the override cursor. CursorAwareSink takes the place of the message sink while it
 * lives and notes at each error whether an override cursor was still set, which makes the order of
 * restoring and showing visible. The cursor stack belongs to the application and is shared by the
 * tests, so each must leave it empty.
 */
#include "app/dataerror.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include <QApplication>
#include <QtTest>
#include <functional>
#include <new>

namespace {
// Records each message with whether a wait cursor was still up when it was shown.
class CursorAwareSink : public MessageSink
{
public:
    // Keeps what install() hands back, so that the destructor can put it in place again when the
    // test ends, also after a failed check.
    CursorAwareSink() : m_previous(Messages::install(this)) {}
    ~CursorAwareSink() override { Messages::install(m_previous); }
    void error(const QString &text) override
    {
        errors << text;
        cursorUpAtMessage << (QApplication::overrideCursor() != nullptr);
    }
    // Filed with the errors, so an unexpected information box breaks the checks on their number.
    void information(const QString &text) override { errors << text; }
    bool question(const QString &) override { return true; }
    QStringList errors;
    QList<bool> cursorUpAtMessage;

private:
    MessageSink *m_previous;
};
} // namespace

class TestUiAction : public QObject
{
    Q_OBJECT
private slots:
    void eachFailureBecomesItsMessage_data()
    {
        // Selects the throw in the switch of the test; 0 has no case there and completes.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<QString>("startsWith");
        QTest::addColumn<QString>("alsoSays");
        const QString internal = QString::fromUtf8(UiAction::InternalErrorMessage);
        QTest::newRow("completes") << 0 << true << QString() << QString();
        QTest::newRow("data error keeps its own text")
            << 1 << false << QStringLiteral("Produto não encontrado; confira o código.") << QString();
        QTest::newRow("out of memory") << 2 << false << QString::fromUtf8(UiAction::OutOfMemoryMessage) << QString();
        QTest::newRow("internal fault keeps the technical text")
            << 3 << false << internal << QStringLiteral("vector::_M_range_check");
        // A thrown int carries no text of its own, so the message must supply the word.
        QTest::newRow("unknown throw") << 4 << false << internal << QStringLiteral("desconhecida");
    }

    void eachFailureBecomesItsMessage()
    {
        QFETCH(int, kind);
        QFETCH(bool, completes);
        QFETCH(QString, startsWith);
        QFETCH(QString, alsoSays);
        CursorAwareSink sink;
        // Starts false, so a run that skips the callable fails as well.
        bool waitedWhileRunning = false;
        const bool done = UiAction::run([&] {
            const QCursor *c = QApplication::overrideCursor();
            waitedWhileRunning = c && c->shape() == Qt::WaitCursor;
            switch (kind) {
            case 1: throw DataError(QStringLiteral("Produto não encontrado; confira o código."));
            case 2: throw std::bad_alloc();
            case 3: throw std::out_of_range("vector::_M_range_check");
            // Not derived from std::exception, so a handler for that type does not take it.
            case 4: throw 42;
            default: break;
            }
        });
        QCOMPARE(done, completes);
        QVERIFY(waitedWhileRunning);
        // Restored on every path, and before the message box appears.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        if (completes) {
            QVERIFY(sink.errors.isEmpty());
            return;
        }
        QCOMPARE(sink.errors.size(), 1);
        QCOMPARE(sink.cursorUpAtMessage, QList<bool>{false});
        const QString shown = sink.errors.first();
        // With no second text the message must match exactly; otherwise the fixed text opens it
        // and the technical detail may stand anywhere in it.
        if (alsoSays.isEmpty())
            QCOMPARE(shown, startsWith);
        else
            QVERIFY2(shown.startsWith(startsWith) && shown.contains(alsoSays), qPrintable(shown));
    }

    void keepCursorLeavesTheCursorAlone()
    {
        CursorAwareSink sink;
        // A shape other than the wait cursor, so finding it afterwards shows that run() neither
        // covered nor removed it.
        QApplication::setOverrideCursor(Qt::PointingHandCursor);
        const bool done = UiAction::run([] { throw DataError(QStringLiteral("x")); }, UiAction::Cursor::Keep);
        QVERIFY(!done);
        QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::PointingHandCursor);
        // Takes off the cursor this test set; left on the stack, it would break the nullptr check
        // of the next test.
        QApplication::restoreOverrideCursor();
        QCOMPARE(sink.errors, QStringList{QStringLiteral("x")});
    }

    void nestedActionsRestoreOnlyTheirOwnCursor()
    {
        CursorAwareSink sink;
        UiAction::run([] {
            UiAction::run([] { throw DataError(QStringLiteral("inner")); });
            // The inner run has turned the exception into a message and taken off its own cursor;
            // the outer one's must still be there.
            QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
        });
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(sink.errors, QStringList{QStringLiteral("inner")});
    }
};

// Creates a QApplication, which the override cursor needs.
QTEST_MAIN(TestUiAction)
#include "tst_uiaction.moc"
