/*
 * Shows the progress of a long job and lets the user stop it while the job itself keeps the GUI
 * thread busy. The job calls startJob, reports its text and count, and calls processEvents at its
 * row boundaries; during each such call the window filters the whole application's events, so that
 * other windows get no input. The button, Esc and the close box all lead to requestStop, which
 * only sets a flag: the job has to read stopRequested and finish by itself. The flag survives
 * endJob and is cleared by the next startJob.
 */
#include "erp/uprogresso.h"
#include "app/ufuncoescomuns.h"
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

Tfprogresso *fprogresso = nullptr;

const QString Tfprogresso::StoppingText = QStringLiteral("Interrompendo…");

QString ProgressGauge::text() const
{
    // With a maximum of 0 there is no total to count against, so the bar carries no text.
    if (maximum() <= minimum())
        return QString();
    // A reset QProgressBar holds minimum - 1, here -1; it is shown as 0 instead of a negative
    // count.
    return CountOfTotal(value() < minimum() ? 0 : value(), maximum());
}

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
    Gauge1 = new ProgressGauge(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    Gauge1->setTextVisible(true);
    Gauge1->setFocusPolicy(Qt::NoFocus);
    BtnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    BtnCancelar->setObjectName(QStringLiteral("BtnCancelar"));
    BtnCancelar->setToolTip(QStringLiteral("Interrompe ao fim da linha em andamento; o que já foi gravado fica (Esc)"));
    BtnCancelar->setAutoDefault(false);
    BtnCancelar->setFocusPolicy(Qt::StrongFocus);
    BtnCancelar->hide();
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->addWidget(Gauge1, 1);
    bottom->addWidget(BtnCancelar);
    layout->addWidget(Panel1, 1);
    layout->addLayout(bottom);
    PnStatus = Panel1;
    ProgressBar1 = Gauge1;
    connect(BtnCancelar, &QPushButton::clicked, this, &Tfprogresso::requestStop);
    setFixedSize(440, 128);
}

Tfprogresso::~Tfprogresso()
{
    if (m_filtering)
        qApp->removeEventFilter(this);
}

void Tfprogresso::setStatus(const QString &text)
{
    // While a stop is pending the window says so, whatever the job still reports.
    Panel1->setText(m_stopRequested ? StoppingText : text);
}
// A negative maximum becomes 0, and QProgressBar draws the range 0 to 0 as a busy indicator.
void Tfprogresso::setMaxValue(int max) { Gauge1->setMaximum(qMax(0, max)); }
// QProgressBar ignores a value above its maximum, so an overshoot is capped: 120 of 100 fills the
// bar. Set the maximum first, or a larger count is cut to the old one.
void Tfprogresso::setProgress(int progress) { Gauge1->setValue(qMin(progress, Gauge1->maximum())); }
int Tfprogresso::progress() const { return Gauge1->value(); }
int Tfprogresso::maxValue() const { return Gauge1->maximum(); }

// Call startJob(true) first: the button gets the keyboard only if the job is already known to be
// stoppable.
void Tfprogresso::showCentred()
{
    // Only a hidden window is placed, so one the user has moved stays where it is.
    if (!isVisible()) {
        if (QScreen *s = QGuiApplication::primaryScreen()) {
            const QRect r = s->availableGeometry();
            // On a free area of 1920 x 1040 at the origin the centre is (959, 519), and this 440 x
            // 128 window goes to (739, 455).
            move(r.center() - QPoint(width() / 2, height() / 2));
        }
    }
    show();
    raise();
    // Keyboard to "Cancelar": Esc and Space press it, Tab stays on it.
    if (m_cancellable) {
        activateWindow();
        BtnCancelar->setFocus(Qt::OtherFocusReason);
    }
}

void Tfprogresso::startJob(bool cancellable)
{
    m_cancellable = cancellable;
    m_stopRequested = false;
    BtnCancelar->setEnabled(true);
    BtnCancelar->setVisible(cancellable);
    // Makes the job's first processEvents run at once, however recently the previous job had its
    // turn.
    m_lastEvents.invalidate();
}

void Tfprogresso::endJob()
{
    m_cancellable = false;
    BtnCancelar->hide();
}

void Tfprogresso::requestStop()
{
    if (!m_cancellable || m_stopRequested)
        return;
    m_stopRequested = true;
    BtnCancelar->setEnabled(false);
    Panel1->setText(StoppingText);
}

bool Tfprogresso::processEvents(int intervalMs)
{
    // With the default 50, a call 20 ms after the last turn returns at once, so a job may call
    // this on every row.
    if (m_lastEvents.isValid() && m_lastEvents.elapsed() < intervalMs)
        return false;
    // A handler run from here may call processEvents again; the nested call must not process
    // events or remove the filter the outer call still needs.
    if (!m_filtering) {
        m_filtering = true;
        qApp->installEventFilter(this);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    // Timed from the end of the processing, so slow painting does not use up the job's own share.
    m_lastEvents.restart();
    return true;
}

bool Tfprogresso::ownsTarget(QObject *target) const
{
    if (auto *w = qobject_cast<QWidget *>(target))
        return w->window() == this;
    // Native input reaches the QWindow before any widget; without this test the window's own
    // clicks and keys would be dropped too.
    if (auto *win = qobject_cast<QWindow *>(target))
        return win == windowHandle();
    return false;
}

bool Tfprogresso::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // Esc stops the job from whichever window has the keyboard.
        if (m_cancellable && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            requestStop();
            return true;
        }
        return !ownsTarget(watched);
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        // Other windows wait: their input is dropped until the job ends.
        return !ownsTarget(watched);
    // Only closes coming from the window system are refused; a close() made by code goes through,
    // and this window's own close box goes on to closeEvent.
    case QEvent::Close:
        // Another window's close box does not pull it away from under the running job.
        if (event->spontaneous() && !ownsTarget(watched)) {
            event->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Serves Esc when it arrives outside processEvents; inside it the filter has already taken the
// key.
void Tfprogresso::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_cancellable) {
        requestStop();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tfprogresso::closeEvent(QCloseEvent *event)
{
    // Closing only hides it; the window lives for the whole run. While a job that can be stopped
    // runs, the close box asks it to stop instead.
    event->ignore();
    // A close() from code still hides the window during a stoppable job; only the user's close box
    // turns into a stop request.
    if (m_cancellable && event->spontaneous()) {
        requestStop();
        return;
    }
    hide();
}
