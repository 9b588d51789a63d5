/*
 * Builds a widget with three tabs, a restore form, a folder browser for snapshots and a log view,
 * and ties them to the engines that do the work. User actions leave as signals or as calls on the
 * snapshot controller, and RunStatus reports come back to drive the status texts, progress bars
 * and cancel buttons. Each tab has one action method that selects it, sets the title and refreshes
 * its content, whether the tab bar or other code asks for it. The accounts pop-up, the folder tree
 * and the chosen node belong together: loadFolders resets the choice whenever it replaces the
 * tree. bindRestore needs the widgets of the restore tab, so it runs at the end of construction.
 */
#include "utility/UtilityViewController.h"

#include <QColumnView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RestoreController.h"
#include "engine/RunFeedback.h"
#include "mail/SignInCheck.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Presenter.h"
#include "platform/widgets/WindowFit.h"
#include "searchui/SearchWindow.h"
#include "utility/TransactionLogView.h"

namespace mk {

namespace {

// The value is an index into tree_.nodes(): loadFolders stores it and browserCellSelected reads it
// back, so it means something only for the tree the items were built from.
constexpr int kNodeRole = Qt::UserRole + 1;  // the folder tree's node of a browser item

// Busy until the run knows its count; then it fills up with it.
QProgressBar* progressIndicator(const QString& name, QWidget* parent) {
    auto* indicator = new QProgressBar(parent);
    indicator->setObjectName(name);
    indicator->setRange(0, 0);  // busy, no known end
    indicator->setTextVisible(false);
    indicator->hide();
    return indicator;
}

// A total of zero or less means the count is not known yet and turns the bar back to busy, even
// when it was already filling.
void showCount(QProgressBar* bar, qint64 done, qint64 total) {
    if (total <= 0) {
        bar->setRange(0, 0);
        return;
    }
    // A progress bar counts in int: large counts are scaled down alike.
    const qint64 scale = total > 1000000 ? total / 1000000 + 1 : 1;
    // For a total of 2,500,000 the scale is 3 and the range ends at 833,333; 1,250,000 done then
    // stands at 416,666. The scaled total never exceeds 1,000,000, so the cast to int cannot
    // overflow. A done count above the total is cut to the total, since a value outside the range
    // would be ignored by the bar.
    bar->setRange(0, int(total / scale));
    bar->setValue(int(std::min(done, total) / scale));
}

// Starts hidden: the first progress report brings it up, and the start or end of a run hides it
// again.
QLabel* progressLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
    return label;
}

// The word in what completes both texts, so "restore" is announced as "Cancel the restore". The
// button is visible only while its run is under way.
QPushButton* cancelButton(const QString& name, const QString& what, QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Cancel"), parent);
    button->setObjectName(name);
    button->setAccessibleName(QStringLiteral("Cancel the %1").arg(what));
    button->setToolTip(QStringLiteral("Stop the %1; what is done so far is kept").arg(what));
    button->hide();
    return button;
}

}  // namespace

