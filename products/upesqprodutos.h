#pragma once
#include <QWidget>

// The main window: the company's product list.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
};

extern TForm1 *Form1;
