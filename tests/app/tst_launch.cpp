#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/Interface.h"
#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "platform/widgets/Desktop.h"
#include "platform/widgets/WindowController.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

namespace {

// Counts what the application asks of its interface description.
class CountingInterface : public Interface {
  public:
    QStringList made;
    WindowController* instantiateControllerWithIdentifier(const QString& id) override {
        made << id;
        return real.instantiateControllerWithIdentifier(id);
    }
    MainInterface real;
};

// Records the payloads of one event for the life of the object.
struct EventRecorder : QObject {
    QVariantList payloads;
    explicit EventRecorder(const QString& name) {
        EventBus::defaultCenter().observe(name, this, [this](const QVariant& p) { payloads << p; });
    }
};

// One launch in this process: a fresh settings read and a fresh controller.
struct Launch {
    test::ScriptedPresenter presenter;
    test::RecordingNotifier notifier;
    CountingInterface storyboard;
    std::unique_ptr<AppDelegate> app;
    explicit Launch(bool tickBox = false) {
        SettingsStore::resetStandard();
        EventBus::defaultCenter().reset();
        presenter.answer(1000, tickBox);
        app = std::make_unique<AppDelegate>(&storyboard, presenter, notifier);
    }
    void run() {
        app->applicationWillFinishLaunching();
        app->applicationDidFinishLaunching();
    }
};

}  // namespace

class LaunchTest : public QObject {
    Q_OBJECT
  private slots:
    void noticeShowsUntilBoxTicked();
    void statusLineRestored_data();
    void statusLineRestored();
    void hostSettingsWritten();
    void windowsMadeOnceAndQuitPostsOnce();
    void twoLaunchesAppendToTheLog();
    void unopenableLogKeepsStandardError();
};

void LaunchTest::noticeShowsUntilBoxTicked() {
    test::TempHome home;
    {
        Launch first;
        first.run();
        QCOMPARE(first.presenter.shown.size(), 1);
        QCOMPARE(first.presenter.shown[0].messageText, QStringLiteral("Morrowkeep Information"));
        QVERIFY(first.presenter.shown[0].showsSuppressionButton);
        QVERIFY(first.presenter.shown[0].informativeText.startsWith(
            "Please note this is a status bar application."));
        QCOMPARE(SettingsStore::standard().integerForKey("NotificationEnabled"), 1);
        QVERIFY(!SettingsStore::standard().boolForKey("AlreadyRun"));
        SettingsStore::standard().setInteger("NotificationEnabled", 0);  // user switched them off
    }
    {
        Launch second(/*tickBox=*/true);
        second.run();
        QCOMPARE(second.presenter.shown.size(), 1);
        // The notice turns notifications on only for a user who never chose.
        QCOMPARE(SettingsStore::standard().integerForKey("NotificationEnabled"), 0);
        QVERIFY(SettingsStore::standard().boolForKey("AlreadyRun"));
    }
    Launch third;
    third.run();
    QCOMPARE(third.presenter.shown.size(), 0);
    QCOMPARE(SettingsStore::standard().integerForKey("NotificationEnabled"), 0);
}

void LaunchTest::statusLineRestored_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("storedState");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("checked");
    QTest::addRow("never backed up") << QVariant() << 0 << "Please, open preference..."
                                     << "" << false;
    QTest::addRow("after a cancelled run") << QVariant("Last backup was unsuccessful, try again!") << 0
                                           << "Last backup was unsuccessful, try again!"
                                           << "Last backup was unsuccessful, try again!" << false;
    QTest::addRow("after a good run") << QVariant("Last backup:Dec 14 9.5") << 1 << "Last backup:Dec 14 9.5"
                                      << "Last backup:Dec 14 9.5" << true;
}

void LaunchTest::statusLineRestored() {
    QFETCH(QVariant, stored);
    QFETCH(int, storedState);
    QFETCH(QString, title);
    QFETCH(QString, action);
    QFETCH(bool, checked);
    test::TempHome home;
    {
        SettingsStore seed(paths::settingsFile());
        seed.setBool("AlreadyRun", true);
        if (stored.isValid()) seed.setObject("LastBackUpTime", stored);
        seed.setInteger("BackUpStatus", storedState);
    }
    Launch launch;
    EventRecorder status("BackupStatusChange");
    launch.run();
    QCOMPARE(launch.app->btnBackUpStatus()->text(), title);
    QCOMPARE(launch.app->btnBackUpStatus()->isChecked(), checked);
    QCOMPARE(status.payloads.size(), 1);
    QCOMPARE(status.payloads[0].toMap(), (QVariantMap{{"action", action}}));
}

