// INI file rules, the command line and the shared text helpers.
#include "app/inifile.h"
#include "app/uconsts.h"
#include "app/ufuncoescomuns.h"
#include "app/ufuncwin.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestConfig : public QObject
{
    Q_OBJECT
private slots:
    void serialIsEightUpperHexDigits()
    {
        const QString s = NrSerie(QStringLiteral("C"));
        QCOMPARE(s.size(), 8);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(s).hasMatch());
    }

    void iniPathIsExeFolderConfiguracoesSerial()
    {
        SetExeFolderForTesting(QStringLiteral("/opt/my prog"));
        QCOMPARE(IniTalvero(), QStringLiteral("/opt/my prog/configuracoes/") + NrSerie() + QStringLiteral(".Ini"));
        SetExeFolderForTesting(QString());
    }

    void missingFileReadsEmptyAndCreatesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/configuracoes/X.Ini");
        const QString v = IniFile::read(path, QStringLiteral("DADOS"), QStringLiteral("DATABASE"));
        QVERIFY(v.isEmpty());
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QDir(dir.path() + QStringLiteral("/configuracoes")).exists());
    }

    void writeIntoMissingFolderFailsWithPath()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/configuracoes/X.Ini");
        try {
            IniFile::write(path, QStringLiteral("DADOS"), QStringLiteral("WEBSERVICE"), QStringLiteral("x"));
            QFAIL("the write should fail");
        } catch (const IniWriteError &e) {
            QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("Unable to write to ") + path);
        }
        QVERIFY(!QFile::exists(path));
    }

    void writeKeepsOtherKeysAndReadsBackExactly()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/t.Ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[OUTRA]\r\nA=1\r\n[dados]\r\nDATABASE= /var/db/a,b.fdb \r\nIPSERVERSP=10.0.0.5\r\n");
        f.close();
        IniFile::write(path, QStringLiteral("DADOS"), QStringLiteral("WEBSERVICE"), QStringLiteral("http://h:1/p"));
        IniFile::write(path, QStringLiteral("DADOS"), QStringLiteral("IPSERVERSP"), QStringLiteral("srv"));
        // Values come back as stored: no trimming, commas kept.
        QCOMPARE(IniFile::read(path, QStringLiteral("DADOS"), QStringLiteral("DATABASE")), QStringLiteral(" /var/db/a,b.fdb "));
        QCOMPARE(IniFile::read(path, QStringLiteral("Dados"), QStringLiteral("webservice")), QStringLiteral("http://h:1/p"));
        QCOMPARE(IniFile::read(path, QStringLiteral("DADOS"), QStringLiteral("IPSERVERSP")), QStringLiteral("srv"));
        QCOMPARE(IniFile::read(path, QStringLiteral("OUTRA"), QStringLiteral("A")), QStringLiteral("1"));
        QCOMPARE(IniFile::read(path, QStringLiteral("DADOS"), QStringLiteral("A")), QString());
    }

    void newFileHoldsOnlyTheWrittenKey()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/n.Ini");
        IniFile::write(path, QStringLiteral("DADOS"), QStringLiteral("WEBSERVICE"), QStringLiteral("u"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[DADOS]\r\nWEBSERVICE=u\r\n"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("code"); // "<none>": taken from the database
        QTest::newRow("codempresa=7") << "codempresa=7" << "7";
        QTest::newRow("upper key") << "CODEMPRESA=7" << "<none>";
        QTest::newRow("other key") << "codigo=7" << "<none>";
        QTest::newRow("key alone") << "codempresa" << "<none>";
        QTest::newRow("empty") << "" << "<none>";
        QTest::newRow("quoted value") << "codempresa=\"12\"" << "12";
        QTest::newRow("quoted with blank") << "codempresa=\"1 2\"" << "1 2";
        QTest::newRow("blank splits") << "codempresa=3 4" << "3";
        QTest::newRow("blank before key") << " codempresa=5" << "5";
    }
    void commandLine()
    {
        QFETCH(QString, argument);
        QFETCH(QString, code);
        const QString got = CompanyCodeFromArgument(argument);
        if (code == QLatin1String("<none>"))
            QVERIFY(got.isNull());
        else
            QCOMPARE(got, code);
    }

    void splitString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("plain") << "a=b" << QStringList{"a", "b"};
        QTest::newRow("blanks separate") << "a b=c" << QStringList{"a", "b", "c"};
        QTest::newRow("quotes whole") << "\"a b\"=\"c=d\"" << QStringList{"a b", "c=d"};
        QTest::newRow("doubled quote") << "\"a\"\"b\"" << QStringList{"a\"b"};
        QTest::newRow("trailing delimiter") << "a=" << QStringList{"a", ""};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void splitString()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QStringList list{QStringLiteral("old")};
        SplitString(QLatin1Char('='), text, list);
        QCOMPARE(list, pieces);
    }

    // Every letter is upper-cased, as the database's UPPER() does under UTF8.
    void searchPattern_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("leading");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("accent and digit") << "tábua larga 3" << true << "%TÁBUA%LARGA%3%";
        QTest::newRow("circumflex") << "ipê" << true << "%IPÊ%";
        QTest::newRow("cedilla and tilde") << "maçaranduba pião" << true << "%MAÇARANDUBA%PIÃO%";
        QTest::newRow("end only") << "pinus 2x4" << false << "PINUS%2X4%";
        QTest::newRow("quote kept for the literal") << "d'agua" << true << "%D'AGUA%";
    }
    void searchPattern()
    {
        QFETCH(QString, typed);
        QFETCH(bool, leading);
        QFETCH(QString, pattern);
        QCOMPARE(SearchPattern(typed, leading), pattern);
    }

    void companyCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("known");
        QTest::newRow("number") << "1" << true;
        QTest::newRow("blanks around") << " 12 " << true;
        QTest::newRow("empty (codempresa=)") << "" << false;
        QTest::newRow("not read") << QString() << false;
        QTest::newRow("not a number") << "x" << false;
        QTest::newRow("number and more") << "1 or 1=1" << false;
    }
    void companyCode()
    {
        QFETCH(QString, code);
        QFETCH(bool, known);
        QCOMPARE(CompanyCodeKnown(code), known);
    }

    void helpers()
    {
        QCOMPARE(SoNumero(QStringLiteral("tábua larga 3 x 12")), QStringLiteral("312"));
        QCOMPARE(QuotedStr(QStringLiteral("d'agua")), QStringLiteral("'d''agua'"));
        QCOMPARE(ArredondaCasa(1.23456, 3), 1.235);
        QCOMPARE(ArredondaCasa(0.0625, 3), 0.062);
        const QLocale br(QLocale::Portuguese, QLocale::Brazil);
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        QCOMPARE(FormatFloat(QStringLiteral("###,##0.000"), 1234.5, br), QStringLiteral("1.234,500"));
        QCOMPARE(FormatFloat(QStringLiteral("###,##0.00"), 1234.5, us), QStringLiteral("1,234.50"));
        QCOMPARE(FormatFloat(QStringLiteral("###,##0.###"), 1234.5, br), QStringLiteral("1.234,5"));
        QCOMPARE(FormatFloat(QStringLiteral("###,##0.###"), 12, br), QStringLiteral("12"));
        QCOMPARE(FormatFloat(QStringLiteral("###,##0.00"), 0.005, br), QStringLiteral("0,01"));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
