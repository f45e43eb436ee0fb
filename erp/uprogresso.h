#pragma once
#include <QElapsedTimer>
#include <QProgressBar>
#include <QWidget>

class QLabel;
class QPushButton;

// The bar of the progress window: "N de M", numbers grouped as in "1.200 de 4.850".
class ProgressGauge : public QProgressBar
{
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;
    QString text() const override;
};

// The progress window of long commands: a text panel, a progress bar and, for a job that can be
// stopped, "Cancelar". Whoever drives it shows it without modality, sets the text and the bar and
// hides it; a job that can be stopped starts with startJob(true), lets events through with
// processEvents() at its row boundaries and ends at the next boundary once stopRequested().
class Tfprogresso : public QWidget
{
    Q_OBJECT
public:
    explicit Tfprogresso(QWidget *parent = nullptr);
    ~Tfprogresso() override;

    QLabel *Panel1;          // the status text
    QProgressBar *Gauge1;    // MaxValue = maximum(), Progress = value()
    QPushButton *BtnCancelar;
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

    // A new job: no stop asked for; "Cancelar" shown only when the job can be stopped.
    void startJob(bool cancellable);
    void endJob();
    bool cancellable() const { return m_cancellable; }
    // "Cancelar" pressed (or Esc, or the close box): the job ends at its next row boundary.
    bool stopRequested() const { return m_stopRequested; }
    void requestStop();
    // At most every `intervalMs`: paints, and lets this window's input through (Cancelar, Esc,
    // Tab) while the input of every other window is dropped, so nothing else starts meanwhile.
    // Returns whether events were processed.
    bool processEvents(int intervalMs = 50);

    static const QString StoppingText;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ownsTarget(QObject *target) const;
    bool m_cancellable = false;
    bool m_stopRequested = false;
    bool m_filtering = false;
    QElapsedTimer m_lastEvents;
};

extern Tfprogresso *fprogresso;
