#pragma once
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

#include "platform/widgets/WindowController.h"
#include "preferences/AccountsViewController.h"

class QAction;
class QActionGroup;
class QMainWindow;
class QStackedWidget;
class QToolBar;

namespace mk {

// The tabbed preferences window ("PrefrenceWindow"). Each pane is made the
// first time its tab is chosen and kept for the life of the window; the
// toolbar's backup button starts or stops a backup through the application
// controller, and follows the backup run's events for its face and whether it
// acts.
class PreferencesWindowController : public WindowController {
    Q_OBJECT
  public:
    // `backupNow` is the application controller's backup-now handler.
    explicit PreferencesWindowController(std::function<void()> backupNow = {}, QObject* parent = nullptr);
    ~PreferencesWindowController() override;

    // Heights of the window for each tab; the top edge stays where it is.
    static constexpr int kAccountHeight = 468;
    static constexpr int kBackupFolderHeight = 253;
    static constexpr int kSchedulerHeight = 309;
    static constexpr int kAdvanceHeight = 457;
    static constexpr int kUtilityHeight = 457;

    QToolBar* preferencesToolbar() const { return preferencesToolbar_; }
    QAction* toolbarBackupNow() const { return toolbarBackupNow_; }
    QString actionStatus() const { return actionStatus_; }
    // The toolbar item marked as chosen (its identifier is "Account" for the accounts tab).
    QAction* selectedItem() const;

    AccountsViewController* accountViewController() const { return accountViewController_; }
    QWidget* folderViewController() const { return folderViewController_; }
    QWidget* schedulerViewController() const { return schedulerViewController_; }
    QWidget* advanceViewController() const { return advanceViewController_; }
    QWidget* utilityViewController() const { return utilityViewController_; }
    // The pane the window shows (null before the first tab is chosen).
    QWidget* contentView() const;

    // Toolbar actions.
    void accountSelected();
    void backupFolderSelected();
    void schedulerSelected();
    void advanceSelected();
    void utilitySelected();
    void BackupClick();
    void BackupNowClick() { BackupClick(); }

    // The first showing opens on the accounts tab.
    void showWindow() override;

  private:
    QAction* addTab(const QString& name, const QString& title, const QString& identifier,
                    void (PreferencesWindowController::*slot)());
    void show(QWidget* pane, int height);
    template <class Pane>
    Pane* paneFor(QPointer<Pane>& field, const QString& identifier);
    void statusChange(const QVariant& payload);
    void enableChange(const QVariant& payload);

    std::function<void()> backupNow_;
    QMainWindow* mainWindow_ = nullptr;
    QToolBar* preferencesToolbar_ = nullptr;
    QActionGroup* tabs_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* noContent_ = nullptr;
    QPointer<AccountsViewController> accountViewController_;
    QPointer<QWidget> folderViewController_;
    QPointer<QWidget> schedulerViewController_;
    QPointer<QWidget> advanceViewController_;
    QPointer<QWidget> utilityViewController_;
    QString actionStatus_ = QStringLiteral("enable");
    QAction* toolbarBackupNow_ = nullptr;
};

// Makes a pane's controller by its identifier ("AccountsViewControllerID",
// "FolderViewControllerID", ...); null for an unknown identifier.
QWidget* instantiatePaneWithIdentifier(const QString& identifier);

}  // namespace mk
