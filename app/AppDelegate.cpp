#include "app/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/Interface.h"
#include "app/StatusIcon.h"
#include "core/AppSettings.h"
#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RunFeedback.h"
#include "engine/SnapshotController.h"
#include "engine/StatusTexts.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Presenter.h"
#include "platform/SingleInstance.h"
#include "platform/widgets/Desktop.h"
#include "platform/widgets/WindowController.h"
#include "schedule/Scheduler.h"
#include "searchui/SearchCatchUp.h"
#include "searchui/SearchWindow.h"

namespace mk {

namespace {
const QString kNoticeTitle = QStringLiteral("Morrowkeep Information");
const QString kNoticeText = QStringLiteral(
    "Please note that Morrowkeep runs in the tray. You can open its menu by clicking the Morrowkeep icon "
    "that "
    "appears in the tray (near the clock).");

QString tip(const QString& line) { return app_settings::bundleName() + QLatin1Char('\n') + line; }
// The search index's catch-up waits this long after launch, so it does not slow the launch down.
constexpr std::chrono::seconds kSearchCatchUpDelay(5);
}  // namespace

AppDelegate::AppDelegate(Interface* storyboard, Presenter& presenter, Notifier& notifier, QObject* parent)
    : QObject(parent),
      storyboard_(storyboard),
      presenter_(presenter),
      notifier_(notifier),
      backupController_(presenter, notifier),
      restoreController_(presenter, notifier) {
    buildStatusMenu();
    connect(&backupController_, &BackupController::status, this, &AppDelegate::follow);
    connect(&backupController_, &BackupController::runEnded, this, &AppDelegate::runEnded);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        retryAt_ = QDateTime();
        mkLog(QStringLiteral("Trying the interrupted backup again"));
        // Nobody may be at the screen: the retry never waits on a dialog.
        backupController_.getBackUpNow(BackupTrigger::Unattended);
    });
}

std::optional<QDateTime> AppDelegate::pendingRetry() const {
    if (!retryTimer_.isActive()) return std::nullopt;
    return retryAt_;
}

// Gmail serves the account again after a while: one more run then goes on
// where this one stopped, without anyone having to start it.
void AppDelegate::scheduleRetry() {
    retryAt_ = QDateTime::currentDateTime().addMSecs(retryPause_.count());
    retryTimer_.start(retryPause_);
    backupController_.announceRetry(retryAt_);
}

void AppDelegate::cancelRetry() {
    if (!retryTimer_.isActive()) return;
    retryTimer_.stop();
    retryAt_ = QDateTime();
    mkLog(QStringLiteral("The pending retry of the interrupted backup is cancelled"));
}

AppDelegate::~AppDelegate() {
    SearchCatchUp::shared().stop();
    delete statusBarItem_;
    delete mainMenu_;
}

void AppDelegate::buildStatusMenu() {
    mainMenu_ = new QMenu;
    mainMenu_->setObjectName(QStringLiteral("mainMenu"));
    btnBackUpNow_ = mainMenu_->addAction(statusMenu_.command);
    btnBackUpNow_->setObjectName(QStringLiteral("btnBackUpNow"));
    connect(btnBackUpNow_, &QAction::triggered, this, [this] { getBackUpNow(); });
    btnBackUpStatus_ = mainMenu_->addAction(statusMenu_.line);
    btnBackUpStatus_->setObjectName(QStringLiteral("btnBackUpStatus"));
    btnBackUpStatus_->setCheckable(true);  // its check mark is the on/off state of the last run
    btnBackUpStatus_->setEnabled(false);
    mainMenu_->addSeparator();
    QAction* prefs = mainMenu_->addAction(QStringLiteral("Preferences..."));
    prefs->setObjectName(QStringLiteral("openPreference"));
    connect(prefs, &QAction::triggered, this, &AppDelegate::openPreference);
    QAction* utility = mainMenu_->addAction(QStringLiteral("Utility..."));
    utility->setObjectName(QStringLiteral("openUtility"));
    connect(utility, &QAction::triggered, this, &AppDelegate::openUtility);
    QAction* search = mainMenu_->addAction(QStringLiteral("Search Backup..."));
    search->setObjectName(QStringLiteral("openSearch"));
    connect(search, &QAction::triggered, this, [] { showSearchWindow(); });
    QAction* help = mainMenu_->addAction(QStringLiteral("Morrowkeep Help"));
    help->setObjectName(QStringLiteral("getHelp"));
    connect(help, &QAction::triggered, this, &AppDelegate::getHelp);
    mainMenu_->addSeparator();
    QAction* quit = mainMenu_->addAction(QStringLiteral("Quit Morrowkeep"));
    quit->setObjectName(QStringLiteral("quitMorrowkeep"));
    connect(quit, &QAction::triggered, this, &AppDelegate::askToQuit);

    statusBarItem_ = new QSystemTrayIcon(statusIcon(false));
    statusBarItem_->setToolTip(app_settings::bundleName());
    statusBarItem_->setContextMenu(mainMenu_);
    // A left click opens the same menu, as a status item does.
    connect(statusBarItem_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) mainMenu_->popup(QCursor::pos());
            });
}

