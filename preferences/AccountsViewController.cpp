/*
 * Shows the stored accounts in a table and lets the user add, re-check and delete them, with
 * backup progress in labels underneath. check_ holds the list and runs the sign-in checks, and
 * this pane is the view it is given, so the busy indicator, the reload and the emptying of the
 * fields are overrides. Row r of the table stands for entry r of check_->arrInfoDict(), because
 * reloadTable() re-reads the list and refills the rows together. A delete goes from
 * deleteAccount(), which asks, to buttonClick(), which acts on the answer.
 */
#include "preferences/AccountsViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <optional>

#include "core/AccountList.h"
#include "core/AppSettings.h"
#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RunReport.h"
#include "engine/RunStatus.h"
#include "mail/OAuthClient.h"
#include "platform/Presenter.h"
#include "platform/widgets/Desktop.h"
#include "preferences/GoogleSignIn.h"
#include "preferences/NamedImages.h"

namespace mk {

namespace {

// The values are the table's column indexes and also index the title and identifier lists in
// buildControls(), so a change of order has to be made in both places.
enum Column { Email = 0, Password = 1, Status = 2 };

// Counts code points, not UTF-16 units: a letter followed by an emoji is three units in the
// QString but gives two bullets. An empty password gives an empty cell.
QString masked(const QString& password) {
    // One bullet per character, as a password field shows it.
    return QString(password.toUcs4().size(), QChar(0x2022));
}

// The password column says how the account signs in: an app password's
// bullets, or Google's sign-in (and when it must be done again).
QTableWidgetItem* signInItem(const AccountRecord& record) {
    // A record of any kind other than Google is shown as an app password.
    if (record.signIn != AccountRecord::SignIn::Google) {
        auto* item = new QTableWidgetItem(masked(record.password));
        item->setToolTip(QStringLiteral("Signs in with an app password"));
        return item;
    }
    // For a Google account record.password is what buttonClick() hands to oauth::revoke, not
    // something the user typed, so the cell shows words instead of bullets. A false status is what
    // turns the text into the request to sign in again.
    auto* item = new QTableWidgetItem(record.status ? QStringLiteral("Google")
                                                    : QStringLiteral("Google: sign in again"));
    item->setToolTip(QStringLiteral("Signs in with Google"));
    return item;
}

}  // namespace

// The order matters: check_ comes first because buildControls() passes it to GoogleSignIn, and the
// controls come before the observers and reloadTable(), which write to them. The raw pointers need
// no delete, since each object is a child of this widget.
AccountsViewController::AccountsViewController(QWidget* parent, Presenter* presenter)
    : QWidget(parent), presenter_(presenter) {
    setObjectName(QStringLiteral("AccountsViewControllerID"));
    check_ = new mail::AccountCheck(*this, presenter, this);
    buildControls();

    // Loaded from the interface: the re-checks' host.
    check_->setHostName(app_settings::imapHost());

    // View loaded.
    EventBus& bus = EventBus::defaultCenter();
    // The table's Refresh posts its selected row here, or -1 when none is selected. -1 is a number
    // too and is passed on to the check; only a payload that does not convert to an integer is
    // dropped.
    bus.observe(events::RefreshAccountTableview, this, [this](const QVariant& payload) {
        bool isNumber = false;
        const int row = payload.toInt(&isNumber);
        if (isNumber) check_->refreshAccountTable(row);
    });
    // A payload that carries no action text leaves the label as it was.
    bus.observe(events::BackupStatusChange, this, [this](const QVariant& payload) {
        if (const auto text = EventBus::actionOf(payload)) lblBackupoStatus_->setText(*text);
    });
    // Where a running backup stands, then how it ended.
    connect(&RunStatusChannel::shared(), &RunStatusChannel::changed, this, [this](const RunStatus& s) {
        // The channel is shared by the whole process, so runs of other kinds are filtered out
        // here. A backup phase that is neither progress nor an end keeps the last text on show.
        if (s.kind != RunKind::Backup) return;
        if (s.phase == RunPhase::Progress)
            lblBackupProgress_->setText(run_report::progressText(s));
        else if (s.ended())
            lblBackupProgress_->setText(run_report::outcomeText(s.totals, s.succeeded()));
    });
    // A sign-in that Google ended marks the account; the list shows it at once.
    bus.observe(events::ReloadAfterDelete, this, [this](const QVariant&) { reloadTable(); });
    // Both fields start empty and no textChanged has fired yet, so the button's first state is set
    // by hand; controlTextDidChange() decides it from then on.
    btnCheckAvailability_->setEnabled(false);
    lblAppInfo_->setText(app_settings::appInfoLine());
    reloadTable();
}

AccountsViewController::~AccountsViewController() = default;

// Runs once, from the constructor, and needs check_ to be set. It makes and connects the controls
// first and lays them out last.
void AccountsViewController::buildControls() {
    accountTable_ = new CustomTableView(this);
    accountTable_->setObjectName(QStringLiteral("accountTable"));
    accountTable_->setColumnCount(3);
    const QStringList titles{QStringLiteral("Email"), QStringLiteral("Password"), QStringLiteral("Status")};
    const QStringList identifiers{EmailColumn, PasswordColumn, CurrentStatus};
    // Titles and identifiers are parallel lists in Column order. The identifier goes into
    // Qt::UserRole, so a column can be recognised without relying on its visible title.
    for (int c = 0; c < 3; ++c) {
        auto* header = new QTableWidgetItem(titles.at(c));
        header->setData(Qt::UserRole, identifiers.at(c));
        accountTable_->setHorizontalHeaderItem(c, header);
    }
    accountTable_->horizontalHeader()->setSectionResizeMode(Email, QHeaderView::Stretch);
    accountTable_->horizontalHeader()->setSectionResizeMode(Password, QHeaderView::ResizeToContents);
    accountTable_->horizontalHeader()->setSectionResizeMode(Status, QHeaderView::ResizeToContents);
    accountTable_->verticalHeader()->hide();
    accountTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    accountTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    accountTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Makes the Delete key and the context menu's delete item end in this pane's deleteAccount(),
    // the same place the delete button reaches through removeEmailId().
    accountTable_->setDelegate(this);
    // Tab leaves the table for the next control; the arrow keys move within it.
    accountTable_->setTabKeyNavigation(false);
    accountTable_->setAccessibleName(QStringLiteral("Accounts"));
    connect(accountTable_, &QTableWidget::itemSelectionChanged, this,
            &AccountsViewController::selectionChanged);

    txtEmailid_ = new QLineEdit(this);
    txtEmailid_->setObjectName(QStringLiteral("txtEmailid"));
    txtEmailid_->setProperty("tag", 1);
    txtEmailid_->setPlaceholderText(QStringLiteral("Gmail address"));
    txtPassword_ = new QLineEdit(this);
    txtPassword_->setObjectName(QStringLiteral("txtPassword"));
    txtPassword_->setProperty("tag", 2);
    txtPassword_->setEchoMode(QLineEdit::Password);
    txtPassword_->setPlaceholderText(QStringLiteral("App password"));
    btnCheckAvailability_ = new QPushButton(QStringLiteral("Add Account"), this);
    btnCheckAvailability_->setObjectName(QStringLiteral("btnCheckAvailability"));
    // GoogleSignIn keeps working with the same check as the add button, so this line must follow
    // the creation of check_.
    googleSignIn_ = new GoogleSignIn(*check_, presenter_, this);
    btnSignInWithGoogle_ = new QPushButton(QStringLiteral("Sign in with Google"), this);
    btnSignInWithGoogle_->setObjectName(QStringLiteral("btnSignInWithGoogle"));
    btnSignInWithGoogle_->setEnabled(false);
    // The address is read at the moment of the click, not when the connection is made.
    connect(btnSignInWithGoogle_, &QPushButton::clicked, this,
            [this] { googleSignIn_->start(txtEmailid_->text()); });
    // Both the start and the end of a wait arrive here. controlTextDidChange() is called although
    // no text changed, because it also looks at isWaiting(): the Google button goes grey during
    // the wait and comes back afterwards if the address is still valid.
    connect(googleSignIn_, &GoogleSignIn::waitingChanged, this, [this](bool waiting) {
        setChecking(waiting);
        controlTextDidChange();
    });
    btnDeleteAccount_ = new QPushButton(QStringLiteral("Delete Account..."), this);
    btnDeleteAccount_->setObjectName(QStringLiteral("btnDeleteAccount"));
    btnDeleteAccount_->setToolTip(QStringLiteral("Delete the selected account (Delete)"));
    btnDeleteAccount_->setEnabled(false);
    txtEmailid_->setAccessibleName(QStringLiteral("Gmail address"));
    txtPassword_->setAccessibleName(QStringLiteral("App password"));
    loadingIndicator_ = new QProgressBar(this);
    loadingIndicator_->setObjectName(QStringLiteral("loadingIndicator"));
    loadingIndicator_->setRange(0, 0);  // busy, no known end
    loadingIndicator_->setTextVisible(false);
    loadingIndicator_->setMaximumWidth(80);
    loadingIndicator_->hide();
    lblBackupoStatus_ = new QLabel(this);
    lblBackupoStatus_->setObjectName(QStringLiteral("lblBackupoStatus"));
    lblBackupProgress_ = new QLabel(this);
    lblBackupProgress_->setObjectName(QStringLiteral("lblBackupProgress"));
    lblBackupProgress_->setWordWrap(true);  // a failure's cause can be long
    lblBackupProgress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblAppInfo_ = new QLabel(this);
    lblAppInfo_->setObjectName(QStringLiteral("lblAppInfo"));

    connect(txtEmailid_, &QLineEdit::textChanged, this, &AccountsViewController::controlTextDidChange);
    connect(txtPassword_, &QLineEdit::textChanged, this, &AccountsViewController::controlTextDidChange);
    connect(btnCheckAvailability_, &QPushButton::clicked, this,
            &AccountsViewController::btnCheckAvailabilityClicked);
    connect(txtEmailid_, &QLineEdit::returnPressed, this, &AccountsViewController::addIfReady);
    connect(txtPassword_, &QLineEdit::returnPressed, this, &AccountsViewController::addIfReady);
    connect(btnDeleteAccount_, &QPushButton::clicked, this, &AccountsViewController::removeEmailId);
    // Tab goes from the list to the address, the password, the add button and the delete button.
    setTabOrder(accountTable_, txtEmailid_);
    setTabOrder(txtEmailid_, txtPassword_);
    setTabOrder(txtPassword_, btnCheckAvailability_);
    setTabOrder(btnCheckAvailability_, btnSignInWithGoogle_);
    setTabOrder(btnSignInWithGoogle_, btnDeleteAccount_);

    auto* fields = new QHBoxLayout;
    fields->addWidget(txtEmailid_, 3);
    fields->addWidget(txtPassword_, 2);
    fields->addWidget(btnCheckAvailability_);
    fields->addWidget(btnSignInWithGoogle_);
    fields->addWidget(loadingIndicator_);
    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch(1);
    listButtons->addWidget(btnDeleteAccount_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(accountTable_, 1);
    layout->addLayout(listButtons);
    layout->addLayout(fields);
    layout->addWidget(lblBackupoStatus_);
    layout->addWidget(lblBackupProgress_);
    layout->addWidget(lblAppInfo_);
}

bool AccountsViewController::isEmailIdValid(const QString& address) {
    return mail::sign_in::isEmailIdValid(address);
}

// The one place that derives both buttons from the fields. Adding needs a valid address and a
// password; Google's sign-in needs the valid address alone, and no sign-in already waiting. With a
// valid address and an empty password, only the Google button is enabled.
void AccountsViewController::controlTextDidChange() {
    const QString address = txtEmailid_->text();
    btnCheckAvailability_->setEnabled(!address.isEmpty() && !txtPassword_->text().isEmpty() &&
                                      isEmailIdValid(address));
    btnSignInWithGoogle_->setEnabled(isEmailIdValid(address) && !googleSignIn_->isWaiting());
}

// Asks the button instead of testing the fields again, so Enter follows the same rule as a click.
// With an incomplete address or no password it does nothing.
void AccountsViewController::addIfReady() {
    if (btnCheckAvailability_->isEnabled()) btnCheckAvailability_->click();
}

QString AccountsViewController::statusText(bool signedIn) {
    return signedIn ? QStringLiteral("Signed in") : QStringLiteral("Cannot sign in");
}

// The fields keep their text while the check runs; in this class only accountAdded() empties them,
// so after a failed check the user can correct the entry.
void AccountsViewController::btnCheckAvailabilityClicked() {
    check_->addAccount(txtEmailid_->text(), txtPassword_->text());
}

// The view's reloadAccounts() override also leads here, while check_->reloadAccounts() is the call
// that re-reads the list. It has to come first, as the rows are built from its result. Clearing
// the contents drops the selection as well, so a caller that needs the selected row must read it
// beforehand.
void AccountsViewController::reloadTable() {
    check_->reloadAccounts();
    const QList<AccountRecord>& list = check_->arrInfoDict();
    accountTable_->clearContents();
    accountTable_->setRowCount(int(list.size()));
    btnDeleteAccount_->setEnabled(false);  // nothing is selected in the new list
    for (int r = 0; r < list.size(); ++r) {
        const AccountRecord& record = list.at(r);
        // setItem() gives the table ownership of the item, which is why none of the items made in
        // this loop is deleted here.
        accountTable_->setItem(r, Email, new QTableWidgetItem(record.emailid));
        accountTable_->setItem(r, Password, signInItem(record));
        const QString image =
            record.status ? QStringLiteral("NSStatusAvailable") : QStringLiteral("NSStatusUnavailable");
        auto* status = new QTableWidgetItem(namedImage(image), statusText(record.status));
        // The icon cannot be asked for its name, so the name is kept beside it in Qt::UserRole.
        status->setData(Qt::UserRole, image);
        status->setToolTip(statusText(record.status));
        accountTable_->setItem(r, Status, status);
    }
}

// arrSelectedRow_ keeps the last row chosen: when the selection is cleared it stays, while the
// button is disabled. For the present selection ask the table, as deleteAccount() and
// buttonClick() do.
void AccountsViewController::selectionChanged() {
    const int row = accountTable_->selectedRow();
    if (row >= 0 && !check_->arrInfoDict().isEmpty()) arrSelectedRow_ = {row};
    btnDeleteAccount_->setEnabled(row >= 0 && !check_->arrInfoDict().isEmpty());
}

void AccountsViewController::deleteAccount(QObject*) {
    // The Delete key calls this whether or not a row is selected, so the check cannot be left to
    // the button's enabled state. It comes before the settings are touched, so a key press with
    // nothing selected leaves an interrupted restore alone.
    if (account_list::getAccountArray().isEmpty() || accountTable_->selectedRow() < 0) return;
    // An interrupted restore cannot be resumed once its account may be gone;
    // forgotten as soon as a delete is asked for, whatever the answer.
    SettingsStore& settings = SettingsStore::standard();
    settings.setBool(keys::Interrupted, false);
    settings.setInteger(keys::RestoringMessageCount, 0);
    const Alert alert{QStringLiteral("Delete Account"),
                      QStringLiteral("Are you sure you want to delete the selected account?"),
                      {QStringLiteral("OK"), QStringLiteral("Cancel")},
                      AlertStyle::Warning,
                      false};
    Presenter& shown = presenter_ ? *presenter_ : presenter();
    // The answer comes through the callback, so code placed after this call must not assume that
    // the user has already chosen.
    shown.beginSheet(alert, window(), [this](AlertAnswer answer) { buttonClick(answer.response); });
}

void AccountsViewController::buttonClick(int returnCode) {
    // The first button is OK in the list given by deleteAccount(); any other answer leaves the
    // accounts as they are.
    if (returnCode != kAlertFirstButtonReturn) return;
    // The row is read again now, since a reload while the question was open clears the selection.
    // The record is copied out before the delete, so its sign-in details are still at hand for the
    // revoke. With three accounts, row 2 copies the last one and row -1 gives no record. Revoking
    // is the last step of the condition: if the delete fails, Google is not told and the account
    // can still sign in.
    const int row = accountTable_->selectedRow();
    const std::optional<AccountRecord> record = row >= 0 && row < check_->arrInfoDict().size()
                                                    ? std::optional(check_->arrInfoDict().at(row))
                                                    : std::nullopt;
    // Google is told too, so the deleted account's sign-in is of no more use.
    if (account_list::deleteAccount(check_->arrInfoDict(), row) && record &&
        record->signIn == AccountRecord::SignIn::Google && !record->password.isEmpty())
        mail::oauth::revoke(mail::oauth::client(), record->password);
    // Done whether or not the delete succeeded, so the table shows what is really stored.
    reloadTable();
}

void AccountsViewController::setChecking(bool running) { loadingIndicator_->setVisible(running); }

void AccountsViewController::bringToFront() {
    window()->raise();
    window()->activateWindow();
}

// Clearing a field that holds text runs controlTextDidChange(), which disables both buttons once
// the address is gone. A field that is already empty sends no signal, so the buttons are also
// disabled directly.
void AccountsViewController::accountAdded() {
    btnCheckAvailability_->setEnabled(false);
    txtEmailid_->clear();
    txtPassword_->clear();
    btnSignInWithGoogle_->setEnabled(false);
}

void AccountsViewController::openPage(const QUrl& url) {
    openUrlOrTell(url, QStringLiteral("The web page"), presenter_ ? *presenter_ : presenter());
}

// Each pane sets the title of the window it sits in when it is shown; FolderViewController does
// the same. Spontaneous events come from the window system, such as when a minimised window is
// restored, and skipping the reload then keeps the user's selection.
void AccountsViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    window()->setWindowTitle(QStringLiteral("Accounts"));
    // The list may have changed while the pane was hidden (a headless add).
    if (!event->spontaneous()) reloadTable();
}

}  // namespace mk
