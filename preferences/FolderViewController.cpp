/*
 * Lets the user choose which folder backups go to, add a new one and open the current one. Two
 * stored things are kept in step: the list of known folders, mirrored in arrBookmark_, and the
 * current folder's path under keys::BackUpFilePath. Popup item i stands for arrBookmark_ entry i,
 * so the two are only rebuilt together, in fillPopup(). A choice goes through storeCurrent(),
 * which puts the old path back if the settings cannot be saved.
 */
#include "preferences/FolderViewController.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "core/AppSettings.h"
#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Presenter.h"
#include "platform/PrivateFiles.h"
#include "platform/widgets/Desktop.h"

namespace mk {

namespace bl = backup_locations;

namespace {
// Ends the failure messages with what is still in force; an empty path means that no folder was
// ever made current.
QString stillGoesTo(const QString& path) {
    return path.isEmpty() ? QStringLiteral("No backup folder is set yet.")
                          : QStringLiteral("Backups still go to %1.").arg(path);
}
}  // namespace

FolderViewController::FolderViewController(QWidget* parent, Presenter* presenter)
    : QWidget(parent), presenter_(presenter) {
    setObjectName(QStringLiteral("FolderViewControllerID"));
    buildControls();
    // View loaded.
    EventBus::defaultCenter().observe(events::BookMarkSave, this,
                                      [this](const QVariant&) { viewWillAppear(); });
    lblAppInfo_->setText(app_settings::appInfoLine());
    fillPopup();
    // A current folder stored elsewhere (a backup's first run, the command line) shows at once.
    connect(&SettingsStore::standard(), &SettingsStore::changed, this, [this](SettingName key) {
        // When the user picks an item here, the popup already stands on the stored path and
        // nothing is rebuilt. A refill is needed when the path belongs to another item, or to
        // none, in which case the list itself may have grown elsewhere.
        if (key != keys::BackUpFilePath) return;
        const int current = indexOfPath(SettingsStore::standard().stringForKey(keys::BackUpFilePath));
        if (current < 0 || current != btnSelectionPopup_->currentIndex()) fillPopup();
    });
}

FolderViewController::~FolderViewController() = default;

void FolderViewController::buildControls() {
    btnSelectionPopup_ = new QComboBox(this);
    btnSelectionPopup_->setObjectName(QStringLiteral("btnSelectionPopup"));
    btnSelectionPopup_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    btnSelectionPopup_->setAccessibleName(QStringLiteral("Back up to"));
    btnBackupFolder_ = new QPushButton(QStringLiteral("Add Folder..."), this);
    btnBackupFolder_->setObjectName(QStringLiteral("btnBackupFolder"));
    btnOpenBackupFolder_ = new QPushButton(QStringLiteral("Open"), this);
    btnOpenBackupFolder_->setObjectName(QStringLiteral("btnOpenBackupFolder"));
    btnOpenBackupFolder_->setToolTip(QStringLiteral("Show the backup folder in the file manager"));
    lblFolderPath_ = new QLabel(this);
    lblFolderPath_->setObjectName(QStringLiteral("lblFolderPath"));
    lblFolderPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFolderPath_->setWordWrap(true);
    lblAppInfo_ = new QLabel(this);
    lblAppInfo_->setObjectName(QStringLiteral("lblAppInfo"));

    // activated comes only from the user's own choice, while currentIndexChanged also follows
    // changes made by code. That is why storing hangs on the first and the path label on the
    // second: selecting an item from code never writes the settings.
    connect(btnSelectionPopup_, &QComboBox::activated, this, &FolderViewController::selectBackupFolder);
    connect(btnSelectionPopup_, &QComboBox::currentIndexChanged, this,
            &FolderViewController::showSelectedPath);
    connect(btnBackupFolder_, &QPushButton::clicked, this, &FolderViewController::backUpFolderFromMail);
    connect(btnOpenBackupFolder_, &QPushButton::clicked, this, &FolderViewController::openBackUpFolder);
    setTabOrder(btnSelectionPopup_, btnBackupFolder_);
    setTabOrder(btnBackupFolder_, btnOpenBackupFolder_);

    auto* choice = new QHBoxLayout;
    choice->addWidget(new QLabel(QStringLiteral("Back up to:"), this));
    choice->addWidget(btnSelectionPopup_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnBackupFolder_);
    buttons->addWidget(btnOpenBackupFolder_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addWidget(lblFolderPath_);
    layout->addLayout(buttons);
    layout->addStretch(1);
    layout->addWidget(lblAppInfo_);
}

Presenter& FolderViewController::dialogs() const { return presenter_ ? *presenter_ : presenter(); }

void FolderViewController::tell(const QString& message, const QString& informative) {
    Alert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    dialogs().runModal(alert);
}

void FolderViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window is a spontaneous show; it must not move the focus or rebuild
    // the popup.
    if (event->spontaneous()) return;
    viewWillAppear();
    window()->setWindowTitle(QStringLiteral("Backup Folder"));
}

// Runs when the pane is shown and also on the BookMarkSave event, so that event moves the focus to
// the popup too.
void FolderViewController::viewWillAppear() {
    btnSelectionPopup_->setFocus();
    fillPopup();
}

// Compares whole paths exactly, letter case included. An empty path, meaning no current folder,
// gives -1 at once, so it can never match an entry.
int FolderViewController::indexOfPath(const QString& path) const {
    if (path.isEmpty()) return -1;
    for (int i = 0; i < arrBookmark_.size(); ++i)
        if (bl::locationPath(arrBookmark_.at(i)) == path) return i;
    return -1;
}

// One item per stored folder, in list order, so that item i stands for entry i.
void FolderViewController::fillPopup() {
    arrBookmark_ = bl::getSavedBookmarkForSnapshot();
    // Clearing and adding items would each change the index and call showSelectedPath() while the
    // popup is half filled. With the signals held back, the label has to be updated by hand at the
    // end.
    const QSignalBlocker quiet(btnSelectionPopup_);
    btnSelectionPopup_->clear();
    for (const BackupLocation& entry : arrBookmark_) {
        QString title = bl::locationName(entry);
        if (title.isEmpty()) title = bl::locationPath(entry);  // the root folder has no name
        // The mark goes into the title alone. Paths are always taken from arrBookmark_, never from
        // the visible text, so it cannot end up in the settings.
        if (!bl::isAvailable(entry)) title += UnavailableMark;
        btnSelectionPopup_->addItem(title);
        btnSelectionPopup_->setItemData(btnSelectionPopup_->count() - 1, bl::locationPath(entry),
                                        Qt::ToolTipRole);
    }
    // The placeholder has no entry behind it: its index 0 is not below the list's size of 0, which
    // is how showSelectedPath() and selectBackupFolder() recognise it.
    if (arrBookmark_.isEmpty()) btnSelectionPopup_->addItem(SelectItem);
    btnOpenBackupFolder_->setEnabled(!arrBookmark_.isEmpty());
    // The current folder is known by its whole path: two folders may share a name.
    const int current = indexOfPath(SettingsStore::standard().stringForKey(keys::BackUpFilePath));
    // When the stored path is not in the list, the first item is shown but not stored. Choosing it
    // makes it current, since activated is sent even if the index stays the same.
    btnSelectionPopup_->setCurrentIndex(current >= 0 ? current : 0);
    showSelectedPath();
}

void FolderViewController::showSelectedPath() {
    const int index = btnSelectionPopup_->currentIndex();
    if (index < 0 || index >= arrBookmark_.size()) {
        lblFolderPath_->setText(QStringLiteral("Choose where backups go with Add Folder..."));
        return;
    }
    const BackupLocation& entry = arrBookmark_.at(index);
    lblFolderPath_->setText(bl::isAvailable(entry)
                                ? bl::locationPath(entry)
                                : QStringLiteral("%1 is not available now (is its disk connected?)")
                                      .arg(bl::locationPath(entry)));
}

void FolderViewController::selectBackupFolder() {
    const int index = btnSelectionPopup_->currentIndex();
    if (btnSelectionPopup_->currentText() == SelectItem || index < 0 || index >= arrBookmark_.size()) {
        btnOpenBackupFolder_->setEnabled(false);
        return;
    }
    btnOpenBackupFolder_->setEnabled(true);
    storeCurrent(bl::locationPath(arrBookmark_.at(index)));
}

// Returns true once the path is saved. Otherwise the earlier value, read before it is overwritten,
// is put back, the popup returns to it and the user is told, so callers only have to stop.
bool FolderViewController::storeCurrent(const QString& path) {
    SettingsStore& settings = SettingsStore::standard();
    const QVariant before = settings.objectForKey(keys::BackUpFilePath);
    settings.setString(keys::BackUpFilePath, path);
    if (settings.synchronize()) return true;
    // Readers in this process must not see a choice that was never stored.
    settings.setObjectDeferred(keys::BackUpFilePath, before);
    const QString previous = before.toString();
    const int index = indexOfPath(previous);
    // With no earlier folder, or one that is not listed, there is no item to go back to and the
    // popup stays as it is.
    if (index >= 0) {
        const QSignalBlocker quiet(btnSelectionPopup_);
        btnSelectionPopup_->setCurrentIndex(index);
        showSelectedPath();
    }
    tell(QStringLiteral("The backup folder could not be changed"),
         QStringLiteral("Morrowkeep could not save its settings in %1. %2")
             .arg(settings.filePath(), stillGoesTo(previous)));
    return false;
}

void FolderViewController::backUpFolderFromMail() {
    const QString current = SettingsStore::standard().stringForKey(keys::BackUpFilePath);
    // The chooser opens at the current folder if it can be reached, else in the home folder, for
    // example when the backup disk is not connected.
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QDir::homePath();
    const std::optional<QString> chosen =
        dialogs().chooseFolder(QStringLiteral("Choose a backup folder"), start);
    if (!chosen || chosen->isEmpty()) return;
    // absolutePath() removes redundant separators and dots, so one folder typed in two ways gives
    // the same path for the exact comparison in indexOfPath().
    const BackupLocation entry = bl::makeBackupLocation(QDir(*chosen).absolutePath());
    const QString path = bl::locationPath(entry);
    arrFilePath_ << bl::locationName(entry);
    // A name typed into the chooser that is not a folder yet; its parent must exist.
    if (!QFileInfo::exists(path)) private_files::makeDir(path);

    // The same folder chosen again is made current, not listed twice.
    int index = indexOfPath(path);
    if (index < 0) {
        // Works on a copy: if saving fails, arrBookmark_ and the popup still match each other and
        // the stored list.
        QList<BackupLocation> list = arrBookmark_;
        list << entry;
        if (!bl::saveBackupLocations(list)) {
            tell(QStringLiteral("The backup folder could not be added"),
                 QStringLiteral("Morrowkeep could not save its list of backup folders in %1. %2")
                     .arg(bl::filePath(), stillGoesTo(current)));
            return;
        }
        appBookmark_ = entry.value(QStringLiteral("BookMarkData")).toByteArray();
        // The folder is already in the saved list here, only not current. The refill shows it
        // among the others, with the earlier folder still selected.
        if (!storeCurrent(path)) {
            fillPopup();
            return;
        }
        // The new entry has no index until the list is read back, so the popup is refilled before
        // the path is looked up again.
        fillPopup();
        index = indexOfPath(path);
    } else if (!storeCurrent(path)) {
        return;
    }
    // Setting the index from code does not send activated, so the path is not stored a second
    // time; the label follows through currentIndexChanged.
    btnSelectionPopup_->setCurrentIndex(index);
    btnOpenBackupFolder_->setEnabled(true);
}

void FolderViewController::openBackUpFolder() {
    // Opens the stored folder, not the item on show. The two differ when fillPopup() fell back to
    // the first item, and then the user is asked to choose a folder.
    const QString current = SettingsStore::standard().stringForKey(keys::BackUpFilePath);
    if (indexOfPath(current) < 0) {
        tell(QStringLiteral("There is no backup folder to open"),
             QStringLiteral("Choose one with Add Folder... first."));
        return;
    }
    openUrlOrTell(QUrl::fromLocalFile(current), QStringLiteral("The backup folder"), dialogs());
}

}  // namespace mk
