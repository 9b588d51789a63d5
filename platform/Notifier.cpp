/*
 * Shows a notification through the session bus's notification service, and hands the text to a
 * fallback or the log when that fails. notifier() gives whatever setNotifier() installed last, or
 * a log-only one when that is null. The installed pointer is plain and unowned, so it must be
 * replaced or reset before its object is destroyed.
 */
#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/Log.h"

namespace mk {

namespace {

class LogNotifier : public Notifier {
  public:
    void deliver(const QString& title, const QString& text) override {
        mkLog(QStringLiteral("%1: %2").arg(title, text));
    }
};

Notifier* installed = nullptr;

}  // namespace

Notifier& notifier() {
    static LogNotifier toLog;
    return installed ? *installed : toLog;
}

void setNotifier(Notifier* notifier) { installed = notifier; }

void DesktopNotifier::deliver(const QString& title, const QString& text) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Holds copies of the callback and both texts, since the reply may come after this call has
    // returned and even after the notifier is gone.
    auto fallback = [fb = fallback_, title, text] {
        if (fb)
            fb(title, text);
        else
            mkLog(QStringLiteral("%1: %2").arg(title, text));
    };
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                            {QStringLiteral("desktop-entry"), QStringLiteral("org.morrowkeep.Morrowkeep")}};
    call << title << uint(0) << QStringLiteral("mail-send-receive") << title << text
         << QStringList{QStringLiteral("view"), QStringLiteral("View")} << hints << int(-1);
    // Asynchronous: a slow notification server must never hold up a backup.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // An error covers a missing service as well as no reply within 5000 ms. The watcher has no
    // parent, so it must free itself here.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallback] {
        if (watcher->isError()) fallback();
        watcher->deleteLater();
    });
}

}  // namespace mk