void AppDelegate::applicationWillFinishLaunching() {
    SettingsStore& settings = SettingsStore::standard();
    if (const QString notice = settings.damagedNotice(); !notice.isEmpty()) {
        Alert damaged;
        damaged.messageText = QStringLiteral("Your settings could not be read");
        damaged.informativeText = notice;
        damaged.style = AlertStyle::Warning;
        presenter_.runModal(damaged);
    }
    const bool alreadyRun = settings.boolForKey(keys::AlreadyRun);
    settings.synchronize();
    AlertAnswer answer;  // the box of an alert never shown stays off
    if (!alreadyRun) {
        Alert notice;
        notice.messageText = kNoticeTitle;
        notice.informativeText = kNoticeText;
        notice.showsSuppressionButton = true;
        notice.style = AlertStyle::Warning;
        // Notifications start on, but a choice the user made in the Advanced pane stays.
        if (!settings.objectForKey(keys::NotificationEnabled).isValid())
            settings.setInteger(keys::NotificationEnabled, 1);
        answer = presenter_.runModal(notice);
    }
    if (answer.suppressionChecked) settings.setBool(keys::AlreadyRun, true);
}

void AppDelegate::applicationDidFinishLaunching() {
    SettingsStore& settings = SettingsStore::standard();
    EventBus& bus = EventBus::defaultCenter();
    // The schedule's runs may find nobody at the screen: they never wait on a dialog.
    bus.observe(events::BackupNow, this,
                [this](const QVariant&) { backupController_.getBackUpNow(BackupTrigger::Unattended); });
    restoreStatusLine();
    // Nothing here reads it back, but the settings file has always carried the
    // host of the last launch under this key, for whatever else reads the file.
    settings.setDictionary(keys::hostInfoDictionary,
                           QVariantMap{{QStringLiteral("hostname"), app_settings::imapHost()}});
    settings.synchronize();
    Logger::shared().redirectStandardError();
    mkLog(QStringLiteral("didFinishLaunchingWithOptions"));
    // Before any window reads the restore's state.
    restoreController_.settleCutOffRestore();
    bus.post(events::TranactionLogUpdated);
    if (storyboard_) makeMainWindowIfNeeded();
    // A stored schedule runs from launch on, whether or not its pane is ever opened.
    Scheduler::shared().startIfScheduled();
    // A backup the search index does not hold all of yet is indexed in the
    // background, once the launch is over.
    QTimer::singleShot(kSearchCatchUpDelay, this, [] { SearchCatchUp::shared().start(); });
}

void AppDelegate::restoreStatusLine() {
    SettingsStore& settings = SettingsStore::standard();
    EventBus& bus = EventBus::defaultCenter();
    // Not a step of a run: the last run's outcome as it was stored.
    if (settings.objectForKey(keys::LastBackUpTime).isValid()) {
        settings.synchronize();
        statusMenu_.line = settings.stringForKey(keys::LastBackUpTime);
        statusMenu_.lineOn = settings.integerForKey(keys::BackUpStatus) == 1;
        showStatusMenu();
        bus.post(events::BackupStatusChange, EventBus::actionPayload(statusMenu_.line));
    } else {
        statusMenu_.line = status_texts::PleaseOpenPreference;
        statusMenu_.lineOn = false;
        showStatusMenu();
        bus.post(events::BackupStatusChange, EventBus::actionPayload(QString()));
    }
}

