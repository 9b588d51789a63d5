#pragma once
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "core/BackupLocations.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace mk {

class Presenter;

// The "Backup Folder" pane ("FolderViewControllerID"): the stored backup
// folders in a pop-up that chooses the current one ("BackUpFilePath"),
// adding a folder through the folder chooser, and opening the current one in
// the file manager. A folder that is not there now (a disk not plugged in)
// stays listed, marked unavailable.
class FolderViewController : public QWidget {
    Q_OBJECT
  public:
    // Dialogs go to `presenter`, or to the process-wide one when it is null.
    explicit FolderViewController(QWidget* parent = nullptr, Presenter* presenter = nullptr);
    ~FolderViewController() override;

    // The pop-up's entry when no folder is stored.
    static inline const QString SelectItem = QStringLiteral("Select...");
    // Added to the title of a folder that is not there now.
    static inline const QString UnavailableMark = QStringLiteral(" (unavailable)");

    QComboBox* btnSelectionPopup() const { return btnSelectionPopup_; }
    QPushButton* btnBackupFolder() const { return btnBackupFolder_; }
    QPushButton* btnOpenBackupFolder() const { return btnOpenBackupFolder_; }
    QLabel* lblFolderPath() const { return lblFolderPath_; }
    QLabel* lblAppInfo() const { return lblAppInfo_; }
    const QList<BackupLocation>& arrBookmark() const { return arrBookmark_; }
    const QStringList& arrFilePath() const { return arrFilePath_; }
    QByteArray appBookmark() const { return appBookmark_; }

    // Reloads the stored folders into the pop-up and selects the current one
    // (also on "BookMarkSave").
    void viewWillAppear();
    // The pop-up's action: the folder at the pop-up's position becomes current.
    void selectBackupFolder();
    // Asks for a folder, stores it and makes it current.
    void backUpFolderFromMail();
    // Opens the current folder in the file manager, or says why it cannot.
    void openBackUpFolder();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    void fillPopup();
    // The position of the entry whose "FilePath" is `path`; -1 when none.
    int indexOfPath(const QString& path) const;
    void showSelectedPath();
    // Makes `path` current; on a failed save says so, keeps the previous one
    // and selects it again.
    bool storeCurrent(const QString& path);
    void tell(const QString& message, const QString& informative);
    Presenter& dialogs() const;

    Presenter* presenter_;
    QStringList arrFilePath_;
    QPushButton* btnBackupFolder_ = nullptr;
    QLabel* lblAppInfo_ = nullptr;
    QPushButton* btnOpenBackupFolder_ = nullptr;
    QByteArray appBookmark_;
    QList<BackupLocation> arrBookmark_;
    QComboBox* btnSelectionPopup_ = nullptr;
    QLabel* lblFolderPath_ = nullptr;
};

}  // namespace mk
