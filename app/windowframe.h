#pragma once
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

// What a borderless window with a painted title band needs to behave like any other window:
// dragging the band moves it, a double click on the band maximises it or gives back its size,
// and its size, place and maximised state are kept per user (user settings, not the per-machine
// INI) and given back the next time, on a screen that is still there.
class WindowFrame : public QObject
{
    Q_OBJECT
public:
    // `key` names the window in the user's settings; `band` is the title band. The window takes
    // its remembered size and place now, or `defaultSize` centred on the screen it opens on; never
    // more than that screen's free area.
    WindowFrame(QWidget *window, QWidget *band, const QString &key, QSize defaultSize);

    static WindowFrame *of(const QWidget *window);

    bool maximised() const;
    // Maximised to the free area of the window's screen, or back to its size before.
    void toggleMaximised();
    // The size and place the window has when not maximised.
    QRect normalGeometry() const;

    // Writes the window's size, place and state to the user's settings (also done when it hides).
    void save() const;
    // Takes the remembered size and place when they lie on a screen that exists.
    void restore();

    // The settings file of the user: organisation and program names of the application (the
    // program's name stands for the organisation when none is set).
    static QString settingsOrganization();

    // The free area of the screen that holds most of `r`, or nullptr when no screen holds any of it.
    static QScreen *screenHolding(const QRect &r);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect fitted(QRect r, const QRect &area) const;

    QWidget *m_window;
    QPointer<QWidget> m_band;
    QString m_key;
    QSize m_defaultSize;
    bool m_ownMaximised = false; // maximised by us, not by the window manager
    QRect m_normal;              // the geometry before maximising
    QPoint m_dragOffset;
    bool m_dragging = false;
};
