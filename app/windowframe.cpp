/*
 * Lets a window be dragged by its band, maximised by a double click there, and reopened where it
 * was left. The constructor puts event filters on window and band and restores the stored
 * geometry; a hide by the program stores it again. Maximising has two forms: the window manager's
 * own state, and for borderless windows a plain resize recorded in m_ownMaximised, with m_normal
 * holding the geometry to go back to. maximised() and normalGeometry() cover both.
 */
#include "app/windowframe.h"
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <QWindow>

namespace {
const QString kGroup = QStringLiteral("janelas/");

QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, WindowFrame::settingsOrganization(),
                     QCoreApplication::applicationName());
}
}

// The frame is a child of the window and is destroyed with it; its object name is what of()
// searches for. Because restore() runs here, the window's flags and minimum size should already be
// set: they decide how it is maximised and fitted.
WindowFrame::WindowFrame(QWidget *window, QWidget *band, const QString &key, QSize defaultSize)
    : QObject(window), m_window(window), m_band(band), m_key(key), m_defaultSize(defaultSize)
{
    setObjectName(QStringLiteral("WindowFrame"));
    m_window->installEventFilter(this);
    if (band)
        band->installEventFilter(this);
    restore();
}

WindowFrame *WindowFrame::of(const QWidget *window)
{
    return window ? window->findChild<WindowFrame *>(QStringLiteral("WindowFrame"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// Read at each opening of the settings, so the application's names must be set before the first
// frame is made, or it looks in another place.
QString WindowFrame::settingsOrganization()
{
    const QString org = QCoreApplication::organizationName();
    return org.isEmpty() ? QCoreApplication::applicationName() : org;
}

// Picks the screen sharing the largest area with r, so a window lying across two belongs to the
// one showing more of it. Without any overlap the area stays 0 and the result is null.
QScreen *WindowFrame::screenHolding(const QRect &r)
{
    QScreen *best = nullptr;
    qint64 bestArea = 0;
    for (QScreen *s : QGuiApplication::screens()) {
        const QRect common = s->geometry().intersected(r);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    return best;
}

QRect WindowFrame::fitted(QRect r, const QRect &area) const
{
    // Never larger than the screen's free area, and wholly on it: a title band off the screen
    // cannot be dragged back.
    r.setSize(r.size().boundedTo(area.size()).expandedTo(m_window->minimumSize()));
    // Left and top are corrected last, so they win when the minimum size exceeds the area: 1200
    // wide on 0 to 999, moveRight puts the left edge at -200 and moveLeft brings it back to 0.
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.top() < area.top())
        r.moveTop(area.top());
    return r;
}

bool WindowFrame::maximised() const
{
    return m_ownMaximised || m_window->isMaximized();
}

// The geometry the window has when not maximised. In the maximised-by-geometry case the window
// itself no longer knows it, hence m_normal.
QRect WindowFrame::normalGeometry() const
{
    if (m_ownMaximised)
        return m_normal;
    if (m_window->isMaximized())
        return m_window->normalGeometry();
    return m_window->geometry();
}

// The window manager's maximised state is undone first, whatever the window's flags; only a
// borderless window gets as far as the geometry method.
void WindowFrame::toggleMaximised()
{
    if (m_window->isMaximized()) {
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
        return;
    }
    // A window with the window manager's own frame is maximised by it.
    if (!m_window->windowFlags().testFlag(Qt::FramelessWindowHint) && !m_ownMaximised) {
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
        return;
    }
    if (m_ownMaximised) {
        m_ownMaximised = false;
        m_window->setGeometry(m_normal);
        return;
    }
    // Maximised by geometry, not by asking the window manager: a borderless window is not
    // maximised by every window manager, and by none where there is no window manager at all.
    QScreen *screen = screenHolding(m_window->geometry());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Must be taken before the resize below, which overwrites the window's geometry.
    m_normal = m_window->geometry();
    m_ownMaximised = true;
    m_window->setGeometry(screen->availableGeometry());
}

// Stores the normal geometry beside the maximised flag, so a window closed maximised still has a
// size to return to in the next run.
void WindowFrame::save() const
{
    QSettings s = userSettings();
    s.beginGroup(kGroup + m_key);
    s.setValue(QStringLiteral("geometria"), normalGeometry());
    s.setValue(QStringLiteral("maximizada"), maximised());
    s.endGroup();
}

void WindowFrame::restore()
{
    QSettings s = userSettings();
    s.beginGroup(kGroup + m_key);
    const QRect saved = s.value(QStringLiteral("geometria")).toRect();
    const bool wasMaximised = s.value(QStringLiteral("maximizada"), false).toBool();
    s.endGroup();

    // A missing entry reads as an invalid rectangle and leads to the default placement.
    QScreen *screen = saved.isValid() ? screenHolding(saved) : nullptr;
    if (screen) {
        m_window->setGeometry(fitted(saved, screen->availableGeometry()));
    } else {
        // Never kept, or kept on a screen that is gone: the default size, centred.
        screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        QRect r(QPoint(0, 0), m_defaultSize.boundedTo(area.size()));
        r.moveCenter(area.center());
        m_window->setGeometry(fitted(r, area));
    }
    // The normal geometry is in place by now, because toggleMaximised() records the current
    // geometry as the one to return to.
    m_ownMaximised = false;
    if (wasMaximised)
        toggleMaximised();
}

// Returning true consumes the event. Window events are only observed and go on to the window; band
// events are consumed when they toggle, start, continue or end a drag.
bool WindowFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Hide:
            // A spontaneous hide comes from the window system, such as on minimising, and does not
            // store anything.
            if (!static_cast<QHideEvent *>(event)->spontaneous())
                save();
            break;
        case QEvent::Resize:
            // Resized by the user (the grip, the window manager): no longer maximised.
            if (m_ownMaximised && m_window->isVisible()) {
                // The resize made by toggleMaximised() itself matches the available area and so
                // keeps the flag.
                const QScreen *screen = m_window->screen();
                if (screen && m_window->geometry() != screen->availableGeometry())
                    m_ownMaximised = false;
            }
            break;
        default:
            break;
        }
        return false;
    }
    if (watched != m_band)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Ends any drag the first click began, so moving with the button still down does not
            // shift the window just toggled.
            m_dragging = false;
            toggleMaximised();
            return true;
        }
        break;
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || maximised())
            break;
        // The window manager moves it where there is one; else the band drags it itself.
        QWindow *handle = m_window->windowHandle();
        // On success m_dragging stays false, and the moves that follow are not handled here.
        if (handle && handle->startSystemMove())
            return true;
        m_dragging = true;
        // The pointer's distance from the frame's corner stays constant during the drag: pressed
        // at (510,320) with the frame at (500,300) it is (10,20), so a pointer at (610,420) puts
        // the frame at (600,400).
        m_dragOffset = mouse->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            m_window->move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}
