// Firebird's own errors told in Portuguese: real statements that provoke each fault on a fixture
// catalogue, run through the data layer as the windows and commands run theirs.
#include "catalog/catalogsession.h"
#include "catalog/firebirderrors.h"
#include "catalog/localprovider.h"
#include "testsupport.h"
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <future>

namespace {
// Runs each failing statement of a table twice on a fresh fixture catalogue: straight through the
// Qt driver, to pin the native code and how Classify reads it, and then through LocalProvider, to
// check the text shown to the user. CatalogueFile owns the database file, its connection and
// provider, and turns a raised DataError into a string for checkShown to take apart. Three further
// tests need more than one statement: a user without rights, an attachment ended from outside, and
// two transactions on one row. The expected leads count on the keys, widths and rows of this
// script, so change both together.
const char *kFixture = R"SQL(
CREATE TABLE MADEIRA (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(10) NOT NULL, PRECO NUMERIC(4,2),
  ESPECIE INTEGER, ESTOQUE INTEGER CHECK (ESTOQUE IS NULL OR ESTOQUE >= 0));
CREATE TABLE PECA (ID INTEGER NOT NULL PRIMARY KEY, MADEIRA INTEGER REFERENCES MADEIRA (ID));
CREATE UNIQUE INDEX UX_MADEIRA_NOME ON MADEIRA (NOME);
CREATE EXCEPTION E_MADEIRA_TRAVADA 'madeira travada pelo estoque';
SET TERM ^;
CREATE TRIGGER TR_MADEIRA_TRAVADA FOR MADEIRA BEFORE UPDATE AS BEGIN
  IF (NEW.ID = 2 AND NEW.NOME = 'TRAVAR') THEN EXCEPTION E_MADEIRA_TRAVADA;
END^
SET TERM ;^
INSERT INTO MADEIRA (ID, NOME, PRECO) VALUES (1, 'IPE', 10);
INSERT INTO MADEIRA (ID, NOME, PRECO) VALUES (2, 'PINUS', 5);
INSERT INTO PECA (ID, MADEIRA) VALUES (1, 1);
COMMIT;
)SQL";

using Fault = FirebirdErrors::Fault;

// What the user reads: the Portuguese lead, and below it the database's own text.
void checkShown(const QString &shown, const QString &lead, const QString &technical)
{
    // The separator starts with two line breaks, so what stands left of it is the lead alone, with
    // no blank line at its end.
    const int at = int(shown.indexOf(QStringLiteral("\n\nDetalhe técnico: ")));
    // Greater than zero refuses both a message without the separator (-1) and one with nothing
    // before it (0). A failed check returns from this helper only; the calling test goes on with
    // its next line.
    QVERIFY2(at > 0, qPrintable(shown));
    const QString told = shown.left(at);
    QVERIFY2(told.startsWith(lead), qPrintable(shown));
    QVERIFY2(shown.mid(at).contains(technical, Qt::CaseInsensitive), qPrintable(shown));
    // The English text is below the line only.
    QVERIFY2(!told.contains(technical, Qt::CaseInsensitive), qPrintable(shown));
}

class CatalogueFile
{
public:
    CatalogueFile()
    {
        // The counter gives every instance its own connection name (Erros1, Erros2 and so on), as
        // the table test builds one instance for each row.
        static int serial = 0;
        ++serial;
        path = TestDb::freshCatalogue(dir.path());
        // A failed script does not stop the constructor. The result is kept in ok, which each test
        // must check before it trusts the tables.
        ok = TestDb::runScript(path, QString::fromUtf8(kFixture));
        connection = std::make_unique<LocalConnection>(QStringLiteral("Erros%1").arg(serial));
        connection->setDatabaseName(path);
        provider = std::make_unique<LocalProvider>(QStringLiteral("Erros"), connection.get());
    }
    // The message of the DataError a statement raises through the data layer; empty when it ran.
    QString failure(const QString &sql, const Params &params = {})
    {
        try {
            // The choice looks at the first six letters as written, in capitals. "SELEC 1 FROM
            // ..." therefore goes to execute, and a query in small letters would go there too.
            if (sql.startsWith(QLatin1String("SELECT"))) {
                ResultTable out;
                provider->open(sql, params, out);
            } else {
                provider->execute(sql, params);
            }
        } catch (const DataError &e) {
            return e.message();
        }
        return QString();
    }
    // The order of the members matters: they are destroyed from the last to the first, so the
    // provider goes before the connection it points to, and both before the directory is removed
    // with the database in it.
    QTemporaryDir dir;
    QString path;
    bool ok = false;
    std::unique_ptr<LocalConnection> connection;
    std::unique_ptr<LocalProvider> provider;
};
}

