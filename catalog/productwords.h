#pragma once
#include "catalog/provider.h"
#include "catalog/spellingindex.h"
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class BackgroundReader;
class ListSource;
class LocalConnection;
struct FetchJob;

// The words of a product list, read in the background into a SpellingIndex that the searches
// ask when they list nothing. A build never holds up the user: the searches keep the last index
// (or none) until a fresh one is complete, and asking for a build while one runs reads the list
// once more afterwards.
class ProductWords : public QObject
{
    Q_OBJECT
public:
    // What one row gives the index.
    enum class Shape {
        Catalogue, // DESCRICAO, NOMECOMERCIAL, STATUS, REFERENCIA, CODBARRAS
        Erp,       // B1_DESC, B1_COD: every row counts as active
    };

    // The live products of one company of the catalogue, read through Firebird's own interface on
    // an attachment of their own.
    static std::unique_ptr<ProductWords> ForCatalogue(const LocalConnection &connection, const QString &company,
                                                      QObject *parent = nullptr);
    // Any list reachable through `source` (a remote provider's), read by `sql` with `params`.
    ProductWords(std::shared_ptr<const ListSource> source, const QString &sql, const Params &params, Shape shape,
                 QObject *parent = nullptr);
    ~ProductWords() override;

    // The statement that reads a company's words (binds :CODEMPRESA).
    static const QString CatalogueSql;

    // Reads the list again in the background.
    void rebuild();
    // The last complete index, or none before the first build ends.
    std::shared_ptr<const SpellingIndex> index() const;
    // For Shape::Erp: the first words of the descriptions alone, as a search from the start sees them.
    std::shared_ptr<const SpellingIndex> leadingIndex() const;
    // The ERP's released, live products (binds :DEL and :B1_MSBLQL as the browser's search does).
    static const QString ErpSql;
    static Params ErpParams();
    bool building() const;
    // Returns when no build runs or is waiting.
    void waitUntilIdle();
    // What stopped the last build, or empty.
    QString lastError() const;
    // Seconds the last complete build took, from the request to the index in place.
    double lastBuildSeconds() const;

    // The catalogue's words for the windows of this run (the main window keeps them).
    static ProductWords *catalogue();
    static void setCatalogue(ProductWords *words);

signals:
    // A fresh index is in place.
    void ready();
    void failed(const QString &message);

private:
    void startBuild();
    void buildFinished(const std::shared_ptr<const SpellingIndex> &index, const QString &error, double seconds);
    void run(std::shared_ptr<FetchJob> job);

    std::shared_ptr<const ListSource> m_source;
    QString m_sql;
    Params m_params;
    Shape m_shape;

    BackgroundReader *m_reader = nullptr; // the running read's, under m_lock
    std::thread m_worker;
    std::shared_ptr<FetchJob> m_job;
    mutable std::mutex m_lock; // guards m_index, m_error, m_running, m_again, m_job, m_reader
    std::shared_ptr<const SpellingIndex> m_index;
    std::shared_ptr<const SpellingIndex> m_leading;
    QString m_error;
    bool m_running = false;
    bool m_again = false;
    std::atomic<bool> m_stop{false};
    std::condition_variable m_idle;
    double m_lastSeconds = 0;
};
