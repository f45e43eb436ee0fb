/*
 * Prepares the database the benchmarks run on and gives them small measuring helpers. A script
 * creates a demo database, one transaction fills it with generated products, and a marker file
 * beside it records how many, so that a later run of the same size takes the file as it is. The
 * data module is then created on such a file by way of an INI written into the folder that plays
 * the program folder. Trouble while writing the INI, opening the database or inserting a row ends
 * the process through qFatal, because a figure taken on a partial setup would mean nothing.
 */
#include "benchsupport.h"
#include "testsupport.h"
#include "app/uconsts.h"
#include "catalog/catalogue.h"
#include "catalog/udm.h"
#include <QDir>
#include <QSqlRecord>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <malloc.h>

namespace Bench {
size_t heapInUse()
{
    // glibc counts blocks served by mmap, which big allocations usually are, in hblkhd and not in
    // uordblks; without the sum a large result table could seem to cost nothing.
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

double seconds(qint64 ns) { return double(ns) / 1e9; }

QString dataFolder() { return QStringLiteral(VERKO_BINARY_DIR) + QStringLiteral("/bench-data"); }

std::unique_ptr<Catalogue> openCatalogue(const QString &folder, const QString &database)
{
    // QFile creates the INI but not the folders above it, so they have to exist first.
    QDir().mkpath(folder + QStringLiteral("/configuracoes"));
    SetExeFolderForTesting(folder);
    QFile ini(IniTalvero());
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(IniTalvero()));
    ini.write("[DADOS]\r\nDATABASE=" + database.toUtf8() + "\r\nWEBSERVICE=" + TDm::DefaultSoapUrl.toUtf8() + "\r\n");
    // Closing flushes the buffered text, so the catalogue opened below reads the whole INI.
    ini.close();
    // Collects errors that are reported as messages instead of thrown; it has to exist before
    // open() runs, and its list is checked afterwards.
    RecordingMessages messages;
    auto catalogue = std::make_unique<Catalogue>();
    try {
        catalogue->open(QStringList{QStringLiteral("codempresa=1")});
    } catch (const DataError &e) {
        qFatal("%s", qPrintable(e.message()));
    }
    if (!messages.errors.isEmpty())
        qFatal("%s", qPrintable(messages.errors.join('\n')));
    return catalogue;
}

int drain(QSqlQuery &q)
{
    const int n = q.record().count();
    int rows = 0;
    // Counting the non-null values gives each read a result that is used after the loop.
    size_t sink = 0;
    while (q.next()) {
        for (int i = 0; i < n; ++i)
            sink += q.value(i).isNull() ? 0 : 1;
        ++rows;
    }
    if (rows > 0 && sink == 0)
        fprintf(stderr, "no values read\n");
    return rows;
}

QString scaleCatalogue(const QString &path, int products)
{
    // The file is reused only when it exists and its marker holds exactly the wanted number: a
    // marker of 50000 serves a call for 50000, while a call for 20000 builds the database again.
    const QString marker = path + QStringLiteral(".rows");
    {
        QFile m(marker);
        if (QFileInfo::exists(path) && m.open(QIODevice::ReadOnly) && m.readAll().trimmed().toInt() == products)
            return path;
    }
    QFile::remove(path);
    QProcess p;
    p.start(QStringLiteral(VERKO_SOURCE_DIR) + QStringLiteral("/db/create_catalogue.sh"), {path, QStringLiteral("--demo")});
    p.waitForFinished(600000);
    if (p.exitCode() != 0)
        qFatal("cannot create %s: %s", qPrintable(path), p.readAllStandardError().constData());

    QElapsedTimer t;
    t.start();
    {
        // The handle and both queries live in this block because Qt wants no user of a connection
        // left when removeDatabase() is called on its name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("scalegen"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
        if (!db.open())
            qFatal("open: %s", qPrintable(db.lastError().text()));
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO PRODUTOS (CODPRODUTO, CODMOEDA, CODFABRICANTE, CODUNIDADE, CODGRUPO, DESCRICAO, CODBARRAS, PRECOCUSTO, "
            "PRECOVENDA, PRECOCOMPRA, COMISSAO, TIPO, STATUS, REFERENCIA, CODLOCALESTOQUE, LIXEIRA, CODFILIAL, CODEMPRESA, "
            "CODNCM, CST, ORIGEM, CFOP, ESPECIE, FATORCONVERSAO, BLOQUEADO, MARKUP, MODELO, SKU, PRODUCAOESTOQUE, "
            "CODPRODMATERIAPRIMA, CONSUMOMATPRIMA, TIPOCALCCONSUMO, NOMECOMERCIAL) VALUES "
            "(?, 1, ?, ?, ?, ?, ?, ?, ?, ?, 0, 'PRD', ?, ?, ?, 'N', ?, 1, '44071100', '000', '0', '5102', ?, 1, ?, 35, ?, ?, 'N', ?, ?, '1', ?)"));
        static const char *shapes[] = {"TABUA", "VIGA", "CAIBRO", "RIPA", "DECK", "SARRAFO", "PRANCHA", "PONTALETE"};
        static const char *woods[] = {"IPE", "JATOBA", "CUMARU", "ANGELIM", "PINUS", "EUCALIPTO", "GARAPEIRA", "CEDRINHO", "MACARANDUBA", "TAUARI"};
        static const char *refs[] = {"IPE", "JAT", "CUM", "ANG", "PIN", "EUC", "GAR", "CED", "MAC", "TAU"};
        // A fixed seed gives the same products on each run, so figures can be compared. The values
        // depend on the order of the draws: one more draw inside the loop changes the rows after
        // it.
        QRandomGenerator rng(42);
        const int base = 100000;
        for (int i = 0; i < products; ++i) {
            const int code = base + i;
            const int w = int(rng.bounded(10));
            const double price = 5 + rng.bounded(2000.0);
            // About nine products in ten are active; the status and the blocked flag bound below
            // both follow this one draw.
            const bool active = rng.bounded(10) != 0;
            // For i = 0, w = 0 and draws that give 3, 12 and 4 the text is "TABUA IPE 3X12 4,00M".
            const QString desc = QStringLiteral("%1 %2 %3X%4 %5,00M").arg(QLatin1String(shapes[i % 8]), QLatin1String(woods[w]))
                                     .arg(1 + rng.bounded(10)).arg(5 + rng.bounded(30)).arg(1 + rng.bounded(6));
            // Values go to the markers by position, so these twenty calls must keep the order of
            // the question marks in the INSERT; a new column needs its marker and its call at the
            // same place.
            q.addBindValue(code);
            q.addBindValue(1 + int(rng.bounded(4)));
            q.addBindValue(1 + int(rng.bounded(5)));
            q.addBindValue(1 + int(rng.bounded(8)));
            q.addBindValue(desc);
            // The code is padded with zeros to ten digits, so 100007 gives the 13 characters
            // 7890000100007.
            q.addBindValue(QStringLiteral("789%1").arg(code, 10, 10, QLatin1Char('0')));
            q.addBindValue(price * 0.6);
            q.addBindValue(price);
            q.addBindValue(price * 0.55);
            q.addBindValue(active ? QStringLiteral("A") : QStringLiteral("I"));
            q.addBindValue(QStringLiteral("SC%1").arg(code, 7, 10, QLatin1Char('0')));
            q.addBindValue(1 + int(rng.bounded(4)));
            q.addBindValue(1 + int(rng.bounded(2)));
            q.addBindValue(QLatin1String(refs[w]));
            q.addBindValue(active ? QStringLiteral("2") : QStringLiteral("1"));
            q.addBindValue(QStringLiteral("M%1").arg(i % 1000));
            q.addBindValue(QStringLiteral("SKU-%1").arg(code));
            q.addBindValue(1 + w);
            q.addBindValue(0.01 + rng.bounded(2.0));
            q.addBindValue(desc.toLower());
            if (!q.exec())
                qFatal("insert: %s", qPrintable(q.lastError().text()));
        }
        QSqlQuery g(db);
        // Moves the key generator past the generated codes: 1000 products take 100000 to 100999,
        // the generator is set to 101000, and the next key drawn one at a time is 101001.
        g.exec(QStringLiteral("SET GENERATOR GEN_PRODUTOS TO %1").arg(base + products));
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("scalegen"));
    // Written only after the commit, since the next run skips the whole generation on the strength
    // of this number.
    QFile m(marker);
    if (m.open(QIODevice::WriteOnly))
        m.write(QByteArray::number(products));
    fprintf(stderr, "generated %d products in %.1f s\n", products, t.elapsed() / 1000.0);
    return path;
}
}

QString Bench::scaleCatalogueInDataFolder(int products, bool asyncWrites)
{
    const QString dir = dataFolder();
    QDir().mkpath(dir);
    const QString db = scaleCatalogue(dir + QStringLiteral("/scale.fdb"), products);
    // gfix stores the write mode in the database file itself, so it applies to connections opened
    // later.
    if (asyncWrites)
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("async"), db});
    return db;
}
