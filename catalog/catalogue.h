#pragma once
#include <QString>
#include <QStringList>
#include <memory>

class LocalConnection;
class TDm;

// The catalogue of one run: its connections, the company it works for, its settings and the journal's
// connection. Made once by the program (or the batch tool) and handed by reference to every command and
// window; nothing in the engine reaches it any other way. The data module it holds stays the owner of the
// datasets the windows bind to.
class Catalogue
{
public:
    // Makes the data module; open() then reads the settings and the company.
    Catalogue();
    // Opens the catalogue with the program's arguments (without the program name). Throws a DataError
    // with the text to show when a step fails; the catalogue stays usable as far as it got.
    void open(const QStringList &arguments);
    ~Catalogue();
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    TDm &dm() const { return *m_dm; }

    // The company every read and write is for.
    const QString &company() const;
    // The catalogue database; the journal is written on it.
    LocalConnection &connection() const;

    // A value of the program's INI, and writing one.
    QString setting(const QString &section, const QString &key) const;
    void setSetting(const QString &section, const QString &key, const QString &value) const;

    // The next value of a generator of the catalogue database.
    int nextCode(const QString &generator) const;

private:
    std::unique_ptr<TDm> m_dm;
};
