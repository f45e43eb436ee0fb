#pragma once
#include <QSqlDatabase>
#include "app/messages.h"
#include "catalog/catalogue.h"
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
#include <memory>

class Catalogue;
class TDm;

// Records what the user would have seen in boxes, and answers questions.
class RecordingMessages : public MessageSink
{
public:
    RecordingMessages();
    ~RecordingMessages() override;
    void error(const QString &text) override { errors << text; }
    void information(const QString &text) override { infos << text; }
    bool question(const QString &text) override
    {
        questions << text;
        return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    }
    void clear() { errors.clear(); infos.clear(); questions.clear(); }

    QStringList errors;
    QStringList infos;
    QStringList questions;
    QList<bool> answers;       // consumed in order
    bool defaultAnswer = true; // when no answer is queued

private:
    MessageSink *m_previous;
};

namespace TestDb {
// The engine the catalogue runs on in this test process. VERKO_TEST_ENGINE=server puts each fresh
// catalogue on the Firebird server that tests/firebird-server.sh started (its databases in
// VERKO_TEST_FB_DIR/db, reached as localhost:<file>, logged in as SYSDBA); otherwise the catalogue is an
// embedded database file. The same cases run on both.
enum class Engine { Embedded, Server };
Engine engine();
bool onServer();
// A fresh catalogue database: a copy of a template made once per build from db/catalogo.sql (and
// db/demo_catalogo.sql when `demo`). On the embedded engine a file in `dir`; on the server a file in the
// server's folder, removed when the test process ends, and the name is the server's (localhost:<file>).
// With VERKO_TEST_CATALOGUE=v1 the template is made by the first release's scripts
// (tests/fixtures/catalogo-v1) and brought up to date by "produtosverko-batch atualizar-banco", as an
// administrator does it: the same cases then run on an upgraded catalogue.
QString freshCatalogue(const QString &dir, bool demo = false);
// A fresh demo catalogue as the first release's scripts made it (schema version 1, tests/fixtures/catalogo-v1),
// placed as freshCatalogue() places one.
QString freshFirstReleaseCatalogue(const QString &dir);
// Whether this process's catalogues are upgraded ones (VERKO_TEST_CATALOGUE=v1).
bool upgradedCatalogues();
// A fresh copy, in `dir`, of the template database `templateName` (under the build folder), made
// once per build by running `script` (relative to the source folder) with `scriptArgs`, in which
// "{file}" stands for the file to create, then `finish` on that file; remade when `script` or one
// of `sources` is newer.
QString freshCopy(const QString &dir, const QString &stem, const QString &templateName, const QString &script,
                  const QStringList &scriptArgs, const QStringList &sources,
                  const std::function<void(const QString &file)> &finish = {});
// Runs the batch tool `produtosverko-batch` of the build on `database` (a file or a server name), from a
// program folder of its own whose INI names it, with `arguments`. Returns its exit code; `output` gets
// its standard output and error.
int runBatchTool(const QString &database, const QStringList &arguments, QString *output = nullptr);
// Runs a SQL script with isql-fb on a database (file or server name); fails the test on error.
bool runScript(const QString &database, const QString &sql, QString *output = nullptr);
// Adds `count` active products of company 1 ("GERADO 000000"..., codes from 500000, copies of product 11's
// unit, group and manufacturer) to a demo catalogue, in one statement.
void addGeneratedProducts(QSqlDatabase database, int count);
}

// The first row a query gives on the catalogue of data module `dm`, by column name: text as the
// lists show it, a null kept null; empty when there is no row.
QVariantMap StoredRow(TDm &dm, const QString &sql);

// The message of the DataError `f` throws; empty when it throws none.
QString FailureOf(const std::function<void()> &f);

// A program folder with configuracoes/<serial>.Ini naming a fresh catalogue, and
// the data module created on it. Keeps the messages the creation showed.
class TestEnvironment
{
public:
    explicit TestEnvironment(bool demo = false, const QStringList &arguments = {QStringLiteral("codempresa=1")},
                             const QStringList &extraIniLines = {});
    ~TestEnvironment();
    QString folder() const { return m_dir.path(); }
    QString databasePath() const { return m_database; }
    QString iniPath() const;
    Catalogue &catalogue() const { return *m_catalogue; }
    TDm *dm() const;
    RecordingMessages messages;

private:
    QTemporaryDir m_dir;
    QString m_database;
    std::unique_ptr<Catalogue> m_catalogue;
};

// Opens the catalogue as the program does at start: a start-up error is shown through the message seam.
void OpenCatalogue(Catalogue &catalogue, const QStringList &arguments);