class TestFirebirdErrors : public QObject
{
    Q_OBJECT
private slots:
    // The lead is only the beginning of the expected text, so a row may stop in the middle of a
    // sentence.
    void statements_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("boundText"); // bound to :TEXTO when not null
        QTest::addColumn<QString>("code");      // the driver's native error code
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QString>("technical");
        // Without a bound text the column holds a null QString, which the test tells apart from an
        // empty one. All the texts go through fromUtf8 because the leads carry accents.
        auto row = [](const char *name, const char *sql, const char *code, Fault fault, const char *lead,
                      const char *technical, const char *bound = nullptr) {
            QTest::newRow(name) << QString::fromUtf8(sql) << (bound ? QString::fromUtf8(bound) : QString())
                                << QString::fromUtf8(code) << int(fault) << QString::fromUtf8(lead)
                                << QString::fromUtf8(technical);
        };
        // CEDRO is a free name, so only the primary key is broken. In the next row ID 3 is free
        // and only the unique index on NOME is broken.
        row("primary key", "INSERT INTO MADEIRA (ID, NOME) VALUES (1, 'CEDRO')", "-803", Fault::Duplicate,
            "Já existe no cadastro um registro com este valor, que não pode se repetir (ID = 1).", "PRIMARY or UNIQUE KEY");
        row("unique index", "INSERT INTO MADEIRA (ID, NOME) VALUES (3, 'IPE')", "-803", Fault::Duplicate,
            "Já existe no cadastro um registro com este valor, que não pode se repetir (NOME = 'IPE').", "duplicate value");
        row("foreign key: no such row", "INSERT INTO PECA (ID, MADEIRA) VALUES (2, 99)", "-530", Fault::MissingReference,
            "Um código informado não existe no cadastro (MADEIRA = 99)", "FOREIGN KEY");
        // The code is the same -530 as in the row before, so the fault cannot be told from the
        // code alone; this is why Classify is also given the database's text. PECA 1 points to
        // MADEIRA 1, which blocks the delete.
        row("foreign key: row in use", "DELETE FROM MADEIRA WHERE ID=1", "-530", Fault::ReferencedRow,
            "Este registro não pode ser excluído", "references are present");
        row("not null", "INSERT INTO MADEIRA (ID) VALUES (4)", "-625", Fault::MissingValue,
            "Falta preencher um campo obrigatório (NOME).", "validation error");
        row("check", "UPDATE MADEIRA SET ESTOQUE=-1 WHERE ID=2", "-297", Fault::RuleBroken,
            "Um valor informado não é aceito pelas regras do cadastro.", "CHECK constraint");
        // The bound text has 19 characters for a VARCHAR(10). This row and the next two share code
        // -802 and differ only in the text.
        row("string right truncation", "UPDATE MADEIRA SET NOME=:TEXTO WHERE ID=2", "-802", Fault::TextTooLong,
            "Um texto informado é mais longo do que o campo aceita (cabem 10 caracteres).", "string right truncation",
            "MAÇARANDUBA SERRADA");
        // Firebird keeps NUMERIC(4,2) as a 16-bit count of hundredths: 1000 would be 100000, above
        // 32767. A price of 100 is 10000 and still fits, so it would not provoke the fault.
        row("numeric overflow", "UPDATE MADEIRA SET PRECO=1000 WHERE ID=2", "-802", Fault::NumberOutOfRange,
            "Um número informado é grande demais para o campo.", "out of range");
        row("divide by zero", "SELECT 1/0 FROM RDB$DATABASE", "-802", Fault::DivideByZero,
            "Uma conta da operação dividiria por zero.", "divide by zero");
        row("conversion", "UPDATE MADEIRA SET ESPECIE='abc' WHERE ID=2", "-413", Fault::Conversion,
            "Um valor informado não é do tipo que o campo aceita", "conversion error");
        row("table unknown", "SELECT * FROM NAOEXISTE", "-204", Fault::TableUnknown,
            "O banco de dados do catálogo não tem uma tabela que o programa usa", "Table unknown");
        row("column unknown", "SELECT NADA FROM MADEIRA", "-206", Fault::ColumnUnknown,
            "O banco de dados do catálogo não tem um campo que o programa usa", "Column unknown");
        // The trigger refuses only this name on this ID. The lead carries the exception's message,
        // while its name may appear only in the technical part.
        row("the catalogue's own refusal", "UPDATE MADEIRA SET NOME='TRAVAR' WHERE ID=2", "-836", Fault::Refused,
            "O banco de dados do catálogo recusou a operação: madeira travada pelo estoque.", "E_MADEIRA_TRAVADA");
        row("anything else", "SELEC 1 FROM RDB$DATABASE", "-104", Fault::Other,
            "O banco de dados do catálogo recusou a operação.", "Token unknown");
    }
    void statements()
    {
        QFETCH(QString, sql);
        QFETCH(QString, boundText);
        QFETCH(QString, code);
        QFETCH(int, fault);
        QFETCH(QString, lead);
        QFETCH(QString, technical);
        CatalogueFile c;
        QVERIFY(c.ok);

        // The code the driver really reports for it.
        {
            // The inner block ends the query before the connection is closed below.
            QSqlQuery q(c.connection->database());
            // Unknown tables, unknown columns and bad syntax may fail here already, so a failed
            // prepare is a valid outcome and its error is the one compared.
            bool ran = q.prepare(sql);
            if (ran) {
                if (!boundText.isNull())
                    q.addBindValue(boundText);
                // A SELECT such as 1/0 may fail only when its first row is fetched, hence the
                // next(). A query that merely found no row would also leave ran false, but the
                // code comparison would then catch it.
                ran = q.exec() && (!q.isSelect() || q.next());
            }
            QVERIFY(!ran);
            QCOMPARE(q.lastError().nativeErrorCode(), code);
            QCOMPARE(int(FirebirdErrors::Classify(q.lastError().nativeErrorCode(), q.lastError().databaseText())), fault);
        }
        c.connection->close(); // nothing of the probe is left behind

        Params params;
        if (!boundText.isNull())
            params.set(QStringLiteral("TEXTO"), boundText);
        checkShown(c.failure(sql, params), lead, technical);
    }

    // The fixture script has already created the tables when the user name changes, so VISITANTE
    // owns none of them. Nothing has used the connection yet, so its first opening takes the new
    // name.
    void noPermission()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        // The embedded engine takes any user name; one that owns nothing may read nothing.
        c.connection->setCredentials(QStringLiteral("VISITANTE"), QString());
        checkShown(c.failure(QStringLiteral("SELECT * FROM MADEIRA")),
                   QStringLiteral("O usuário do banco de dados não tem permissão para esta operação."),
                   QStringLiteral("no permission"));
    }

    void connectionShutDown()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        // Proves that the connection works before it is cut, so a later failure comes from the
        // cut.
        QVERIFY(c.failure(QStringLiteral("SELECT * FROM MADEIRA")).isEmpty());
        // Another attachment ends every other one (reads and writes have their own), as an administrator
        // or a server shutdown does, in the middle of a unit of work (an idle connection is opened afresh
        // before the next action, which then works).
        QString shown;
        try {
            CatalogTransaction t(*c.connection);
            t.statement(QStringLiteral("UPDATE MADEIRA SET PRECO=12 WHERE ID=1")).exec();
            LocalConnection admin(QStringLiteral("Administrador"));
            admin.setDatabaseName(c.path);
            QSqlQuery kill(admin.database());
            QVERIFY(kill.exec(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION")));
            // This is the statement expected to throw. If it ran, shown would stay empty and
            // checkShown would fail for want of a separator.
            t.statement(QStringLiteral("UPDATE MADEIRA SET PRECO=13 WHERE ID=1")).exec();
        } catch (const DataError &e) {
            shown = e.message();
        }
        checkShown(shown, QStringLiteral("A conexão com o banco de dados do catálogo foi perdida"),
                   QStringLiteral("connection shutdown"));
        // The same connection object must serve again once the broken transaction has been
        // unwound.
        QVERIFY(c.failure(QStringLiteral("SELECT * FROM MADEIRA")).isEmpty());
    }

    void updateConflict()
    {
        CatalogueFile c;
        QVERIFY(c.ok);
        // From its update until finish() this transaction holds the row, which is what the second
        // one runs into.
        CatalogTransaction first(*c.connection);
        first.statement(QStringLiteral("UPDATE MADEIRA SET PRECO=11 WHERE ID=1")).exec();
        // A second workstation changes the same row and waits for the first.
        std::future<QString> second = std::async(std::launch::async, [path = c.path] {
            // The connection is made inside the thread because Qt allows an SQL connection to be
            // used only in the thread that created it; only the path is copied in.
            LocalConnection other(QStringLiteral("Concorrente"));
            other.setDatabaseName(path);
            try {
                CatalogTransaction tx(other);
                tx.statement(QStringLiteral("UPDATE MADEIRA SET PRECO=12 WHERE ID=1")).exec();
                tx.finish();
            } catch (const DataError &e) {
                return e.message();
            }
            return QString();
        });
        // Gives the other thread time to reach its update and block there. If first finished too
        // early, the second update could simply succeed and return an empty message.
        QTest::qWait(300);
        first.finish();
        // The limit makes a stuck wait a reported failure, although the future of std::async still
        // waits for its thread when it is destroyed.
        QVERIFY(second.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        checkShown(second.get(), QStringLiteral("Outro usuário está alterando os mesmos dados neste momento"),
                   QStringLiteral("update conflicts"));
    }
};

QTEST_MAIN(TestFirebirdErrors)
#include "tst_firebirderrors.moc"
