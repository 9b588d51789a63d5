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

#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RestoreController.h"
#include "mail/SignInCheck.h"
#include "platform/Log.h"
#include "platform/Presenter.h"
#include "searchui/SearchWindow.h"
#include "utility/TransactionLogView.h"

namespace mk {

namespace {

constexpr int kNodeRole = Qt::UserRole + 1;  // the folder tree's node of a browser item

QProgressBar* busyIndicator(const QString& name, QWidget* parent) {
    auto* indicator = new QProgressBar(parent);
    indicator->setObjectName(name);
    indicator->setRange(0, 0);  // busy, no known end
    indicator->setTextVisible(false);
    indicator->setMaximumWidth(80);
    indicator->hide();
    return indicator;
}

}  // namespace

UtilityViewController::UtilityViewController(QWidget* parent, Presenter* presenter)
    : QWidget(parent), presenter_(presenter) {
    setObjectName(QStringLiteral("UtilityViewControllerID"));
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
    connect(mainTabView_, &QTabWidget::currentChanged, this, &UtilityViewController::tabSelected);

    // View loaded.
    SettingsStore& settings = SettingsStore::standard();
    if (settings.boolForKey(keys::Interrupted))
        txtRestoreStatus_->setPlainText(
            QStringLiteral("Restore Account Task \nInterrupted Restore operation"));
    btnRestoreNow_->setEnabled(false);
    EventBus& bus = EventBus::defaultCenter();
    bus.observe(events::TranactionLogUpdated, this, [this](const QVariant&) { reloadTextView(); });
    bus.observe(events::RestoreBeforeQuit, this,
                [this](const QVariant&) { emit interruptRestoreRequested(); });
    bus.observe(events::ReloadAfterDelete, this, [this](const QVariant&) { reloadController(); });
    loadingIndicator_->hide();
    if (RestoreController* restore = RestoreController::processInstance()) bindRestore(*restore);
}

void UtilityViewController::bindRestore(RestoreController& restore) {
    connect(
        this, &UtilityViewController::restoreRequested, &restore,
        [&restore](const QString& address, const QString& password) { restore.start(address, password); });
    connect(this, &UtilityViewController::resumeRequested, &restore, [this, &restore] {
        // A password typed for this account wins over the stored one.
        const auto interrupted = RestoreController::interruptedRestore();
        const bool typed =
            interrupted && txtEmailId_->text() == interrupted->address && !txtPassword_->text().isEmpty();
        restore.resume(typed ? std::optional<QString>(txtPassword_->text()) : std::nullopt);
    });
    // The engine observes "RestoreBeforeQuit" itself: interruptRestoreRequested needs no second stop.
    connect(&restore, &RestoreController::statusTextChanged, this, &UtilityViewController::setRestoreStatus);
    connect(&restore, &RestoreController::runningChanged, this, [this](bool running) {
        setRestoreRunning(running);
        setResumeEnabled(!running && RestoreController::interruptedRestore().has_value());
    });
    connect(&restore, &RestoreController::finished, this, [this](const RestoreOutcome& outcome) {
        setResumeEnabled(RestoreController::interruptedRestore().has_value());
        if (outcome.succeeded()) {
            txtEmailId_->clear();
            txtPassword_->clear();
        }
    });
    setRestoreRunning(restore.isRunning());
    setResumeEnabled(!restore.isRunning() && RestoreController::interruptedRestore().has_value());
}

UtilityViewController::~UtilityViewController() = default;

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
    restoreIndicator_ = busyIndicator(QStringLiteral("restoreIndicator"), tab);
    txtRestoreStatus_ = new QPlainTextEdit(tab);
    txtRestoreStatus_->setObjectName(QStringLiteral("txtRestoreStatus"));
    txtRestoreStatus_->setReadOnly(true);

