#pragma once
#include <QList>
#include <QString>
#include <QVariant>

class CatalogStatement;
class CatalogTransaction;
class ClientDataSet;
class Catalogue;
class TDm;

// The save of the product form, without the window: checks the required choices and writes the
// product row of CdsCadProduto and the supplier rows added in CdsFornProd of the catalogue's data module in one transaction.
//
// Several seats may edit one product at once. While the form edits, the dataset's stored row is the
// product as it was loaded and its edit buffer holds the user's values; the save compares the loaded
// values with the row as it is in the database (read with a lock inside the save's transaction) and
// writes nothing when another seat changed it since, so nobody's change is silently written over.
class ProductSave
{
public:
    // One column of the product that differs between the loaded row, the database and the form.
    struct FieldChange
    {
        QString field;   // column name
        QString caption; // how the user knows it
        QVariant opened; // when the form loaded the product
        QVariant now;    // in the database now
        QVariant yours;  // in the form
        // The three values as the user knows them: for a code, its name beside it ("8 - TABUAS").
        QString openedText, nowText, yoursText;
        bool theirs() const;  // another seat changed it
        bool mine() const;    // the user changed it
    };

    explicit ProductSave(Catalogue &catalogue);

    // The message of the first required choice (or the description) that is missing; empty when all are there.
    QString MissingChoice() const;

    // Checks, ends the row's editing and writes. A failed check returns false with its message in
    // *message and leaves the row in editing. When another seat changed the product since it was
    // loaded, nothing is written: false with ConflictMessage in *message, Conflict() true and
    // Changes() listing the fields; the row stays in editing. A write the database refuses throws
    // DataError after the transaction is rolled back; the row is back in editing and codProduto
    // unchanged (a new product stays new). On success codProduto holds the product's code (new
    // for a new product).
    // While another seat holds the product's row (its change not yet committed), the save waits with the
    // window's events running (WaitForFreeRows): "Cancelar" throws LockWaitCancelled, and the limit of the
    // setting ESPERABLOQUEIO a DataError; nothing is written then.
    bool Save(int &codProduto, QString *message);

    // The next Save writes the form's values even over another seat's changes.
    void setOverwrite(bool overwrite) { m_overwrite = overwrite; }
    bool Conflict() const { return m_conflict; }
    // Every column another seat or the user changed since the load (after a conflict).
    const QList<FieldChange> &Changes() const { return m_changes; }

    // Loads the product again as the database holds it now and keeps, on top, the user's own
    // changes to the columns nobody else changed; a column both changed takes the stored value.
    // The row is left in editing. Throws DataError (the product is gone, the database fails).
    void Reload(int codProduto);

    // How a value of a column of Changes() reads for the user ("(vazio)" for nothing).
    static QString DisplayValue(const QString &field, const QVariant &value);
    // The caption of a column of the UPDATE.
    static QString Caption(const QString &field);
    // Columns the UPDATE sets, in its order.
    static const QStringList &UpdatedColumns();

    static const QString UpdateSql;
    static const QString InsertSql;
    static const QString SupplierInsertSql;
    static const QString LockSql;
    static const QString ConflictMessage;
    // Reads the product's row, to learn whether another seat holds it (WaitForFreeRows).
    static const QString LockTestSql;
    // Shown while another seat holds the product.
    static const QString WaitingText;

private:
    // Binds the product row's columns shared by the INSERT and the UPDATE.
    void bindCommon(CatalogStatement &s) const;
    // Another seat's changes: the loaded row against the row read (and locked) in the save's transaction.
    QList<FieldChange> changesSinceLoad(CatalogStatement &lock) const;
    // Fills the texts of each change, with the names of the codes.
    void nameCodes(CatalogTransaction &transaction, QList<FieldChange> &changes) const;
    TDm *m_dm;
    bool m_overwrite = false;
    bool m_conflict = false;
    QList<FieldChange> m_changes;
};
