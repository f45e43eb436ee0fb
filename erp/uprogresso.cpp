#include "erp/uprogresso.h"
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

Tfprogresso *fprogresso = nullptr;

Tfprogresso::Tfprogresso(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fprogresso"));
    setWindowTitle(QStringLiteral("Status"));
    auto *layout = new QVBoxLayout(this);
    PnStatus = new QLabel(this);
    PnStatus->setObjectName(QStringLiteral("PnStatus"));
    PnStatus->setAlignment(Qt::AlignCenter);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    layout->addWidget(PnStatus);
    layout->addWidget(ProgressBar1);
    resize(420, 110);
}