    for (QLineEdit* field : {txtEmailId_, txtPassword_}) {
        connect(field, &QLineEdit::textChanged, this, &UtilityViewController::controlTextDidChange);
        field->installEventFilter(this);
    }
    connect(btnRestoreNow_, &QPushButton::clicked, this, &UtilityViewController::btnRestoreNowClicked);
    connect(btnResumeNow_, &QPushButton::clicked, this, &UtilityViewController::resumeRequested);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Restore into account:"), txtEmailId_);
    form->addRow(QStringLiteral("Password:"), txtPassword_);
    form->addRow(QStringLiteral("Resume from:"), btnAccountSelectionPopup_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(restoreIndicator_);
    buttons->addWidget(btnResumeNow_);
    buttons->addWidget(btnRestoreNow_);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(txtRestoreStatus_, 1);
    return tab;
}

QWidget* UtilityViewController::buildSnapshotsTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("secondTabItem"));
    btnSnapshotAccountSelection_ = new QComboBox(tab);
    btnSnapshotAccountSelection_->setObjectName(QStringLiteral("btnSnapshotAccountSelection"));
    snapShotBrowse_ = new QColumnView(tab);
    snapShotBrowse_->setObjectName(QStringLiteral("snapShotBrowse"));
    folderModel_ = new QStandardItemModel(this);
    snapShotBrowse_->setModel(folderModel_);
    btnSnapShot_ = new QPushButton(QStringLiteral("Take Snapshot"), tab);
    btnSnapShot_->setObjectName(QStringLiteral("btnSnapShot"));
    lblSnapShotStatus_ = new QLabel(tab);
    lblSnapShotStatus_->setObjectName(QStringLiteral("lblSnapShotStatus"));
    lblSnapShotStatus_->setWordWrap(true);
    loadingIndicator_ = busyIndicator(QStringLiteral("loadingIndicator"), tab);

    connect(btnSnapshotAccountSelection_, &QComboBox::activated, this,
            &UtilityViewController::snapshotAccountSelected);
    connect(snapShotBrowse_, &QColumnView::clicked, this, &UtilityViewController::browserCellSelected);
    connect(btnSnapShot_, &QPushButton::clicked, this, &UtilityViewController::takeSnapshotOfFolder);
    connect(snapshot_, &SnapshotController::statusChanged, lblSnapShotStatus_, &QLabel::setText);
    // One snapshot at a time: the button is off from the start of a run to its end.
    connect(snapshot_, &SnapshotController::runningChanged, this, [this](bool running) {
        btnSnapShot_->setEnabled(!running);
        loadingIndicator_->setVisible(running);
    });

    auto* account = new QHBoxLayout;
    account->addWidget(new QLabel(QStringLiteral("Account:"), tab));
    account->addWidget(btnSnapshotAccountSelection_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblSnapShotStatus_, 1);
    bottom->addWidget(loadingIndicator_);
    bottom->addWidget(btnSnapShot_);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(account);
    layout->addWidget(snapShotBrowse_, 1);
    layout->addLayout(bottom);
    return tab;
}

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
    const QRect frame = window()->geometry();
    window()->setGeometry(frame.x(), frame.y(), frame.width(), height);
}

void UtilityViewController::selectTab(QWidget* tab) {
    selecting_ = true;
    mainTabView_->setCurrentWidget(tab);
    selecting_ = false;
}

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
    if (event->spontaneous()) return;
    // View shown.
    btnRestoreClick();
    if (txtRestoreStatus_->toPlainText() == QLatin1String("Finished restore..."))
        txtRestoreStatus_->setPlainText(QStringLiteral(" "));
}

void UtilityViewController::btnRestoreClick() {
    selectTab(firstTabItem_);
    setWindowTitleForTab(QStringLiteral("Restore"));
    setAccountSelection();
    if (SettingsStore::standard().boolForKey(keys::Interrupted)) btnResumeNow_->setEnabled(true);
}

