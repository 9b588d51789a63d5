/*
 * Delivers named events by calling the registered handlers directly, in the order they were
 * registered. observe() adds to the list under a name without looking for duplicates, so a
 * listener registered twice is called twice. post() is where registrations of destroyed listeners
 * are dropped, and only for the name being posted.
 */
#include "core/EventBus.h"

#include <algorithm>

namespace mk {

EventBus& EventBus::defaultCenter() {
    static EventBus bus;
    return bus;
}

void EventBus::observe(const QString& name, QObject* listener, Handler handler) {
    registrations_[name].push_back({QPointer<QObject>(listener), std::move(handler)});
}

void EventBus::post(const QString& name, const QVariant& payload) {
    auto it = registrations_.find(name);
    if (it == registrations_.end()) return;
    auto& list = it.value();
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const Registration& r) { return r.listener.isNull(); }),
        list.end());
    // A copy: handlers may post again or register new listeners meanwhile.
    const std::vector<Registration> snapshot = list;
    // The listener is tested again because an earlier handler in this same loop may have destroyed
    // it.
    for (const Registration& r : snapshot)
        if (!r.listener.isNull()) r.handler(payload);
}

void EventBus::reset() { registrations_.clear(); }

QVariant EventBus::actionPayload(const QString& action) {
    return QVariantMap{{QStringLiteral("action"), action}};
}

std::optional<QString> EventBus::actionOf(const QVariant& payload) {
    if (payload.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariant action = payload.toMap().value(QStringLiteral("action"));
    if (action.typeId() != QMetaType::QString) return std::nullopt;
    return action.toString();
}

}  // namespace mk
