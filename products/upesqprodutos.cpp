#include "products/upesqprodutos.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Produtos"));
    resize(1100, 700);
}