void UtilityViewController::btnSnapshotClick() {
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
    const QString shown = popup->currentText();
    const QStringList addresses = account_list::getAccountArray(accounts_);
    SettingsStore& settings = SettingsStore::standard();
    const qint64 stored = settings.integerForKey(keys::SelectedAccountForSnapshot);
    qsizetype position = keep == Keep::Address ? addresses.indexOf(shown) : -1;
    if (position < 0) position = stored >= 0 && stored < addresses.size() ? stored : 0;
    {
        const QSignalBlocker quiet(popup);
        popup->clear();
        popup->addItems(addresses);
        if (!addresses.isEmpty()) popup->setCurrentIndex(int(position));
    }
    if (!addresses.isEmpty() && stored != position)
        settings.setInteger(keys::SelectedAccountForSnapshot, position);
    if (addresses.isEmpty() || shown != popup->currentText() || tree_.nodes().isEmpty()) loadFolders();
}

void UtilityViewController::snapshotAccountSelected(int position) {
    loadFolders();
    SettingsStore::standard().setInteger(keys::SelectedAccountForSnapshot, position);
}

// The selected account's folder tree, nothing chosen in it yet.
void UtilityViewController::loadFolders() {
    const QString address = btnSnapshotAccountSelection_->currentText();
    tree_ = address.isEmpty() ? FolderTree() : FolderTree::stored(address);
    selectedNode_ = -1;
    arrDetailFolder_.clear();
    selectedFolder_.clear();
    selectedPath_.clear();
    folderModel_->clear();
    // Every level becomes an item under its parent's; the column view shows a
    // folder's children in the next column once it is clicked.
    QList<QStandardItem*> items;
    for (qsizetype i = 0; i < tree_.nodes().size(); ++i) {
        const FolderTree::Node& node = tree_.node(i);
        auto* item = new QStandardItem(node.title);
        item->setEditable(false);
        item->setData(qlonglong(i), kNodeRole);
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
    if (node < 0 || node >= tree_.nodes().size()) return;
    selectedNode_ = node;
    selectedPath_ = QLatin1Char('/') + tree_.chain(node).join(QLatin1Char('/'));
    selectedFolder_ = tree_.node(node).title;
    // Whether the snapshot copies this folder alone or its sub-folders.
    arrDetailFolder_ = tree_.titles(tree_.node(node).children);
}

void UtilityViewController::takeSnapshotOfFolder() {
    const QString address = btnSnapshotAccountSelection_->currentText();
    SnapshotRequest request;
    if (!address.isEmpty() && selectedNode_ >= 0) {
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
    btnRestoreNow_->setEnabled(!restoreRunning_ && !address.isEmpty() && !txtPassword_->text().isEmpty() &&
                               isEmailIdValid(address));
}

void UtilityViewController::btnRestoreNowClicked() {
    const QString address = txtEmailId_->text();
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
    const bool command = text.isEmpty() || !text.at(0).isPrint();
    bool handled = false;
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
        QWidget* next = watched == txtEmailId_ ? static_cast<QWidget*>(txtPassword_) : btnRestoreNow_;
        if (next->isEnabled()) {
            next->setFocus(Qt::TabFocusReason);
            handled = true;
        }
    }
    if (command) EventBus::defaultCenter().post(events::TranactionLogUpdated);
    return handled || QWidget::eventFilter(watched, event);
}

void UtilityViewController::setRestoreStatus(const QString& text) { txtRestoreStatus_->setPlainText(text); }

void UtilityViewController::setRestoreRunning(bool running) {
    restoreRunning_ = running;
    restoreIndicator_->setVisible(running);
    controlTextDidChange();
}

void UtilityViewController::setResumeEnabled(bool enabled) { btnResumeNow_->setEnabled(enabled); }

void UtilityViewController::reloadTextView() { txtLogView_->reload(); }

// Emptied in place: standard error keeps appending to the same file.
void UtilityViewController::clearTransactionLog() {
    setWindowTitleForTab(QStringLiteral("Logs"));
    QString error;
    if (!Logger::clearLog(&error)) mkLog(error);
    txtLogView_->clearView();
}

void UtilityViewController::reloadController() {
    // The selected account stays selected by its address; its folders are shown afresh.
    rebuildAccountPopup(Keep::Address);
    loadFolders();
}

}  // namespace mk
