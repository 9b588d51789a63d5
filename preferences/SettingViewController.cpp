/*
 * Builds the pane of application settings and keeps its controls in step with the shared
 * SettingsStore. A click or a new number runs an action that writes to the store at once, and the
 * store's changed signal leads back to showSetting, which updates the control that belongs to the
 * key. Launch at login works differently: the registered autostart entry decides what its box
 * shows when the pane loads or appears, and the stored number is made to follow. The constructor
 * builds the controls, loads their values and connects to the store last.
 */
#include "preferences/SettingViewController.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/AppSettings.h"
#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Autostart.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Presenter.h"
#include "platform/widgets/HelpText.h"
#include "preferences/GoogleSignIn.h"

namespace mk {

namespace {
// Passed to autostart::enable as the entry's name, beside the id and the launcher's path.
const QString kLauncherName = QStringLiteral("Morrowkeep Helper");
// Both limits serve the spin box's range and the clamp in showSetting, so a changed limit reaches
// the two together.
constexpr int kFewestListingDays = 1;
constexpr int kMostListingDays = 365;

// The object name lets style sheets and findChild pick out the box.
QCheckBox* checkBox(const QString& title, const QString& name, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(name);
    return box;
}

// A quieter explanation under its control, yet readable (HelpText.h).
QLabel* note(const QString& text, QWidget* parent) {
    QLabel* label = helpLabel(text, parent);
    label->setObjectName(QStringLiteral("helpText"));
    return label;
}
}  // namespace

SettingViewController::SettingViewController(QWidget* parent, Presenter* presenter, QString launcherPath)
    : QWidget(parent),
      presenter_(presenter),
      launcherPath_(launcherPath.isEmpty() ? defaultLauncherPath() : std::move(launcherPath)) {
    setObjectName(QStringLiteral("SettingViewControllerID"));
    // Has to come before the lines below: the control pointers are null until it has run, and
    // showSetting uses them unchecked.
    buildControls();

    // View loaded.
    btnNotifications_->setChecked(true);  // shown with its stored value when the pane appears
    showLaunchAtLogin();
    showSetting(keys::DebbugModeState);
    showSetting(keys::LoggingMode);
    showSetting(keys::FullListingDays);
    lblAppInfo_->setText(app_settings::appInfoLine());
    // A value changed elsewhere (the first-run notice, another window) shows at once.
    connect(&SettingsStore::standard(), &SettingsStore::changed, this, &SettingViewController::showSetting);
}

// Serves both the first load and the store's changed signal, which passes the key that changed. A
// key without a branch here, such as LaunchAtStart, is ignored.
void SettingViewController::showSetting(SettingName key) {
    const SettingsStore& settings = SettingsStore::standard();
    if (key == keys::DebbugModeState) {
        btnSelectDebugMode_->setChecked(settings.integerForKey(keys::DebbugModeState) != 0);
    } else if (key == keys::LoggingMode) {
        const bool logging = settings.boolForKey(keys::LoggingMode);
        btnEnableLogging_->setChecked(logging);
        // The debug box is usable only while logging is on. Its tick is left as it was, so
        // switching logging off does not lose the stored debug choice.
        btnSelectDebugMode_->setEnabled(logging);
    } else if (key == keys::NotificationEnabled) {
        btnNotifications_->setChecked(settings.integerForKey(keys::NotificationEnabled) != 0);
    } else if (key == keys::FullListingDays) {
        // A stored value outside the box's range shows clamped and is not written back unasked.
        const int days = int(std::clamp<qint64>(settings.integerForKey(keys::FullListingDays),
                                                kFewestListingDays, kMostListingDays));
        // Left alone when it shows that already, e.g. while the user types into it.
        if (txtFullListingDays_->value() == days) return;
        // setValue would otherwise emit valueChanged, and fullListingDaysChanged would store the
        // clamped number. With 1000 stored, the box shows 365 and the store keeps 1000 until the
        // user picks another value.
        const QSignalBlocker quiet(txtFullListingDays_);
        txtFullListingDays_->setValue(days);
    }
}

SettingViewController::~SettingViewController() = default;

QString SettingViewController::defaultLauncherPath() { return paths::launcherProgram(); }

void SettingViewController::buildControls() {
    btnEnableLogging_ = checkBox(QStringLiteral("Write more lines to the transaction log"),
                                 QStringLiteral("btnEnableLogging"), this);
    btnSelectDebugMode_ = checkBox(QStringLiteral("Debug mode"), QStringLiteral("btnSelectDebugMode"), this);
    btnNotifications_ =
        checkBox(QStringLiteral("Show desktop notifications"), QStringLiteral("btnNotifications"), this);
    btnLaunchOnStart_ =
        checkBox(QStringLiteral("Start Morrowkeep at login"), QStringLiteral("btnLaunchOnStart"), this);
    // Made before the reset button: the tab order follows the layout.
    txtFullListingDays_ = new QSpinBox(this);
    txtFullListingDays_->setObjectName(QStringLiteral("txtFullListingDays"));
    // A new QSpinBox holds 0, so this range moves it to 1. It is set before valueChanged is
    // connected, or that 1 would overwrite the stored number of days.
    txtFullListingDays_->setRange(kFewestListingDays, kMostListingDays);
    // The visible sentence is split into labels on either side of the box, so the box carries a
    // complete name for screen readers.
    txtFullListingDays_->setAccessibleName(QStringLiteral("Days between whole listings"));
    btnResetSettings_ = new QPushButton(QStringLiteral("Reset"), this);
    btnResetSettings_->setObjectName(QStringLiteral("btnResetSettings"));
    lblAppInfo_ = new QLabel(this);
    lblAppInfo_->setObjectName(QStringLiteral("lblAppInfo"));

    // The boxes use clicked rather than toggled, because setChecked does not emit clicked. Showing
    // a stored value therefore neither writes it again nor touches the autostart entry. QSpinBox
    // has no such signal, hence the blocker in showSetting.
    connect(btnEnableLogging_, &QCheckBox::clicked, this, &SettingViewController::btnLoggingSelected);
    connect(btnSelectDebugMode_, &QCheckBox::clicked, this, &SettingViewController::btnDebugModeSelected);
    connect(btnNotifications_, &QCheckBox::clicked, this, &SettingViewController::enableNotifications);
    connect(btnLaunchOnStart_, &QCheckBox::clicked, this, &SettingViewController::launchAppOnStart);
    connect(btnResetSettings_, &QPushButton::clicked, this, &SettingViewController::resetAllSettings);
    connect(txtFullListingDays_, &QSpinBox::valueChanged, this,
            &SettingViewController::fullListingDaysChanged);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(btnEnableLogging_);
    layout->addWidget(
        note(QStringLiteral("Sign-in checks and backups record their steps in the transaction log."), this));
    auto* debug = new QHBoxLayout;
    // Indented to show that the debug box depends on the logging box above it.
    debug->addSpacing(20);
    debug->addWidget(btnSelectDebugMode_);
    layout->addLayout(debug);
    layout->addSpacing(8);
    layout->addWidget(btnNotifications_);
    layout->addWidget(note(QStringLiteral("Backups and restores say when they start and end."), this));
    layout->addSpacing(8);
    layout->addWidget(btnLaunchOnStart_);
    layout->addWidget(note(QStringLiteral("Morrowkeep Helper starts Morrowkeep when you log in, unless it "
                                          "already runs."),
                           this));
    layout->addSpacing(8);
    auto* listing = new QHBoxLayout;
    auto* listingLabel = new QLabel(QStringLiteral("List every folder whole every"), this);
    listingLabel->setObjectName(QStringLiteral("lblFullListingDays"));
    listingLabel->setBuddy(txtFullListingDays_);
    listing->addWidget(listingLabel);
    listing->addWidget(txtFullListingDays_);
    listing->addWidget(new QLabel(QStringLiteral("days"), this));
    listing->addStretch(1);
    layout->addLayout(listing);
    layout->addWidget(note(QStringLiteral("Backups in between list only what changed since the last one; a "
                                          "whole listing also finds files removed from the backup folder."),
                           this));
    layout->addSpacing(8);
    auto* oauthClient = new QHBoxLayout;
    oauthClient->addWidget((new OAuthClientButton(presenter_, this))->button());
    oauthClient->addWidget(
        note(
            QStringLiteral("The client Sign in with Google uses: a \"Desktop app\" client file from Google's "
                           "console."),
            this),
        1);
    layout->addLayout(oauthClient);
    layout->addSpacing(8);
    auto* reset = new QHBoxLayout;
    reset->addWidget(btnResetSettings_);
    reset->addWidget(note(QStringLiteral("Shows the first-run notice again at the next start."), this), 1);
    layout->addLayout(reset);
    // Takes up the spare height, which keeps the controls together at the top and the information
    // line at the bottom.
    layout->addStretch(1);
    layout->addWidget(lblAppInfo_);
}

// The box shows whether the session will really start the launcher.
void SettingViewController::showLaunchAtLogin() {
    const bool registered = autostart::isEnabled(app_settings::launcherId());
    btnLaunchOnStart_->setChecked(registered);
    SettingsStore& settings = SettingsStore::standard();
    // Written only when the two differ, so showing the pane with nothing changed causes no write.
    // A stored number other than 0 or 1 is brought to one of them here.
    if (settings.integerForKey(keys::LaunchAtStart) != (registered ? 1 : 0))
        settings.setInteger(keys::LaunchAtStart, registered ? 1 : 0);
}

void SettingViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. Only a show made by the program refreshes the pane and sets the title.
    if (event->spontaneous()) return;
    SettingsStore& settings = SettingsStore::standard();
    const qint64 notifications = settings.integerForKey(keys::NotificationEnabled);
    settings.synchronize();
    btnNotifications_->setChecked(notifications != 0);
    showLaunchAtLogin();  // the entry may have been removed by hand meanwhile
    window()->setWindowTitle(QStringLiteral("Advanced"));
}