// The order of the steps matters: the snapshot controller comes before the tabs that connect to
// it, and the bus observers and bindRestore come after the widgets they write to.
UtilityViewController::UtilityViewController(QWidget* parent, Presenter* presenter)
    : QWidget(parent), presenter_(presenter) {
    setObjectName(QStringLiteral("UtilityViewControllerID"));
    // A null presenter falls back to the shared one. The mk:: prefix is needed because the
    // constructor's parameter hides the function of the same name.
    snapshot_ = new SnapshotController(presenter_ ? *presenter_ : mk::presenter(), this);

    mainTabView_ = new QTabWidget(this);
    mainTabView_->setObjectName(QStringLiteral("mainTabView"));
    firstTabItem_ = buildRestoreTab();
    secondTabItem_ = buildSnapshotsTab();
    thirdTabItem_ = buildLogsTab();
    mainTabView_->addTab(firstTabItem_, QStringLiteral("Restore"));
    mainTabView_->addTab(secondTabItem_, QStringLiteral("Snapshots"));
    mainTabView_->addTab(thirdTabItem_, QStringLiteral("Logs"));
    auto* search = new QPushButton(QStringLiteral("Search Backup..."), mainTabView_);
    search->setObjectName(QStringLiteral("openSearch"));
    connect(search, &QPushButton::clicked, this, [] { showSearchWindow(); });
    mainTabView_->setCornerWidget(search);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mainTabView_);
    // Connected after the tabs are in place: adding the first tab already makes it current, and
    // tabSelected would then run its action in the middle of construction.
    connect(mainTabView_, &QTabWidget::currentChanged, this, &UtilityViewController::tabSelected);

    // View loaded.
    SettingsStore& settings = SettingsStore::standard();
    if (settings.boolForKey(keys::Interrupted))
        txtRestoreStatus_->setPlainText(
            QStringLiteral("Restore Account Task \nInterrupted Restore operation"));
    // Both fields are still empty; controlTextDidChange enables the button once they hold
    // something usable.
    btnRestoreNow_->setEnabled(false);
    showInterruptedRestore();
    EventBus& bus = EventBus::defaultCenter();
    bus.observe(events::TranactionLogUpdated, this, [this](const QVariant&) { reloadTextView(); });
    bus.observe(events::RestoreBeforeQuit, this, [this](const QVariant&) {
        emit interruptRestoreRequested();
        // Every file stored so far is whole and recorded; none is begun after this.
        snapshot_->cancelNow(QStringLiteral("Snapshot cancelled: Morrowkeep quit"));
    });
    bus.observe(events::ReloadAfterDelete, this, [this](const QVariant&) { reloadController(); });
    loadingIndicator_->hide();
    snapshot_->setNotifier(&notifier());
    // Without a restore controller in the process, the restore signals are still emitted but
    // nothing is connected to them here.
    if (RestoreController* restore = RestoreController::processInstance()) bindRestore(*restore);
}

// Connects in both directions: the form's signals start, resume or cancel the run, and the run's
// reports update the form. Bind a controller once only, because connections to lambdas add up and
// a second binding would make one click call start twice.
void UtilityViewController::bindRestore(RestoreController& restore) {
    connect(
        this, &UtilityViewController::restoreRequested, &restore,
        [&restore](const QString& address, const QString& password) { restore.start(address, password); });
    connect(this, &UtilityViewController::resumeRequested, &restore, [this, &restore] {
        // A password typed for this account wins over the stored one.
        const auto interrupted = RestoreController::interruptedRestore();
        // The typed password counts only if the address field names the interrupted account
        // exactly. With another address in the form, or no password, resume gets nullopt and the
        // typed text is not used.
        const bool typed =
            interrupted && txtEmailId_->text() == interrupted->address && !txtPassword_->text().isEmpty();
        restore.resume(typed ? std::optional<QString>(txtPassword_->text()) : std::nullopt);
    });
    connect(this, &UtilityViewController::cancelRestoreRequested, &restore,
            [&restore] { restore.askToCancel(); });
    // The engine observes "RestoreBeforeQuit" itself: interruptRestoreRequested needs no second stop.
    connect(&restore, &RestoreController::status, this, [this](const RunStatus& s) {
        // A report without a line leaves the last status text standing.
        if (!s.line.isEmpty()) setRestoreStatus(s.line);
        // Only the start and the end of a run switch the controls. Resume is offered again after
        // the end only if an interrupted restore is on record at that moment.
        if (s.phase == RunPhase::Started || s.ended()) {
            const bool running = s.phase == RunPhase::Started;
            setRestoreRunning(running);
            setResumeEnabled(!running && RestoreController::interruptedRestore().has_value());
        }
        if (s.phase != RunPhase::Progress) return;
        const QString all = QStringLiteral("%1 of %2 messages").arg(s.runDone).arg(s.runTotal);
        // Without a folder the label reads like "3 of 40 messages"; with one, the folder's own
        // count comes first and the same text follows in brackets. The bar follows the whole run
        // in both cases.
        setRestoreProgress(s.folder.isEmpty()
                               ? all
                               : run_feedback::folderCount(s.folder, s.folderDone, s.folderTotal) +
                                     QStringLiteral(" (") + all + QLatin1Char(')'),
                           s.runDone, s.runTotal);
    });
    connect(&restore, &RestoreController::finished, this, [this](const RestoreOutcome& outcome) {
        setResumeEnabled(RestoreController::interruptedRestore().has_value());
        showInterruptedRestore();
        // After a failed or cancelled run the fields keep their text, so the user can try again
        // and Resume can use the typed password. Clearing them also disables Restore Now, through
        // textChanged.
        if (outcome.succeeded()) {
            txtEmailId_->clear();
            txtPassword_->clear();
        }
    });
    // The restore may have started before this view was bound, and its Started report is then
    // already past. The present state is therefore read once here.
    setRestoreRunning(restore.isRunning());
    setResumeEnabled(!restore.isRunning() && RestoreController::interruptedRestore().has_value());
    showInterruptedRestore();
}

