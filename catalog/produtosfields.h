#pragma once
#include "catalog/fields.h"

// Columns of PRODUTOS in table order.
const FieldDefs &ProdutosColumns();

// The fixed fields of the product list: the PRODUTOS columns with the joined
// columns in place, labels, currency prices and the export mark.
FieldDefs PesqProdFieldDefs();