void SettingViewController::btnLoggingSelected() {
    // Set here directly, and the store then receives the same state, so the debug box follows the
    // click without relying on the changed signal.
    btnSelectDebugMode_->setEnabled(btnEnableLogging_->isChecked());
    SettingsStore::standard().setBool(keys::LoggingMode, btnSelectDebugMode_->isEnabled());
}

void SettingViewController::btnDebugModeSelected() {
    // Kept as an integer, 1 or 0, and read back in showSetting with integerForKey, unlike
    // LoggingMode, which is a bool on both sides.
    SettingsStore::standard().setInteger(keys::DebbugModeState, btnSelectDebugMode_->isChecked() ? 1 : 0);
}

void SettingViewController::enableNotifications() {
    SettingsStore::standard().setInteger(keys::NotificationEnabled, btnNotifications_->isChecked() ? 1 : 0);
}

void SettingViewController::fullListingDaysChanged() {
    // The store's changed signal may come straight back to showSetting, which finds the box
    // already at this value and returns, so typing is not disturbed.
    SettingsStore::standard().setInteger(keys::FullListingDays, txtFullListingDays_->value());
}

void SettingViewController::launchAppOnStart() {
    // Qt toggles the box before it emits clicked, so this is the state the user has just asked
    // for.
    const bool wanted = btnLaunchOnStart_->isChecked();
    QString error;
    const bool done = startAtLogin(wanted, &error);
    if (!done) {
        // After a failure the box returns to what is really registered. The blocker keeps toggled
        // quiet during this correction.
        const QSignalBlocker quiet(btnLaunchOnStart_);
        btnLaunchOnStart_->setChecked(autostart::isEnabled(app_settings::launcherId()));
    }
    // Stores what the box shows now, not what was wanted: if enabling fails and no entry is
    // registered, the box is cleared and 0 is stored.
    SettingsStore::standard().setInteger(keys::LaunchAtStart, btnLaunchOnStart_->isChecked() ? 1 : 0);
    // Once more after this click has been handled, for log views that reload late.
    QTimer::singleShot(0, this, [] { EventBus::defaultCenter().post(events::TranactionLogUpdated); });
    // The alert comes last, when the box and the store already reflect the outcome.
    if (done) return;
    Alert alert;
    alert.messageText = wanted ? QStringLiteral("Morrowkeep could not be set to start at login")
                               : QStringLiteral("Morrowkeep could not be kept from starting at login");
    alert.informativeText = error;
    (presenter_ ? *presenter_ : presenter()).runModal(alert);
}

