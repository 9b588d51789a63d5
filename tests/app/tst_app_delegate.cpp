// The tray's backup commands: the menu starts a run the user watches, the
// schedule's "BackupNow" one that nobody may be there to answer.
#include <QApplication>
#include <QTest>

#include "app/AppDelegate.h"
#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/SettingsStore.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

class AppDelegateTest : public QObject {
    Q_OBJECT
  private slots:
    void scheduleNeverWaitsOnADialog();
};

void AppDelegateTest::scheduleNeverWaitsOnADialog() {
    test::TempHome home;
    SettingsStore::resetStandard();
    EventBus::defaultCenter().reset();
    SettingsStore::standard().setBool("AlreadyRun", true);
    SettingsStore::standard().setInteger("NotificationEnabled", 1);
    test::ScriptedPresenter presenter;
    test::RecordingNotifier notifier;
    AppDelegate app(nullptr, presenter, notifier);
    app.applicationWillFinishLaunching();
    app.applicationDidFinishLaunching();

    // No account: the schedule's run fails with its reason and asks nothing.
    EventBus::defaultCenter().post("BackupNow");
    QVERIFY(presenter.shown.isEmpty());
    QCOMPARE(notifier.texts.last(),
             QStringLiteral("Backup failed: Backup stopped: there is no account to back up"));

    // The menu's run is watched: the user is told in an alert.
    app.getBackUpNow();
    QCOMPARE(presenter.shown.size(), 1);
    QCOMPARE(presenter.shown[0].messageText, QStringLiteral("You must add an account for backup "));
    Logger::sharedIntance().restoreStdErr();
    EventBus::defaultCenter().reset();
    SettingsStore::resetStandard();
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    AppDelegateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_delegate.moc"
