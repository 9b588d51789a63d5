#pragma once
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace mk {

// Named in-process events, delivered synchronously on the posting (main)
// thread before post() returns. A payload is none (invalid QVariant), a
// dictionary {"action": text} or a number. Handlers are tied to a listener
// object and are skipped once it is destroyed.
class EventBus {
  public:
    using Handler = std::function<void(const QVariant& payload)>;

    static EventBus& defaultCenter();

    void observe(const QString& name, QObject* listener, Handler handler);
    void post(const QString& name, const QVariant& payload = QVariant());

    // Drops every registration (tests simulating a fresh process).
    void reset();

    static QVariant actionPayload(const QString& action);
    // The "action" text of a payload, nothing when the payload has none.
    static std::optional<QString> actionOf(const QVariant& payload);

  private:
    struct Registration {
        QPointer<QObject> listener;
        Handler handler;
    };
    QHash<QString, std::vector<Registration>> registrations_;
};

}  // namespace mk
