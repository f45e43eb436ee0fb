#pragma once
#include <QDialog>

class Catalogue;
class TDm;
class QLabel;
class QLineEdit;
class QPushButton;

// Editor of one species' reference code ("Sigla"), written straight to the integration database.
class TFCadEspecie : public QDialog
{
    Q_OBJECT
public:
    explicit TFCadEspecie(Catalogue &catalogue, QWidget *parent = nullptr);

    int IdEspecie = 0;

    QLabel *Label1;
    QLineEdit *EdDescricao;
    QLabel *Label2;
    QLineEdit *EdRef;
    QPushButton *Button1;
    QPushButton *Button2;

public slots:
    void Button1Click();
    void Button2Click();

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
};