void AppDelegate::makeMainWindowIfNeeded() {
    if (mainWindow_) return;
    mainWindow_.reset(storyboard_->instantiateControllerWithIdentifier(QStringLiteral("PrefrenceWindow")));
    if (mainWindow_) mainWindow_->center();
}

void AppDelegate::showStatusItem() {
    hasTray_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (hasTray_) {
        statusBarItem_->show();
        return;
    }
    mkLog(QStringLiteral("No system tray on this desktop; showing the preferences window instead"));
    if (storyboard_) makeMainWindowIfNeeded();
    if (mainWindow_) addMenuBar(mainWindow_->window());
    openPreference();
}

// The status menu's commands, for a desktop where the menu has no tray to hang from.
void AppDelegate::addMenuBar(QWidget* window) {
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main) return;
    main->installEventFilter(this);
    QMenu* app = main->menuBar()->addMenu(QStringLiteral("&Morrowkeep"));
    app->setObjectName(QStringLiteral("menuBarMorrowkeep"));
    app->addAction(btnBackUpNow_);
    app->addAction(btnBackUpStatus_);
    app->addSeparator();
    app->addAction(mainMenu_->findChild<QAction*>(QStringLiteral("openUtility")));
    app->addAction(mainMenu_->findChild<QAction*>(QStringLiteral("openSearch")));
    app->addSeparator();
    app->addAction(mainMenu_->findChild<QAction*>(QStringLiteral("quitMorrowkeep")));
    QMenu* help = main->menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("menuBarHelp"));
    help->addAction(mainMenu_->findChild<QAction*>(QStringLiteral("getHelp")));
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // After the close has been carried out, so the window counts as closed.
    if (event->type() == QEvent::Close && !hasTray_)
        QTimer::singleShot(0, this, &AppDelegate::lastWindowClosed);
    return QObject::eventFilter(watched, event);
}

// Without a tray a hidden window is the only way back in (besides a second
// start), so closing the last one quits, unless there is work to wait for.
void AppDelegate::lastWindowClosed() {
    for (const WindowController* w : {mainWindow_.get(), utilityWindow_.get()})
        if (w && w->window() && w->window()->isVisible()) return;
    SettingsStore& settings = SettingsStore::standard();
    if (settings.boolForKey(keys::ScheduleOn)) {
        tellOnce(QStringLiteral(
            "Morrowkeep keeps running for the backup schedule. Start Morrowkeep again to open its window."));
        return;
    }
    // A restore's uploads would be cut off; it can be resumed, but need not be.
    if (restoreController_.isRunning()) {
        tellOnce(
            QStringLiteral("Morrowkeep keeps running until the restore has ended. Start Morrowkeep again to "
                           "open its window."));
        return;
    }
    if (backupController_.isRunning()) {
        quitAfterRun_ = true;
        tellOnce(QStringLiteral("Morrowkeep quits when the backup in progress has ended."));
        return;
    }
    mkLog(QStringLiteral("The last window was closed and there is no tray: quitting"));
    quitMorrowkeep();
}

// Said even with notifications off: otherwise nothing shows that the process still runs.
void AppDelegate::tellOnce(const QString& text) {
    mkLog(text);
    if (toldStillRunning_) return;
    toldStillRunning_ = true;
    notifier_.deliver(app_settings::bundleName(), text);
}

