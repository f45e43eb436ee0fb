#pragma once
#include "catalog/journal.h"
#include <QDialog>

class Catalogue;
class TDm;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

// "Histórico": the jobs that changed the catalogue, the changes of the chosen one (exportable), and
// "Desfazer", which reverts a whole job in one transaction.
class FHistorico : public QDialog
{
    Q_OBJECT
public:
    explicit FHistorico(Catalogue &catalogue, QWidget *parent = nullptr);

    // Opens the window modally (the main window's menu entry).
    static void Open(Catalogue &catalogue, QWidget *parent);

    QTableWidget *GridTarefas;
    QTableWidget *GridAlteracoes;
    QLabel *LbResultado;
    QPushButton *BtnAtualizar;
    QPushButton *BtnExportar;
    QPushButton *BtnDesfazer;
    QPushButton *BtnFechar;
    QProgressBar *GaugeDesfazer;

    // The job of the current row of GridTarefas; 0 when there is none.
    qint64 currentJob() const;

public slots:
    void reject() override;
    void BtnAtualizarClick();
    void BtnExportarClick();
    void BtnDesfazerClick();

private:
    // The run's catalogue and its data module, whose datasets this window binds to.
    Catalogue &m_catalogue;
    TDm *m_dm;
    void showJob();
    void selectJob(qint64 id);
    bool runUndo(qint64 id, Journal::UndoResult *result);
    bool m_undoing = false;
    QVector<Journal::Job> m_jobs;
    QVector<Journal::Entry> m_entries;
};