UtilityViewController::~UtilityViewController() = default;

// The tab is made without a parent; the constructor's addTab hands it to the tab widget, which
// then owns it and the controls inside.
QWidget* UtilityViewController::buildRestoreTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("firstTabItem"));
    txtEmailId_ = new QLineEdit(tab);
    txtEmailId_->setObjectName(QStringLiteral("txtEmailId"));
    txtEmailId_->setProperty("tag", 1);
    txtEmailId_->setPlaceholderText(QStringLiteral("Gmail address"));
    txtPassword_ = new QLineEdit(tab);
    txtPassword_->setObjectName(QStringLiteral("txtPassword"));
    txtPassword_->setProperty("tag", 2);
    txtPassword_->setEchoMode(QLineEdit::Password);
    txtPassword_->setPlaceholderText(QStringLiteral("App password"));
    btnRestoreNow_ = new QPushButton(QStringLiteral("Restore Now"), tab);
    btnRestoreNow_->setObjectName(QStringLiteral("btnRestoreNow"));
    btnResumeNow_ = new QPushButton(QStringLiteral("Resume"), tab);
    btnResumeNow_->setObjectName(QStringLiteral("btnResumeNow"));
    btnResumeNow_->setEnabled(false);  // until a restore was interrupted
    btnAccountSelectionPopup_ = new QComboBox(tab);
    btnAccountSelectionPopup_->setObjectName(QStringLiteral("btnAccountSelectionPopup"));
    btnAccountSelectionPopup_->setAccessibleName(QStringLiteral("Resume from"));
    btnAccountSelectionPopup_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    restoreIndicator_ = progressIndicator(QStringLiteral("restoreIndicator"), tab);
    lblRestoreProgress_ = progressLabel(QStringLiteral("lblRestoreProgress"), tab);
    btnCancelRestore_ = cancelButton(QStringLiteral("btnCancelRestore"), QStringLiteral("restore"), tab);
    txtRestoreStatus_ = new QPlainTextEdit(tab);
    txtRestoreStatus_->setObjectName(QStringLiteral("txtRestoreStatus"));
    txtRestoreStatus_->setReadOnly(true);

    txtEmailId_->setAccessibleName(QStringLiteral("Restore into account"));
    txtPassword_->setAccessibleName(QStringLiteral("Password"));
    btnAccountSelectionPopup_->setAccessibleName(QStringLiteral("Resume from"));
    txtRestoreStatus_->setAccessibleName(QStringLiteral("Restore status"));

    // The two fields share one validity check and one key filter. eventFilter tells them apart by
    // pointer, so a further field would have to be added there as well.
    for (QLineEdit* field : {txtEmailId_, txtPassword_}) {
        connect(field, &QLineEdit::textChanged, this, &UtilityViewController::controlTextDidChange);
        field->installEventFilter(this);
    }
    connect(btnRestoreNow_, &QPushButton::clicked, this, &UtilityViewController::btnRestoreNowClicked);
    // Enter in the form presses its default button (which checks the fields itself).
    connect(txtPassword_, &QLineEdit::returnPressed, this, &UtilityViewController::btnRestoreNowClicked);
    // Signal to signal: the view only passes the wish on, and bindRestore decides what it does.
    connect(btnResumeNow_, &QPushButton::clicked, this, &UtilityViewController::resumeRequested);
    connect(btnCancelRestore_, &QPushButton::clicked, this, &UtilityViewController::cancelRestoreRequested);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Restore into account:"), txtEmailId_);
    form->addRow(QStringLiteral("Password:"), txtPassword_);
    form->addRow(QStringLiteral("Resume from:"), btnAccountSelectionPopup_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCancelRestore_);
    buttons->addWidget(btnResumeNow_);
    buttons->addWidget(btnRestoreNow_);
    auto* progress = new QHBoxLayout;
    progress->addWidget(lblRestoreProgress_);
    progress->addWidget(restoreIndicator_, 1);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addLayout(progress);
    layout->addWidget(txtRestoreStatus_, 1);
    return tab;
}

