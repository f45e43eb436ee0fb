#pragma once
#include <QWidget>

// The ERP lot viewer, shown without modality beside the ERP browser.
class TFpesqLotes : public QWidget
{
    Q_OBJECT
public:
    explicit TFpesqLotes(QWidget *parent = nullptr);
};

extern TFpesqLotes *FpesqLotes;
