#pragma once
#include <QWidget>

class QLabel;
class QProgressBar;

// The progress window of long commands: a text panel and a progress bar.
class Tfprogresso : public QWidget
{
    Q_OBJECT
public:
    explicit Tfprogresso(QWidget *parent = nullptr);
    QLabel *PnStatus;
    QProgressBar *ProgressBar1;
};

extern Tfprogresso *fprogresso;