// Needs snapshot_ to exist, because the cancel button and the status reports are connected to it
// here. No folders are loaded yet; that happens when the accounts pop-up is first rebuilt.
QWidget* UtilityViewController::buildSnapshotsTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("secondTabItem"));
    btnSnapshotAccountSelection_ = new QComboBox(tab);
    btnSnapshotAccountSelection_->setObjectName(QStringLiteral("btnSnapshotAccountSelection"));
    snapShotBrowse_ = new QColumnView(tab);
    snapShotBrowse_->setObjectName(QStringLiteral("snapShotBrowse"));
    // One model serves for the life of the view; loadFolders empties and refills it, so the column
    // view never has to be given another.
    folderModel_ = new QStandardItemModel(this);
    snapShotBrowse_->setModel(folderModel_);
    snapShotBrowse_->setAccessibleName(QStringLiteral("Folders"));
    btnSnapshotAccountSelection_->setAccessibleName(QStringLiteral("Account"));
    btnSnapShot_ = new QPushButton(QStringLiteral("Take Snapshot"), tab);
    btnSnapShot_->setObjectName(QStringLiteral("btnSnapShot"));
    lblSnapShotStatus_ = new QLabel(tab);
    lblSnapShotStatus_->setObjectName(QStringLiteral("lblSnapShotStatus"));
    lblSnapShotStatus_->setWordWrap(true);
    loadingIndicator_ = progressIndicator(QStringLiteral("loadingIndicator"), tab);
    loadingIndicator_->setMaximumWidth(160);
    lblSnapshotProgress_ = progressLabel(QStringLiteral("lblSnapshotProgress"), tab);
    btnCancelSnapshot_ = cancelButton(QStringLiteral("btnCancelSnapshot"), QStringLiteral("snapshot"), tab);

    // The activated signal comes from a choice by the user, not from setCurrentIndex, so
    // rebuildAccountPopup can set the position without ending up in snapshotAccountSelected.
    connect(btnSnapshotAccountSelection_, &QComboBox::activated, this,
            &UtilityViewController::snapshotAccountSelected);
    connect(snapShotBrowse_, &QColumnView::clicked, this, &UtilityViewController::browserCellSelected);
    connect(btnSnapShot_, &QPushButton::clicked, this, &UtilityViewController::takeSnapshotOfFolder);
    connect(btnCancelSnapshot_, &QPushButton::clicked, snapshot_, [this] { snapshot_->askToCancel(); });
    connect(snapshot_, &SnapshotController::status, this, &UtilityViewController::followSnapshot);

    auto* account = new QHBoxLayout;
    account->addWidget(new QLabel(QStringLiteral("Account:"), tab));
    account->addWidget(btnSnapshotAccountSelection_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblSnapShotStatus_, 1);
    bottom->addWidget(lblSnapshotProgress_);
    bottom->addWidget(loadingIndicator_);
    bottom->addWidget(btnCancelSnapshot_);
    bottom->addWidget(btnSnapShot_);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(account);
    layout->addWidget(snapShotBrowse_, 1);
    layout->addLayout(bottom);
    return tab;
}