void AppDelegate::follow(const RunStatus& s) {
    statusMenu_.follow(s);
    showStatusMenu();
    switch (s.phase) {
        case RunPhase::Started:
            statusBarItem_->setIcon(statusIcon(true));
            statusBarItem_->setToolTip(tip(QStringLiteral("Backing up...")));
            return;
        case RunPhase::Progress:
            statusBarItem_->setToolTip(
                tip(QStringLiteral("Backing up %1\n%2").arg(s.account, run_report::progressText(s))));
            return;
        case RunPhase::RetryPlanned:
            statusBarItem_->setToolTip(tip(statusMenu_.line));
            return;
        default:
            // The tooltip keeps how the last run ended (a failure with its cause) until the next one.
            if (!s.ended()) return;
            statusBarItem_->setIcon(statusIcon(false));
            statusBarItem_->setToolTip(tip(run_report::outcomeText(s.totals, s.succeeded())));
    }
}

void AppDelegate::showStatusMenu() {
    if (btnBackUpNow_) {
        btnBackUpNow_->setText(statusMenu_.command);
        btnBackUpNow_->setEnabled(statusMenu_.commandEnabled);
    }
    if (btnBackUpStatus_) {
        btnBackUpStatus_->setText(statusMenu_.line);
        btnBackUpStatus_->setChecked(statusMenu_.lineOn);
    }
}

void AppDelegate::runEnded(bool succeeded) {
    if (succeeded)
        cancelRetry();
    else if (backupController_.lastRunInterrupted() && !backupController_.lastRunCancelled())
        scheduleRetry();
    // What the run left to the search index's catch-up (a long backup) is indexed now.
    if (!quitAfterRun_) SearchCatchUp::shared().start();
    if (quitAfterRun_) {
        quitAfterRun_ = false;
        lastWindowClosed();
    }
}

void AppDelegate::getBackUpNow(const QVariant&) {
    // A run the user starts now takes the place of a pending retry.
    if (!backupController_.isRunning()) cancelRetry();
    backupController_.getBackUpNow(BackupTrigger::User);
}

void AppDelegate::openPreference() {
    if (!storyboard_) return;
    makeMainWindowIfNeeded();
    if (!mainWindow_) return;
    mainWindow_->showWindow();
}

void AppDelegate::openUtility() {
    if (!storyboard_) return;
    if (!utilityWindow_)
        utilityWindow_.reset(
            storyboard_->instantiateControllerWithIdentifier(QStringLiteral("UtilityWindowConrtoller")));
    if (!utilityWindow_) return;
    if (!hasTray_ && utilityWindow_->window()) utilityWindow_->window()->installEventFilter(this);
    utilityWindow_->showWindow();
}

void AppDelegate::getHelp() {
    openUrlOrTell(app_settings::helpPage(), QStringLiteral("The user guide"), presenter_);
}

void AppDelegate::quitMorrowkeep() {
    applicationWillTerminate();
    QCoreApplication::quit();
}

bool AppDelegate::askToQuit() {
    QStringList running;
    if (backupController_.isRunning()) running << QStringLiteral("a backup");
    if (restoreController_.isRunning()) running << QStringLiteral("a restore");
    if (SnapshotController::anyRunning()) running << QStringLiteral("a snapshot");
    if (!running.isEmpty() && !run_feedback::confirmQuit(presenter_, running)) return false;
    quitMorrowkeep();
    return true;
}

void AppDelegate::applicationWillTerminate() {
    // Both the menu command and the application's own shutdown end here.
    if (terminated_) return;
    terminated_ = true;
    EventBus::defaultCenter().post(events::RestoreBeforeQuit);
    // Ended as a cancel, so the status line never shows a half run as the last good one.
    backupController_.cancelNow(QStringLiteral("Backup cancelled: Morrowkeep quit"));
    // Stopped between two batches: the next launch goes on from there.
    SearchCatchUp::shared().stop();
}

bool AppDelegate::applicationShouldHandleReopen() {
    // A second start during the first-run notice comes before the launch made the window.
    if (storyboard_) makeMainWindowIfNeeded();
    if (mainWindow_) mainWindow_->showWindow();
    return true;
}

void AppDelegate::listenForReopen(SingleInstance& instance) {
    connect(&instance, &SingleInstance::reopenRequested, this, [this] { applicationShouldHandleReopen(); });
}

}  // namespace mk
