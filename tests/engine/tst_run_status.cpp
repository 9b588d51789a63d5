// Every way a backup ends, as its status reaches the status menu, the named
// events that the toolbar and the accounts pane listen to, and the
// notification: the toolbar button and the menu's command are ready for the
// next run whatever the end, and the status line says the outcome unless
// another backup's outcome stands.
#include <QtTest>

#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RunStatus.h"
#include "engine/StatusTexts.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

namespace {

const QString kBefore = QStringLiteral("Last backup: Dec 15 19:08");

// A step as BackupController::publish completes it.
RunStatus step(RunPhase phase, RunKind kind = RunKind::Backup) {
    RunStatus s;
    s.kind = kind;
    s.phase = phase;
    s.account = QStringLiteral("alice@example.com");
    s.folder = QStringLiteral("INBOX");
    s.folderTotal = 3;
    s.cause = phase == RunPhase::Failed ? QStringLiteral("the server refused the password") : QString();
    s.when = QDateTime(QDate(2026, 12, 17), QTime(18, 5));
    s.line = run_status::statusLine(s).value_or(QString());
    return s;
}

struct Recorder {
    QObject listener;
    QMap<QString, QStringList> actions;  // "action" texts (or "-" for none), by event
    StatusMenu menu;
    QStringList notifications;

    Recorder() {
        for (const char* name : {"BackupStatusChange", "ToolBarStatusChnage", "ToolBarEnableChange"})
            EventBus::defaultCenter().observe(
                name, &listener, [this, key = QString(name)](const QVariant& p) {
                    actions[key] << EventBus::actionOf(p).value_or(QStringLiteral("-"));
                });
        menu.line = kBefore;
        menu.lineOn = true;
    }
    void publish(const RunStatus& s) {
        menu.follow(s);
        if (const auto text = run_status::notification(s)) notifications << *text;
        RunStatusChannel::shared().publish(s);
    }
};

}  // namespace

class RunStatusTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        SettingsStore::resetStandard();
        EventBus::defaultCenter().reset();
        SettingsStore::standard().setInteger(keys::NotificationEnabled, 1);
    }
    void cleanup() {
        EventBus::defaultCenter().reset();
        SettingsStore::resetStandard();
    }
    void everyEndLeavesTheCommandsReady_data();
    void everyEndLeavesTheCommandsReady();
    void otherRunsLeaveTheBackupsViewsAlone();

  private:
    test::TempHome home_;
};

void RunStatusTest::everyEndLeavesTheCommandsReady_data() {
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("outcomeKept");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("lineOn");
    QTest::addColumn<QString>("notification");
    const QString unsuccessful = status_texts::Unsuccessful;
    const QString finished = status_texts::lastBackup(QDateTime(QDate(2026, 12, 17), QTime(18, 5)));
    QTest::addRow("finished") << int(RunPhase::Finished) << false << finished << true << "Backup successful";
    QTest::addRow("failed") << int(RunPhase::Failed) << false << unsuccessful << false
                            << "Backup failed: the server refused the password";
    QTest::addRow("failed, another backup's outcome stands")
        << int(RunPhase::Failed) << true << kBefore << false
        << "Backup failed: the server refused the password";
    QTest::addRow("cancelled") << int(RunPhase::Cancelled) << false << unsuccessful << false
                               << "Backup cancelled";
    QTest::addRow("interrupted") << int(RunPhase::Interrupted) << false << status_texts::LimitReached << false
                                 << status_texts::LimitReached;
}

void RunStatusTest::everyEndLeavesTheCommandsReady() {
    QFETCH(int, end);
    QFETCH(bool, outcomeKept);
    QFETCH(QString, line);
    QFETCH(bool, lineOn);
    QFETCH(QString, notification);
    const auto phase = RunPhase(end);
    Recorder r;
    r.publish(step(RunPhase::Started));
    QCOMPARE(r.actions["ToolBarEnableChange"], QStringList{"disable"});
    r.publish(step(RunPhase::FolderStarted));
    QCOMPARE(r.menu.command, QStringLiteral("Cancel backup"));
    QCOMPARE(r.menu.line, QStringLiteral("Processing 3 messages in Folder: INBOX"));
    if (phase == RunPhase::Cancelled) {
        r.publish(step(RunPhase::Cancelling));
        QCOMPARE(r.menu.command, QStringLiteral("Cancel backup..."));
        QVERIFY(!r.menu.commandEnabled);
        QCOMPARE(r.menu.line, QStringLiteral("Cancelling backup..."));
    }
    r.menu.line = kBefore;  // what an end that keeps the line must leave
    RunStatus last = step(phase);
    if (outcomeKept) {
        last.outcomeKept = true;
        last.line.clear();
    }
    r.publish(last);

    QCOMPARE(r.menu.command, QStringLiteral("Make backup now"));
    QVERIFY(r.menu.commandEnabled);
    QCOMPARE(r.menu.line, line);
    QCOMPARE(r.menu.lineOn, lineOn);
    QCOMPARE(r.notifications.last(), notification);
    // The toolbar: "start" once, "stop" once, and acting again at the end.
    QCOMPARE(r.actions["ToolBarStatusChnage"], (QStringList{"start", "stop"}));
    QCOMPARE(r.actions["ToolBarEnableChange"].last(), QStringLiteral("enable"));
    // The accounts pane's label: the folder in hand, then the outcome (a
    // success only when it is also notified).
    QStringList status{"Processing 3 messages in Folder: INBOX"};
    if (!outcomeKept) status << (phase == RunPhase::Finished ? QStringLiteral("Backup successful") : line);
    QCOMPARE(r.actions["BackupStatusChange"], status);
}

// A snapshot or a restore ending must not flip the toolbar's backup button
// or the accounts pane's backup label.
void RunStatusTest::otherRunsLeaveTheBackupsViewsAlone() {
    Recorder r;
    for (RunKind kind : {RunKind::Snapshot, RunKind::Restore})
        for (RunPhase phase : {RunPhase::Started, RunPhase::Progress, RunPhase::Failed, RunPhase::Finished})
            RunStatusChannel::shared().publish(step(phase, kind));
    QVERIFY2(r.actions.isEmpty(), qPrintable(r.actions.keys().join(", ")));
    const StatusMenu before = r.menu;
    r.menu.follow(step(RunPhase::Failed, RunKind::Restore));
    QCOMPARE(r.menu.line, before.line);
    QCOMPARE(r.menu.lineOn, before.lineOn);
}

QTEST_GUILESS_MAIN(RunStatusTest)
#include "tst_run_status.moc"