// The log view starts empty: it is filled when the Logs tab is opened or the log reports an
// update, whichever comes first.
QWidget* UtilityViewController::buildLogsTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("thirdTabItem"));
    txtLogView_ = new TransactionLogView(tab);
    btnClearLog_ = new QPushButton(QStringLiteral("Clear Log"), tab);
    btnClearLog_->setObjectName(QStringLiteral("btnClearLog"));
    connect(btnClearLog_, &QPushButton::clicked, this, &UtilityViewController::clearTransactionLog);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnClearLog_);
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(txtLogView_, 1);
    layout->addLayout(buttons);
    return tab;
}

// The flag also gates setWindowTitleForTab and setWindowHeight. While it is false the view may sit
// inside a window that belongs to something else, whose title and size it must leave alone.
void UtilityViewController::setOwnsWindow(bool owns) {
    ownsWindow_ = owns;
    // The window's toolbar chooses the tabs.
    mainTabView_->tabBar()->setVisible(!owns);
}

void UtilityViewController::setWindowTitleForTab(const QString& title) {
    if (ownsWindow_) window()->setWindowTitle(title);
}

// The window keeps its top edge, left edge and width; its bottom edge moves.
void UtilityViewController::setWindowHeight(int height) {
    if (!ownsWindow_) return;
    fitToScreen(window(), QSize(window()->width(), height));
}

// setCurrentWidget emits currentChanged before it returns. The flag lets tabSelected ignore that
// signal; otherwise the tab's action would run a second time inside itself.
void UtilityViewController::selectTab(QWidget* tab) {
    selecting_ = true;
    mainTabView_->setCurrentWidget(tab);
    selecting_ = false;
}

// Reached when the tab bar was used. The tab is then already current, so the action's own
// selectTab changes nothing and only the title and content are brought up to date.
void UtilityViewController::tabSelected(int index) {
    if (selecting_) return;  // chosen by one of the tab actions itself
    QWidget* tab = mainTabView_->widget(index);
    if (tab == firstTabItem_)
        btnRestoreClick();
    else if (tab == secondTabItem_)
        btnSnapshotClick();
    else if (tab == thirdTabItem_)
        btnLogsClick();
}

void UtilityViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns. Going on would throw the user back to the Restore tab.
    if (event->spontaneous()) return;
    // View shown.
    btnRestoreClick();
    // The message of a finished restore is dropped the next time the view is shown. It is matched
    // by its beginning, so text following it does not matter; other messages stay.
    if (txtRestoreStatus_->toPlainText().startsWith(restore_texts::Finished))
        txtRestoreStatus_->setPlainText(QStringLiteral(" "));
}

void UtilityViewController::btnRestoreClick() {
    selectTab(firstTabItem_);
    setWindowTitleForTab(QStringLiteral("Restore"));
    // This refreshes the accounts pop-up of the Snapshots tab, not the "Resume from" one, which
    // showInterruptedRestore fills below.
    setAccountSelection();
    // This step can only enable Resume. It leaves the button alone during a run, when the
    // interrupted flag by itself must not make a second start possible.
    if (SettingsStore::standard().boolForKey(keys::Interrupted) && !restoreRunning_)
        btnResumeNow_->setEnabled(true);
    showInterruptedRestore();
}

void UtilityViewController::btnSnapshotClick() {
    // Only a low window is changed: from 400 it is asked to grow to 500, while one of 460 keeps
    // its height.
    if (ownsWindow_ && window()->height() < 450) setWindowHeight(500);
    selectTab(secondTabItem_);
    setWindowTitleForTab(QStringLiteral("Snapshots"));
    // The position stored last wins here: the other utility view may have changed it.
    rebuildAccountPopup(Keep::StoredPosition);
}

void UtilityViewController::btnLogsClick() {
    selectTab(thirdTabItem_);
    setWindowTitleForTab(QStringLiteral("Logs"));
    reloadTextView();
    setWindowHeight(520);
}

void UtilityViewController::setAccountSelection() { rebuildAccountPopup(Keep::Address); }