// Changes the entry and the log but neither the box nor the stored number; launchAppOnStart
// updates those from the result.
bool SettingViewController::startAtLogin(bool enabled, QString* error) {
    const QString id = app_settings::launcherId();
    QString reason;
    const bool done = enabled ? autostart::enable(id, kLauncherName, launcherPath_, &reason)
                              : autostart::disable(id, &reason);
    if (enabled)
        mkLog(done ? QStringLiteral("Autolaunch enabled") : QStringLiteral("not able to set at Launch"));
    else
        mkLog(done ? QStringLiteral("Autolaunch disabled") : QStringLiteral("not able to remove at Launch"));
    if (!done) mkLog(QStringLiteral("Autostart entry %1: %2").arg(autostart::entryPath(id), reason));
    // Overwritten after a success as well, so callers must go by the return value and not by
    // whether the text is empty.
    if (error) *error = reason;
    // Posted on success and failure alike, and after the lines above have been logged, so that
    // listeners are told once there is something new to read.
    EventBus::defaultCenter().post(events::TranactionLogUpdated);
    return done;
}

void SettingViewController::resetAllSettings() {
    // Removes the AlreadyRun mark alone; the values behind the pane's other controls stay as they
    // are.
    SettingsStore::standard().removeObjectForKey(keys::AlreadyRun);
}

}  // namespace mk
