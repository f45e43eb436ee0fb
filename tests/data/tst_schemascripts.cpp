// The scripts that create the databases give the same rows whatever locale the administrator's terminal
// has: isql-fb would otherwise drop every accented letter of the demo data without a word.
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The environment of a login shell with only these locale variables set.
QProcessEnvironment shellWith(const QStringList &localeVariables)
{
    // The environment starts empty and takes over just the names listed below, so no LANG or LC_
    // variable of the machine running the test gets in. A name that is not set here stays unset
    // instead of becoming empty.
    const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment e;
    for (const char *keep : {"PATH", "HOME", "TMPDIR", "FIREBIRD_LOCK", "FIREBIRD_TMP"})
        if (mine.contains(QLatin1String(keep)))
            e.insert(QLatin1String(keep), mine.value(QLatin1String(keep)));
    // Splits at the first equals sign: "LANG=C" becomes the name LANG and the value C.
    for (const QString &v : localeVariables)
        e.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
    return e;
}

// Every value of `sql`'s rows, one line a row.
QStringList rowsOf(const QString &database, const QString &sql)
{
    // Errors are returned as rows too, so the caller's comparison fails and shows their text.
    QStringList rows;
    {
        // The inner block ends the life of `db` and the query before removeDatabase, which needs
        // the connection unused. The name "scripts" can then serve the next call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("scripts"));
        db.setDatabaseName(database);
        // The connection asks for UTF-8 itself, so what is read back does not depend on the locale
        // of the test.
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
        if (!db.open()) {
            rows << QStringLiteral("cannot open: ") + db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(sql))
                rows << QStringLiteral("cannot read: ") + q.lastError().text();
            while (q.next()) {
                QStringList values;
                // Trimmed because CHAR columns come padded with blanks; a null becomes an empty
                // text.
                for (int i = 0; i < q.record().count(); ++i)
                    values << q.value(i).toString().trimmed();
                rows << values.join(QLatin1Char('|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("scripts"));
    return rows;
}

// One database to create and check: how its script is called, what is read back and what has to be
// found there.
struct Database
{
    QStringList scriptArgs; // after the script's name; {file} is the file to create
    QString script;
    QString sql;            // the rows compared
    QStringList mustHold;   // texts that must be among them as written in the script
};

QList<Database> databases()
{
    QList<Database> list;
    list << Database{QStringList{QStringLiteral("{file}"), QStringLiteral("--demo")}, QStringLiteral("create_catalogue.sh"),
                     QStringLiteral("SELECT CODPRODUTO, DESCRICAO, NOMECOMERCIAL FROM PRODUTOS ORDER BY CODPRODUTO"),
                     QStringList{QStringLiteral("CAIBRO IPÊ 5X6"), QStringLiteral("MAÇARANDUBA")}};
    // rowsOf joins the values with bars, so "|IPÊ|" matches a middle column holding exactly that
    // word and not a longer name containing it.
    list << Database{QStringList{QStringLiteral("integracao"), QStringLiteral("{file}"), QStringLiteral("--demo")},
                     QStringLiteral("create_remote.sh"),
                     QStringLiteral("SELECT CODESPECIE, DESCRICAO, NOMECIENTIFICO FROM ESPECIES ORDER BY CODESPECIE"),
                     QStringList{QStringLiteral("|IPÊ|"), QStringLiteral("|JATOBÁ|")}};
    list << Database{QStringList{QStringLiteral("erp"), QStringLiteral("{file}"), QStringLiteral("--demo")},
                     QStringLiteral("create_remote.sh"), QStringLiteral("SELECT R_E_C_N_O_, B1_DESC FROM SB1010 ORDER BY R_E_C_N_O_"),
                     QStringList{QStringLiteral("IPÊ")}};
    return list;
}

} // namespace

// Creates database `index` of databases() in `dir` from a shell with these locale variables; its rows.
QStringList createAndRead(const QTemporaryDir &dir, int index, const QStringList &locale)
{
    const Database d = databases().at(index);
    // The index keeps the databases apart within one directory.
    const QString file = dir.filePath(QStringLiteral("db%1.fdb").arg(index));
    QStringList args = d.scriptArgs;
    args.replaceInStrings(QStringLiteral("{file}"), file);
    QProcess p;
    p.setProcessEnvironment(shellWith(locale));
    p.start(QStringLiteral(VERKO_SOURCE_DIR "/db/") + d.script, args);
    // A script that runs longer than five minutes, crashes or returns a nonzero code gives a
    // single row with its error output in place of the data.
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {d.script + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError())};
    return rowsOf(file, d.sql);
}

class TestSchemaScripts : public QObject
{
    Q_OBJECT
    QList<QStringList> m_reference; // each database's rows made under C.UTF-8

private slots:
    void initTestCase()
    {
        QTemporaryDir dir;
        for (int i = 0; i < databases().size(); ++i) {
            m_reference << createAndRead(dir, i, {QStringLiteral("LC_ALL=C.UTF-8")});
            const QString all = m_reference.last().join(QLatin1Char('\n'));
            const Database d = databases().at(i);
            // The reference must hold the accented texts itself; otherwise runs that had all lost
            // the same letters would still compare equal.
            for (const QString &text : d.mustHold)
                QVERIFY2(all.contains(text), qPrintable(d.script + QStringLiteral(" lost \"") + text + QStringLiteral("\"")));
        }
    }

    void sameRowsInEveryLocale_data()
    {
        QTest::addColumn<QStringList>("locale");
        QTest::newRow("no locale variables") << QStringList{};
        QTest::newRow("LANG=C") << QStringList{QStringLiteral("LANG=C")};
        QTest::newRow("LC_ALL=POSIX") << QStringList{QStringLiteral("LC_ALL=POSIX")};
        QTest::newRow("a locale not installed") << QStringList{QStringLiteral("LANG=xx_YY.UTF-8")};
        QTest::newRow("pt_BR") << QStringList{QStringLiteral("LANG=pt_BR.UTF-8")};
        QTest::newRow("pt_BR in Latin-1") << QStringList{QStringLiteral("LC_ALL=pt_BR.ISO-8859-1")};
    }
    void sameRowsInEveryLocale()
    {
        QFETCH(QStringList, locale);
        // A fresh directory for each locale, so that the scripts create their files anew and no
        // earlier database is read by mistake.
        QTemporaryDir dir;
        for (int i = 0; i < databases().size(); ++i) {
            const QStringList rows = createAndRead(dir, i, locale);
            // A failed script or an unreadable database gives few rows, which are printed here in
            // full before the comparison with the reference.
            QVERIFY2(rows.size() > 10, qPrintable(rows.join(QLatin1Char('\n'))));
            QCOMPARE(rows, m_reference.at(i));
        }
    }
};

QTEST_GUILESS_MAIN(TestSchemaScripts)
#include "tst_schemascripts.moc"