// The pop-up is rebuilt from the account list every time and selects by
// address; a stored position beyond the list falls back to the first account.
void UtilityViewController::rebuildAccountPopup(Keep keep) {
    QComboBox* popup = btnSnapshotAccountSelection_;
    // Read before the pop-up is cleared, as it is needed both to find the account again and to
    // tell whether the shown account changed.
    const QString shown = popup->currentText();
    const QStringList addresses = account_list::getAccountArray(accounts_);
    SettingsStore& settings = SettingsStore::standard();
    const qint64 stored = settings.integerForKey(keys::SelectedAccountForSnapshot);
    // With accounts a, b, c, b shown and 2 stored, Keep::Address finds position 1 and
    // Keep::StoredPosition takes 2. If the shown address is gone from the list, the stored
    // position decides here too, and a stored 7 would give 0.
    qsizetype position = keep == Keep::Address ? addresses.indexOf(shown) : -1;
    if (position < 0) position = stored >= 0 && stored < addresses.size() ? stored : 0;
    {
        // The pop-up is briefly empty while its list is exchanged; its signals are held back so
        // that no listener acts on those passing states.
        const QSignalBlocker quiet(popup);
        popup->clear();
        popup->addItems(addresses);
        if (!addresses.isEmpty()) popup->setCurrentIndex(int(position));
    }
    // Stored only when it differs. An empty account list leaves the setting untouched, so the
    // earlier position still counts if the accounts come back.
    if (!addresses.isEmpty() && stored != position)
        settings.setInteger(keys::SelectedAccountForSnapshot, position);
    // If the same account is still shown and its tree has nodes, nothing is loaded and the folder
    // chosen by the user survives a change of tabs. An empty list also loads, which clears the
    // folders of the account shown before.
    if (addresses.isEmpty() || shown != popup->currentText() || tree_.nodes().isEmpty()) loadFolders();
}

void UtilityViewController::snapshotAccountSelected(int position) {
    // The pop-up already shows the new account when activated arrives, and loadFolders takes the
    // address from there. The stored position is what btnSnapshotClick goes by later.
    loadFolders();
    SettingsStore::standard().setInteger(keys::SelectedAccountForSnapshot, position);
}

// The selected account's folder tree, nothing chosen in it yet.
void UtilityViewController::loadFolders() {
    const QString address = btnSnapshotAccountSelection_->currentText();
    tree_ = address.isEmpty() ? FolderTree() : FolderTree::stored(address);
    // The choice is an index into the old tree and has to go with it; kept, it could name an
    // unrelated folder in the new one and a snapshot would copy that.
    selectedNode_ = -1;
    arrDetailFolder_.clear();
    selectedFolder_.clear();
    selectedPath_.clear();
    folderModel_->clear();
    // Every level becomes an item under its parent's; the column view shows a
    // folder's children in the next column once it is clicked.
    QList<QStandardItem*> items;
    // Relies on a parent standing before its children in the node list. With node 0 "Work" at the
    // top and node 1 "Plans" with parent 0, items.at(0) exists by the time "Plans" is appended to
    // it.
    for (qsizetype i = 0; i < tree_.nodes().size(); ++i) {
        const FolderTree::Node& node = tree_.node(i);
        auto* item = new QStandardItem(node.title);
        item->setEditable(false);
        item->setData(qlonglong(i), kNodeRole);
        // Kept for every node, top level or not, so that positions in items equal node indices.
        // The list only refers to the items; the model owns them once they are appended.
        items << item;
        if (node.parent >= 0)
            items.at(node.parent)->appendRow(item);
        else
            folderModel_->appendRow(item);
    }
}

void UtilityViewController::browserCellSelected(const QModelIndex& index) {
    if (!index.isValid()) return;
    const qsizetype node = index.data(kNodeRole).toLongLong();
    // Guards the tree lookups below, which take the index as it is.
    if (node < 0 || node >= tree_.nodes().size()) return;
    selectedNode_ = node;
    // The titles from the top down to this folder with a slash before each: a chain of "Work" and
    // "Plans" gives "/Work/Plans".
    selectedPath_ = QLatin1Char('/') + tree_.chain(node).join(QLatin1Char('/'));
    selectedFolder_ = tree_.node(node).title;
    // Whether the snapshot copies this folder alone or its sub-folders.
    arrDetailFolder_ = tree_.titles(tree_.node(node).children);
}

