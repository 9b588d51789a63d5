/*
 * Checks that a posted event reaches its listeners before post() returns. A listener is registered
 * under an event name together with a QObject, whose lifetime bounds the registration. The payload
 * travels as a QVariant: actionPayload() wraps a text and actionOf() takes it out again, or gives
 * no value when there is none. The tests that post make a bus of their own, so no listener carries
 * over between them.
 */
#include <QTest>

#include "core/EventBus.h"

using mk::EventBus;

class EventBusTest : public QObject {
    Q_OBJECT
  private slots:
    void deliversSynchronouslyToEveryListener();
    void nestedPostRunsBeforeOuterReturns();
    void unknownNameAndDeadListenerDoNothing();
    void actionOfReadsOnlyDictionariesWithText();
};

void EventBusTest::deliversSynchronouslyToEveryListener() {
    EventBus bus;
    QObject a, b;
    QStringList got;
    bus.observe("BackupStatusChange", &a, [&](const QVariant& p) { got << "a:" + *EventBus::actionOf(p); });
    bus.observe("BackupStatusChange", &b, [&](const QVariant& p) { got << "b:" + *EventBus::actionOf(p); });
    bus.post("BackupStatusChange", EventBus::actionPayload("Backup Error"));
    // No event loop runs in between, so a queued delivery would leave the list empty. The order is
    // that of registration.
    QCOMPARE(got, (QStringList{"a:Backup Error", "b:Backup Error"}));
}

// A listener that posts again while it is being called has the inner event handled at once, in the
// middle of its own run, and not after it.
void EventBusTest::nestedPostRunsBeforeOuterReturns() {
    EventBus bus;
    QObject listener;
    QStringList order;
    bus.observe("ToolBarStatusChnage", &listener, [&](const QVariant&) {
        order << "outer-start";
        bus.post("TranactionLogUpdated");
        order << "outer-end";
    });
    bus.observe("TranactionLogUpdated", &listener, [&](const QVariant& p) {
        // Posting without a payload hands the listener an invalid QVariant.
        QVERIFY(!p.isValid());
        order << "inner";
    });
    bus.post("ToolBarStatusChnage", EventBus::actionPayload("start"));
    QCOMPARE(order, (QStringList{"outer-start", "inner", "outer-end"}));
}

void EventBusTest::unknownNameAndDeadListenerDoNothing() {
    EventBus bus;
    int calls = 0;
    bus.post("ReloadAfterDelete");  // nobody listens
    {
        // `gone` is destroyed at the end of this block, which must end its registration: the next
        // post leaves `calls` at 0.
        QObject gone;
        bus.observe("ReloadAfterDelete", &gone, [&](const QVariant&) { ++calls; });
    }
    bus.post("ReloadAfterDelete");
    QCOMPARE(calls, 0);
    QObject alive;
    bus.observe("RefreshAccountTableview", &alive, [&](const QVariant& p) { calls += p.toInt(); });
    // A payload need not be a dictionary: the plain 3 arrives as a number, and 0 + 3 gives 3.
    bus.post("RefreshAccountTableview", 3);
    QCOMPARE(calls, 3);
}

void EventBusTest::actionOfReadsOnlyDictionariesWithText() {
    QCOMPARE(EventBus::actionOf(EventBus::actionPayload("stop")), std::optional<QString>("stop"));
    QCOMPARE(EventBus::actionOf(QVariant()), std::nullopt);
    QCOMPARE(EventBus::actionOf(-1), std::nullopt);
    QCOMPARE(EventBus::actionOf(QVariantMap{{"other", "x"}}), std::nullopt);
    // A number under "action" is not turned into the text "5"; it counts as no action.
    QCOMPARE(EventBus::actionOf(QVariantMap{{"action", 5}}), std::nullopt);
}

QTEST_GUILESS_MAIN(EventBusTest)
#include "tst_event_bus.moc"
