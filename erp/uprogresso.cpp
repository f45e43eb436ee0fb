#include "erp/uprogresso.h"
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

Tfprogresso *fprogresso = nullptr;

Tfprogresso::Tfprogresso(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("fprogresso"));
    setWindowTitle(QStringLiteral("Status"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    Panel1 = new QLabel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setWordWrap(true);
    Panel1->setMinimumHeight(40);
    QFont f = Panel1->font();
    f.setPointSizeF(f.pointSizeF() * 1.1);
    f.setBold(true);
    Panel1->setFont(f);
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    Gauge1->setTextVisible(true);
    Gauge1->setFormat(QStringLiteral("%v / %m"));
    layout->addWidget(Panel1, 1);
    layout->addWidget(Gauge1);
    PnStatus = Panel1;
    ProgressBar1 = Gauge1;
    setFixedSize(440, 120);
}

void Tfprogresso::setStatus(const QString &text) { Panel1->setText(text); }
void Tfprogresso::setMaxValue(int max) { Gauge1->setMaximum(qMax(0, max)); }
void Tfprogresso::setProgress(int progress) { Gauge1->setValue(qMin(progress, Gauge1->maximum())); }
int Tfprogresso::progress() const { return Gauge1->value(); }
int Tfprogresso::maxValue() const { return Gauge1->maximum(); }

void Tfprogresso::showCentred()
{
    if (!isVisible()) {
        if (QScreen *s = QGuiApplication::primaryScreen()) {
            const QRect r = s->availableGeometry();
            move(r.center() - QPoint(width() / 2, height() / 2));
        }
    }
    show();
    raise();
}

void Tfprogresso::closeEvent(QCloseEvent *event)
{
    // Closing only hides it; the window lives for the whole run.
    hide();
    event->ignore();
}
