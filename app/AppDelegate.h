#pragma once
#include <QAction>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <memory>
#include <optional>

#include "engine/BackupController.h"
#include "engine/RestoreController.h"
class QMenu;
class QSystemTrayIcon;

namespace mk {

class Interface;
class Notifier;
class Presenter;
class SingleInstance;
class WindowController;

// The application controller: first-run notice, launch sequence, status menu
// and its commands, reopen and quit. Lives as long as the process.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    // `storyboard` may be null (no interface description could be loaded).
    AppDelegate(Interface* storyboard, Presenter& presenter, Notifier& notifier, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Platform callbacks.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen();
    void applicationWillTerminate();
    // A second start of Morrowkeep asks this instance to reopen.
    void listenForReopen(SingleInstance& instance);

    // Menu actions.
    // The menu and the toolbar start a run the user watches.
    void getBackUpNow(const QVariant& sender = QVariant());
    void openPreference();
    void openUtility();
    void getHelp();
    void quitMorrowkeep();
    // The Quit command: while a backup, restore or snapshot runs it asks
    // first, since quitting stops it. False when the answer was not to quit.
    bool askToQuit();

    // Shows the tray icon, or where the desktop has no tray the preferences
    // window with the status menu's commands in its menu bar, so the app is
    // never out of reach. Without a tray, closing the last window quits
    // unless a backup runs (it quits after it) or a schedule is on.
    void showStatusItem();
    bool hasTray() const { return hasTray_; }

    QMenu* mainMenu() const { return mainMenu_; }
    QAction* btnBackUpNow() const { return btnBackUpNow_; }
    QAction* btnBackUpStatus() const { return btnBackUpStatus_; }
    WindowController* mainWindow() const { return mainWindow_.get(); }
    WindowController* utilityWindow() const { return utilityWindow_.get(); }
    QSystemTrayIcon* statusBarItem() const { return statusBarItem_; }
    BackupController& backupController() { return backupController_; }
    // The one restore engine of the process, for the utility window and pane.
    RestoreController& restoreController() { return restoreController_; }

    // A run stopped by an account's limit (Gmail's OVERQUOTA or THROTTLED)
    // starts one more backup by itself after this pause (30 minutes); a
    // later successful run or one the user starts cancels it.
    void setLimitRetryPause(std::chrono::milliseconds pause) { retryPause_ = pause; }
    // When the pending retry starts; nothing when none is pending.
    std::optional<QDateTime> pendingRetry() const;

  private:
    void buildStatusMenu();
    void restoreStatusLine();
    void makeMainWindowIfNeeded();
    // The status menu, the tray's face and its tooltip follow the run.
    void follow(const RunStatus& status);
    void showStatusMenu();
    void runEnded(bool succeeded);
    void addMenuBar(QWidget* window);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void lastWindowClosed();
    void tellOnce(const QString& text);
    void scheduleRetry();
    void cancelRetry();

    Interface* storyboard_;
    Presenter& presenter_;
    Notifier& notifier_;
    QMenu* mainMenu_ = nullptr;
    QPointer<QAction> btnBackUpNow_;
    QPointer<QAction> btnBackUpStatus_;
    QSystemTrayIcon* statusBarItem_ = nullptr;
    StatusMenu statusMenu_;
    std::unique_ptr<WindowController> mainWindow_;
    std::unique_ptr<WindowController> utilityWindow_;
    BackupController backupController_;
    RestoreController restoreController_;
    bool terminated_ = false;
    bool hasTray_ = true;
    bool quitAfterRun_ = false;  // the last window was closed during a run
    bool toldStillRunning_ = false;
    std::chrono::milliseconds retryPause_{std::chrono::minutes(30)};
    QTimer retryTimer_;
    QDateTime retryAt_;
};

}  // namespace mk
