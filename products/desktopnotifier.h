#pragma once
#include <QObject>
#include <QString>

// Shows a notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). The call is asynchronous
// and never blocks; when no service answers, a tray message is tried instead,
// and without a tray the notification is dropped quietly.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject *parent = nullptr);
    void notify(const QString &appName, const QString &title, const QString &body);

signals:
    // The service took the notification (its id), or it could not be delivered.
    void delivered(uint id);
    void failed(const QString &reason);

private:
    void fallback(const QString &title, const QString &body, const QString &reason);
};