void LaunchTest::hostSettingsWritten() {
    test::TempHome home;
    qputenv("MORROWKEEP_IMAP_HOST", "127.0.0.1:10993");
    {
        SettingsStore seed(paths::settingsFile());
        seed.setBool("AlreadyRun", true);
        seed.setObject("hostInfoDictionary", QVariantMap{{"hostname", "old.example"}, {"port", 1}});
    }
    Launch launch;
    launch.run();
    qunsetenv("MORROWKEEP_IMAP_HOST");
    QCOMPARE(SettingsStore::standard().dictionaryForKey("hostInfoDictionary"),
             (QVariantMap{{"hostname", "127.0.0.1:10993"}}));
    QCOMPARE(SettingsStore::standard().stringForKey("HostName"), QStringLiteral("127.0.0.1:10993"));
    // The default is volatile: the file holds no HostName.
    QVERIFY(!SettingsStore(SettingsStore::standard().filePath()).objectForKey("HostName").isValid());
}

void LaunchTest::windowsMadeOnceAndQuitPostsOnce() {
    test::TempHome home;
    QList<QUrl> opened;
    setUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    Launch launch(true);
    EventRecorder quit("RestoreBeforeQuit");
    launch.run();
    QCOMPARE(launch.storyboard.made, QStringList{"PrefrenceWindow"});  // prepared, not shown
    QVERIFY(!launch.app->mainWindow()->window()->isVisible());
    launch.app->openPreference();
    launch.app->openPreference();
    launch.app->openUtility();
    launch.app->openUtility();
    QCOMPARE(launch.storyboard.made, (QStringList{"PrefrenceWindow", "UtilityWindowConrtoller"}));
    QVERIFY(launch.app->mainWindow()->window()->isVisible());
    launch.app->mainWindow()->window()->hide();
    QVERIFY(launch.app->applicationShouldHandleReopen());
    QVERIFY(launch.app->mainWindow()->window()->isVisible());

    launch.app->getHelp();
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened[0].isLocalFile());
    QVERIFY(opened[0].path().endsWith("user-guide.html"));
    // Nothing on the desktop opens it: the user is told instead of left waiting.
    setUrlOpener([](const QUrl&) { return false; });
    const qsizetype alerts = launch.presenter.shown.size();
    launch.app->getHelp();
    QCOMPARE(launch.presenter.shown.size(), alerts + 1);
    QCOMPARE(launch.presenter.shown.last().messageText, QStringLiteral("The user guide could not be opened"));
    QVERIFY(launch.presenter.shown.last().informativeText.contains("user-guide.html"));
    setUrlOpener(nullptr);

    launch.app->quitMorrowkeep();
    launch.app->applicationWillTerminate();  // what the application's shutdown calls next
    QCOMPARE(quit.payloads.size(), 1);
}

void LaunchTest::twoLaunchesAppendToTheLog() {
    test::TempHome home;
    const QString probe = qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/launch_probe";
    for (int i = 0; i < 2; ++i) {
        QProcess p;
        p.start(probe, {});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
    }
    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    QList<QByteArray> launches;
    for (const QByteArray& line : lines)
        if (line.endsWith("] didFinishLaunchingWithOptions")) launches << line;
    QCOMPARE(launches.size(), 2);
    QVERIFY(lines.last().endsWith("didFinishLaunchingWithOptions"));
}

void LaunchTest::unopenableLogKeepsStandardError() {
    test::TempHome home;
    QVERIFY(QDir().mkpath(Logger::logFilePath()));  // a folder where the log file should be
    QProcess p;
    p.start(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/launch_probe", {});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("cannot be opened"), err.constData());
    QVERIFY(err.contains("] didFinishLaunchingWithOptions"));
}

QTEST_MAIN(LaunchTest)
#include "tst_launch.moc"
