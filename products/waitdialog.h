#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

// A window shown while work waits on something outside the program (another seat's rows, the server): what it
// waits for, the time waited, and "Cancelar" (Esc, or closing it). Modal for the whole program, as the work is
// still under way; shown without a loop of its own: the waiting code runs the events and asks whether the
// user cancelled.
class WaitDialog : public QDialog
{
    Q_OBJECT
public:
    WaitDialog(const QString &objectName, const QString &title, const QString &text, QWidget *parent);
    ~WaitDialog() override;

    QLabel *LbMensagem;
    QLabel *LbTempo;
    QPushButton *BtnCancelar;

protected:
    // "Cancelar": the waiting code gives up at its next look.
    virtual void cancelRequested() = 0;
    void reject() override;
    void closeEvent(QCloseEvent *event) override;
    // Shows the dialog over the active window, for the user to act on.
    void showNow();
};
