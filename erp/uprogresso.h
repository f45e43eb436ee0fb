#pragma once
#include <QWidget>

class QLabel;
class QProgressBar;

// The progress window of long commands: a text panel and a progress bar. It has no
// behaviour of its own; whoever drives it shows it without modality, sets the text
// and the bar, repaints it and hides it.
class Tfprogresso : public QWidget
{
    Q_OBJECT
public:
    explicit Tfprogresso(QWidget *parent = nullptr);

    QLabel *Panel1;          // the status text
    QProgressBar *Gauge1;    // MaxValue = maximum(), Progress = value()
    // Older names of the same two controls.
    QLabel *PnStatus;
    QProgressBar *ProgressBar1;

    void setStatus(const QString &text);
    void setMaxValue(int max);
    void setProgress(int progress);
    int progress() const;
    int maxValue() const;
    // Shown centred on the screen, in front, without modality.
    void showCentred();

protected:
    void closeEvent(QCloseEvent *event) override;
};

extern Tfprogresso *fprogresso;
