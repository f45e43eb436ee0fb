#pragma once
#include <QString>

class CatalogStatement;
class TDm;

// The save of the product form, without the window: checks the required choices and writes the
// product row of Dm->CdsCadProduto and the supplier rows added in Dm->CdsFornProd in one transaction.
class ProductSave
{
public:
    explicit ProductSave(TDm *dm);

    // The message of the first required choice (or the description) that is missing; empty when all are there.
    QString MissingChoice() const;

    // Checks, ends the row's editing and writes. A failed check returns false with its message in
    // *message and leaves the row in editing. A write the database refuses throws DataError after
    // the transaction is rolled back; the row is back in editing and codProduto unchanged (a new
    // product stays new). On success codProduto holds the product's code (new for a new product).
    bool Save(int &codProduto, QString *message);

    static const QString UpdateSql;
    static const QString InsertSql;
    static const QString SupplierInsertSql;

private:
    // Binds the product row's columns shared by the INSERT and the UPDATE.
    void bindCommon(CatalogStatement &s) const;
    TDm *m_dm;
};
