#pragma once
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

#include "platform/widgets/WindowController.h"
#include "preferences/AccountsViewController.h"
#include "preferences/Panes.h"

class QAction;
class QActionGroup;
class QMainWindow;
class QStackedWidget;
class QToolBar;

namespace mk {

// The tabbed preferences window ("PrefrenceWindow"), one tab per registered
// pane (preferencesPanes()). Each pane is made the first time its tab is
// chosen and kept for the life of the window; the
// toolbar's backup button starts or stops a backup through the application
// controller, and follows the backup run's events for its face and whether it
// acts.
class PreferencesWindowController : public WindowController {
    Q_OBJECT
  public:
    // `backupNow` is the application controller's backup-now handler.
    explicit PreferencesWindowController(std::function<void()> backupNow = {}, QObject* parent = nullptr);
    ~PreferencesWindowController() override;

    QToolBar* preferencesToolbar() const { return preferencesToolbar_; }
    QAction* toolbarBackupNow() const { return toolbarBackupNow_; }
    QString actionStatus() const { return actionStatus_; }
    // The toolbar item marked as chosen (its identifier is "Account" for the accounts tab).
    QAction* selectedItem() const;

    // Shows the pane of the toolbar item `item` ("Account", ...), making it
    // first if need be; the window takes the pane's height, its top edge staying.
    void select(const QString& item);
    // The pane of `item` once it has been made; null before.
    QWidget* pane(const QString& item) const { return panes_.value(item); }
    // The pane the window shows (null before the first tab is chosen).
    QWidget* contentView() const;

    // The registered panes, each under the identifier its tab was made with.
    AccountsViewController* accountViewController() const {
        return qobject_cast<AccountsViewController*>(pane(QStringLiteral("Account")));
    }
    QWidget* folderViewController() const { return pane(QStringLiteral("BackupFolder")); }
    QWidget* schedulerViewController() const { return pane(QStringLiteral("Scheduler")); }
    QWidget* advanceViewController() const { return pane(QStringLiteral("Advanced")); }
    QWidget* utilityViewController() const { return pane(QStringLiteral("Utility")); }
    void accountSelected() { select(QStringLiteral("Account")); }
    void backupFolderSelected() { select(QStringLiteral("BackupFolder")); }
    void schedulerSelected() { select(QStringLiteral("Scheduler")); }
    void advanceSelected() { select(QStringLiteral("Advanced")); }
    void utilitySelected() { select(QStringLiteral("Utility")); }
    void BackupClick();
    void BackupNowClick() { BackupClick(); }

    // The first showing opens on the accounts tab.
    void showWindow() override;

  private:
    void addTab(const PreferencesPane& pane);
    // The next (+1) or previous (-1) pane, going round.
    void selectNext(int step);
    void show(QWidget* pane, int height);
    void statusChange(const QVariant& payload);
    void enableChange(const QVariant& payload);

    std::function<void()> backupNow_;
    QMainWindow* mainWindow_ = nullptr;
    QToolBar* preferencesToolbar_ = nullptr;
    QActionGroup* tabs_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* noContent_ = nullptr;
    QHash<QString, QPointer<QWidget>> panes_;  // by toolbar item, once made
    QString actionStatus_ = QStringLiteral("enable");
    QAction* toolbarBackupNow_ = nullptr;
};

}  // namespace mk