// One report can carry a text and a phase together. The text is shown for every phase, and since
// setSnapshotRunning does not clear it, the closing message stays readable after the run.
void UtilityViewController::followSnapshot(const RunStatus& s) {
    if (!s.line.isEmpty()) lblSnapShotStatus_->setText(s.line);
    if (s.phase == RunPhase::Started) setSnapshotRunning(true);
    if (s.ended()) setSnapshotRunning(false);
    if (s.phase != RunPhase::Progress) return;
    lblSnapshotProgress_->setText(run_feedback::folderCount(s.folder, s.folderDone, s.folderTotal));
    lblSnapshotProgress_->show();
    // The bar follows the current folder's count, unlike the restore bar, which follows the whole
    // run.
    showCount(loadingIndicator_, s.folderDone, s.folderTotal);
}

// Start and end both reset the bar to busy and empty the count, so a new run never opens with
// figures from the one before.
void UtilityViewController::setSnapshotRunning(bool running) {
    btnSnapShot_->setEnabled(!running);
    btnCancelSnapshot_->setVisible(running);
    loadingIndicator_->setRange(0, 0);
    loadingIndicator_->setVisible(running);
    lblSnapshotProgress_->clear();
    lblSnapshotProgress_->setVisible(false);
    // The button that had the focus is gone: the focus stays on the tab's action.
    if (running && btnSnapShot_->hasFocus()) btnCancelSnapshot_->setFocus(Qt::OtherFocusReason);
    if (!running && btnCancelSnapshot_->hasFocus()) btnSnapShot_->setFocus(Qt::OtherFocusReason);
}

void UtilityViewController::takeSnapshotOfFolder() {
    const QString address = btnSnapshotAccountSelection_->currentText();
    SnapshotRequest request;
    if (!address.isEmpty() && selectedNode_ >= 0) {
        // The index and the tree match because loadFolders replaces them together. With no account
        // or no folder chosen, the request goes out incomplete instead of being dropped, so that
        // the user gets an answer to the click.
        request = snapshotRequest(tree_, selectedNode_, address);
    } else {
        request.address = address;  // the checks say what is missing
    }
    snapshot_->takeSnapshotOfFolder(request);
}

bool UtilityViewController::isEmailIdValid(const QString& address) {
    return mail::sign_in::isEmailIdValid(address);
}

void UtilityViewController::controlTextDidChange() {
    const QString address = txtEmailId_->text();
    // Runs after each edit and also from setRestoreRunning, so the end of a run enables the button
    // again without the user touching a field.
    btnRestoreNow_->setEnabled(!restoreRunning_ && !address.isEmpty() && !txtPassword_->text().isEmpty() &&
                               isEmailIdValid(address));
}

void UtilityViewController::btnRestoreNowClicked() {
    const QString address = txtEmailId_->text();
    // Repeats the conditions of the button because Return in the password field gets here even
    // while the button is disabled.
    if (restoreRunning_ || address.isEmpty() || txtPassword_->text().isEmpty() || !isEmailIdValid(address))
        return;
    emit restoreRequested(address, txtPassword_->text());
}

// Tab goes from the address to the password and from there to the restore
// button; every command key in the fields also refreshes the log views.
bool UtilityViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || (watched != txtEmailId_ && watched != txtPassword_))
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Keys with no text, such as the arrows, and keys whose text is a control character, such as
    // Tab or Backspace, count as commands; a typed letter does not.
    const bool command = text.isEmpty() || !text.at(0).isPrint();
    bool handled = false;
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
        // The cast gives both branches a common type, as a line edit and a push button pointer do
        // not convert to each other.
        QWidget* next = watched == txtEmailId_ ? static_cast<QWidget*>(txtPassword_) : btnRestoreNow_;
        // A disabled target cannot take the focus. From the password with Restore Now disabled,
        // the key is left unhandled and the usual Tab order applies.
        if (next->isEnabled()) {
            next->setFocus(Qt::TabFocusReason);
            handled = true;
        }
    }
    // Comes back to this view through its own bus observer, which calls reloadTextView. It is
    // posted even when Tab was handled above.
    if (command) EventBus::defaultCenter().post(events::TranactionLogUpdated);
    return handled || QWidget::eventFilter(watched, event);
}

