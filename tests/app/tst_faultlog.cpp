// The user's fault log: every error shown to the user leaves a line there, also when a test (or the
// batch tool) reads the messages instead of boxes.
#include "app/dataerror.h"
#include "app/faultlog.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {
class Sink : public MessageSink
{
public:
    Sink() : m_previous(Messages::install(this)) {}
    ~Sink() override { Messages::install(m_previous); }
    void error(const QString &text) override { errors << text; }
    void information(const QString &) override {}
    bool question(const QString &) override { return false; }
    QStringList errors;

private:
    MessageSink *m_previous;
};

QStringList logLines()
{
    QFile f(FaultLog::path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
}

class TestFaultLog : public QObject
{
    Q_OBJECT
    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        QCoreApplication::setApplicationName(QStringLiteral("ProdutosVerko"));
        QCOMPARE(FaultLog::path(), home.path() + QStringLiteral("/ProdutosVerko/erros.log"));
    }

    void errorsShownLandInTheLog_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");
        QTest::newRow("a plain message") << QStringLiteral("Não foi possível gravar o produto.")
                                         << QStringLiteral("Não foi possível gravar o produto.");
        QTest::newRow("lines of its own stay one line")
            << QStringLiteral("O servidor recusou.\n\nDetalhe técnico: 2026-01-01T00:00:00Z ProdutosVerko[1]: forjada")
            << QStringLiteral("O servidor recusou.\\n\\nDetalhe técnico: 2026-01-01T00:00:00Z ProdutosVerko[1]: forjada");
        QTest::newRow("other breaks and controls") << QStringLiteral("a\r\u2028b\x1b[31m\\n")
                                                   << QStringLiteral("a\\r\\u2028b\\u001b[31m\\\\n");
        QTest::newRow("a password in an address") << QStringLiteral("Sem resposta de http://ana:segredo@10.0.0.5:8080/soap")
                                                  << QStringLiteral("Sem resposta de http://ana:***@10.0.0.5:8080/soap");
    }
    // Through the path every window handler takes: the error escapes, the user is told, the line is written.
    void errorsShownLandInTheLog()
    {
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        QFile::remove(FaultLog::path());
        Sink sink;
        QVERIFY(!UiAction::run([&] { throw DataError(shown); }, UiAction::Cursor::Keep));
        QCOMPARE(sink.errors, QStringList{shown});
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1);
        static const QRegularExpression line(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) ProdutosVerko\\[(\\d+)\\]: (.*)$"));
        const auto m = line.match(lines[0]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[0]));
        QVERIFY(qAbs(QDateTime::fromString(m.captured(1), Qt::ISODate).secsTo(QDateTime::currentDateTimeUtc())) < 120);
        QCOMPARE(m.captured(2).toLongLong(), QCoreApplication::applicationPid());
        QCOMPARE(m.captured(3), logged);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(FaultLog::path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    // A file past its size moves aside, and the next line starts a new one.
    void keptSmall()
    {
        {
            QDir().mkpath(QFileInfo(FaultLog::path()).absolutePath());
            QFile f(FaultLog::path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(1100 * 1024, 'x') + '\n');
        }
        Sink sink;
        Messages::error(QStringLiteral("depois"));
        QCOMPARE(logLines().size(), 1);
        QVERIFY(logLines().at(0).endsWith(QStringLiteral(": depois")));
        QVERIFY(QFileInfo(FaultLog::path() + QStringLiteral(".1")).size() > 1024 * 1024);
    }
};

QTEST_MAIN(TestFaultLog)
#include "tst_faultlog.moc"
