/*
 * Sends a desktop notification as an asynchronous D-Bus call and reports the outcome by signal.
 * notify() queues the call and lets a watcher handle the reply; a missing bus or an error reply
 * goes to fallback(). With no bus, failed is emitted before notify() returns, so listeners must be
 * connected first.
 */
#include "products/desktopnotifier.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantMap>

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString &appName, const QString &title, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback(title, body, QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Id 0 asks for a new notification instead of replacing one, and -1 leaves the display time to
    // the service.
    call << appName << uint(0) << QString() << title << body << QStringList() << QVariantMap() << int(-1);
    // Without a service the bus answers with an error at once; a hung one times out here, never in the caller.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, body] {
        QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError())
            fallback(title, body, reply.error().message());
        else
            emit delivered(reply.value());
    });
}

void DesktopNotifier::fallback(const QString &title, const QString &body, const QString &reason)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable()) {
        auto *tray = new QSystemTrayIcon(this);
        tray->setIcon(QGuiApplication::windowIcon());
        tray->show();
        tray->showMessage(title, body);
        // The icon has to outlive its message. With the tray as context, the timer does nothing if
        // the icon is destroyed sooner.
        QTimer::singleShot(15000, tray, &QObject::deleteLater);
    }
    // Emitted even when the tray message was shown.
    emit failed(reason);
}
