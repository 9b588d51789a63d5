#pragma once
#include <QStringList>
#include <QWidget>

#include "core/AccountList.h"
#include "engine/FolderTree.h"
#include "engine/SnapshotController.h"

class QColumnView;
class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTabWidget;

namespace mk {

class Presenter;
class RestoreController;
class TransactionLogView;

// The utility view ("UtilityViewControllerID"): three tabs, Restore,
// Snapshots and Logs. The Snapshots tab picks an account and a folder in a
// column browser and takes its snapshot; the Logs tab shows and clears the
// transaction log; the Restore tab holds the restore form, whose requests go
// out as signals to the restore engine. The utility window shows one; the
// preferences window's utility pane is another, sharing only stored state.
class UtilityViewController : public QWidget {
    Q_OBJECT
  public:
    // Alerts go to `presenter`, or to the process-wide one when it is null.
    explicit UtilityViewController(QWidget* parent = nullptr, Presenter* presenter = nullptr);
    ~UtilityViewController() override;

    // In a window of its own the view names the window after the tab, sizes it
    // and lets the window's toolbar choose the tabs; as a pane it leaves the
    // preferences window's title and height to that window.
    void setOwnsWindow(bool owns);

    QTabWidget* mainTabView() const { return mainTabView_; }
    QWidget* firstTabItem() const { return firstTabItem_; }
    QWidget* secondTabItem() const { return secondTabItem_; }
    QWidget* thirdTabItem() const { return thirdTabItem_; }
    QLineEdit* txtEmailId() const { return txtEmailId_; }
    QLineEdit* txtPassword() const { return txtPassword_; }
    QPushButton* btnRestoreNow() const { return btnRestoreNow_; }
    QPushButton* btnResumeNow() const { return btnResumeNow_; }
    QComboBox* btnAccountSelectionPopup() const { return btnAccountSelectionPopup_; }
    QProgressBar* restoreIndicator() const { return restoreIndicator_; }
    QLabel* lblRestoreProgress() const { return lblRestoreProgress_; }
    QPushButton* btnCancelRestore() const { return btnCancelRestore_; }
    QPlainTextEdit* txtRestoreStatus() const { return txtRestoreStatus_; }
    QComboBox* btnSnapshotAccountSelection() const { return btnSnapshotAccountSelection_; }
    QColumnView* snapShotBrowse() const { return snapShotBrowse_; }
    QPushButton* btnSnapShot() const { return btnSnapShot_; }
    QLabel* lblSnapShotStatus() const { return lblSnapShotStatus_; }
    QProgressBar* loadingIndicator() const { return loadingIndicator_; }
    QLabel* lblSnapshotProgress() const { return lblSnapshotProgress_; }
    QPushButton* btnCancelSnapshot() const { return btnCancelSnapshot_; }
    TransactionLogView* txtLogView() const { return txtLogView_; }
    QPushButton* btnClearLog() const { return btnClearLog_; }
    SnapshotController& snapshot() { return *snapshot_; }

    // The browser's state: titles of the top-level folders, of the children
    // of the folder clicked last, that folder's title and its path
    // ("/[Gmail]/Sent Mail").
    QStringList arrMainFolder() const { return tree_.titles(tree_.topLevel()); }
    QStringList arrDetailFolder() const { return arrDetailFolder_; }
    QString selectedFolder() const { return selectedFolder_; }
    QString selectedPath() const { return selectedPath_; }

    // Anything, "@", dot-terminated labels, then a label of two or more letters.
    static bool isEmailIdValid(const QString& address);

    // Bring up each tab.
    void btnRestoreClick();
    void btnSnapshotClick();
    void btnLogsClick();
    // Rebuilds the account pop-up from the account list and loads the
    // selected account's folders.
    void setAccountSelection();
    void snapshotAccountSelected(int position);
    void browserCellSelected(const QModelIndex& index);
    void takeSnapshotOfFolder();
    void reloadTextView();
    void clearTransactionLog();
    // After an account was deleted or a folder list written.
    void reloadController();

    // Lets the Restore tab drive and show `restore`. The constructor binds the
    // process's restore engine when there is one.
    void bindRestore(RestoreController& restore);

  public slots:
    // For the restore engine: its status text, its running state (indicator
    // and restore button), and whether an interrupted restore can be resumed.
    void setRestoreStatus(const QString& text);
    void setRestoreRunning(bool running);
    void setResumeEnabled(bool enabled);
    // "INBOX: 120 of 600", with the bar at `done` of `total` of the whole run.
    void setRestoreProgress(const QString& text, qint64 done, qint64 total);
    // Fills "Resume from:" with the interrupted restore, chosen; empty without one.
    void showInterruptedRestore();

  signals:
    // The restore button was pressed with a valid address and a password.
    void restoreRequested(const QString& address, const QString& password);
    // The resume button was pressed.
    void resumeRequested();
    // The restore's cancel button was pressed (the engine asks first).
    void cancelRestoreRequested();
    // The application is quitting ("RestoreBeforeQuit"): a running restore
    // records where it stands.
    void interruptRestoreRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The snapshot tab follows the run: its status line, its count, and the
    // buttons (one snapshot at a time: off from the start of a run to its end).
    void followSnapshot(const RunStatus& status);
    void setSnapshotRunning(bool running);
    QWidget* buildRestoreTab();
    QWidget* buildSnapshotsTab();
    QWidget* buildLogsTab();
    void tabSelected(int index);
    void selectTab(QWidget* tab);
    void setWindowTitleForTab(const QString& title);
    void setWindowHeight(int height);
    void controlTextDidChange();
    void btnRestoreNowClicked();
    enum class Keep { Address, StoredPosition };
    void rebuildAccountPopup(Keep keep);
    void loadFolders();

    Presenter* presenter_;
    SnapshotController* snapshot_ = nullptr;
    bool ownsWindow_ = false;
    bool selecting_ = false;
    bool restoreRunning_ = false;

    QTabWidget* mainTabView_ = nullptr;
    QWidget* firstTabItem_ = nullptr;
    QWidget* secondTabItem_ = nullptr;
    QWidget* thirdTabItem_ = nullptr;
    QLineEdit* txtEmailId_ = nullptr;
    QLineEdit* txtPassword_ = nullptr;
    QPushButton* btnRestoreNow_ = nullptr;
    QPushButton* btnResumeNow_ = nullptr;
    QComboBox* btnAccountSelectionPopup_ = nullptr;
    QProgressBar* restoreIndicator_ = nullptr;
    QLabel* lblRestoreProgress_ = nullptr;
    QPushButton* btnCancelRestore_ = nullptr;
    QPlainTextEdit* txtRestoreStatus_ = nullptr;
    QComboBox* btnSnapshotAccountSelection_ = nullptr;
    QColumnView* snapShotBrowse_ = nullptr;
    QStandardItemModel* folderModel_ = nullptr;
    QPushButton* btnSnapShot_ = nullptr;
    QLabel* lblSnapShotStatus_ = nullptr;
    QProgressBar* loadingIndicator_ = nullptr;
    QLabel* lblSnapshotProgress_ = nullptr;
    QPushButton* btnCancelSnapshot_ = nullptr;
    TransactionLogView* txtLogView_ = nullptr;
    QPushButton* btnClearLog_ = nullptr;

    AccountAddressCache accounts_;
    FolderTree tree_;
    qsizetype selectedNode_ = -1;
    QStringList arrDetailFolder_;
    QString selectedFolder_;
    QString selectedPath_;
};

}  // namespace mk