void UtilityViewController::setRestoreStatus(const QString& text) { txtRestoreStatus_->setPlainText(text); }

void UtilityViewController::setRestoreRunning(bool running) {
    // Must be read first: hiding the cancel button below takes the focus away from it, and the
    // answer would then be lost.
    const bool cancelHadFocus = btnCancelRestore_->hasFocus();
    restoreRunning_ = running;
    restoreIndicator_->setRange(0, 0);
    restoreIndicator_->setVisible(running);
    lblRestoreProgress_->clear();
    lblRestoreProgress_->setVisible(false);
    btnCancelRestore_->setVisible(running);
    // Uses restoreRunning_, so it has to come after the flag is set.
    controlTextDidChange();
    // The focus goes to the address field because Restore Now may be disabled at this point, for
    // instance with an empty password.
    if (cancelHadFocus && !running) txtEmailId_->setFocus(Qt::OtherFocusReason);
}

void UtilityViewController::setRestoreProgress(const QString& text, qint64 done, qint64 total) {
    lblRestoreProgress_->setText(text);
    // A progress report outside a run updates the text but does not bring the label up.
    lblRestoreProgress_->setVisible(restoreRunning_);
    showCount(restoreIndicator_, done, total);
}

void UtilityViewController::showInterruptedRestore() {
    const std::optional<InterruptedRestore> pending = RestoreController::interruptedRestore();
    QComboBox* popup = btnAccountSelectionPopup_;
    // Called from several places, so the old entry is removed first; the pop-up holds one entry at
    // most.
    popup->clear();
    if (pending) {
        popup->addItem(pending->description());
        popup->setCurrentIndex(0);
        popup->setToolTip(QStringLiteral("Resume continues this restore"));
    } else {
        // A placeholder appears only while no entry is current, which is the case after clear.
        popup->setPlaceholderText(QStringLiteral("No interrupted restore"));
        popup->setToolTip(QString());
    }
    popup->setEnabled(pending.has_value());
}

void UtilityViewController::setResumeEnabled(bool enabled) { btnResumeNow_->setEnabled(enabled); }

// Cheap to call often: while the same file grows within the view's limits, only the bytes added
// since the last reading are read.
void UtilityViewController::reloadTextView() { txtLogView_->reload(); }

// Asked first: what the log held is gone for good. Emptied in place:
// standard error keeps appending to the same file.
void UtilityViewController::clearTransactionLog() {
    setWindowTitleForTab(QStringLiteral("Logs"));
    Alert question;
    question.messageText = QStringLiteral("Clear the transaction log?");
    question.informativeText = QStringLiteral("All lines logged so far are removed for good.");
    question.buttons = {QStringLiteral("Clear Log"), QStringLiteral("Cancel")};
    Presenter& shown = presenter_ ? *presenter_ : mk::presenter();
    shown.beginSheet(question, window(), [this](AlertAnswer answer) {
        // Depends on "Clear Log" being the first of the buttons above; with any other answer both
        // the file and the view stay as they are.
        if (answer.response != kAlertFirstButtonReturn) return;
        QString error;
        // A failure is logged and the view is emptied all the same. Its next reload then starts
        // from the file's tail, so lines that could not be removed appear again.
        if (!Logger::clearLog(&error)) mkLog(error);
        txtLogView_->clearView();
    });
}

void UtilityViewController::reloadController() {
    // The selected account stays selected by its address; its folders are shown afresh.
    rebuildAccountPopup(Keep::Address);
    // Needed because rebuildAccountPopup keeps the loaded tree while the same account is shown,
    // and deleted entries would remain in the browser. The chosen folder is given up with the old
    // tree.
    loadFolders();
}

}  // namespace mk
