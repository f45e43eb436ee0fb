#include "erp/upesqlotes.h"

TFpesqLotes *FpesqLotes = nullptr;

TFpesqLotes::TFpesqLotes(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FpesqLotes"));
    setWindowTitle(QStringLiteral("Lotes"));
    resize(700, 450);
}
