#pragma once
#include <QString>
#include <QWidget>

#include "core/SettingKey.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace mk {

class Presenter;

// The "Advanced" pane ("SettingViewControllerID"): the extra log lines
// ("LoggingMode") with the debug box that is usable only while they are on,
// notifications ("NotificationEnabled"), launch at login ("LaunchAtStart",
// an XDG autostart entry that runs Morrowkeep Helper), how many days a backup
// lists only what changed before it lists every folder whole again
// ("FullListingDays"), and a reset that brings the first-run notice back.
// Every control is stored at once, and shows a value stored elsewhere at once.
class SettingViewController : public QWidget {
    Q_OBJECT
  public:
    // Alerts go to `presenter`, or to the process-wide one when it is null.
    // `launcherPath` is the login launcher to register; by default the
    // installed morrowkeep-launcher (platform/Paths.h).
    explicit SettingViewController(QWidget* parent = nullptr, Presenter* presenter = nullptr,
                                   QString launcherPath = QString());
    ~SettingViewController() override;

    // The launcher installed with the running program.
    static QString defaultLauncherPath();

    QCheckBox* btnEnableLogging() const { return btnEnableLogging_; }
    QCheckBox* btnSelectDebugMode() const { return btnSelectDebugMode_; }
    QCheckBox* btnNotifications() const { return btnNotifications_; }
    QLabel* lblAppInfo() const { return lblAppInfo_; }
    QPushButton* btnResetSettings() const { return btnResetSettings_; }
    QCheckBox* btnLaunchOnStart() const { return btnLaunchOnStart_; }
    QSpinBox* txtFullListingDays() const { return txtFullListingDays_; }

    // The controls' actions.
    void btnLoggingSelected();
    void btnDebugModeSelected();
    void enableNotifications();
    void launchAppOnStart();
    void fullListingDaysChanged();
    void resetAllSettings();
    // Writes or removes the autostart entry and logs the outcome; false when
    // that failed, with `error` saying why.
    bool startAtLogin(bool enabled, QString* error);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    // Shows the stored value of `key` when one of the controls shows it.
    void showSetting(SettingName key);
    void showLaunchAtLogin();

    Presenter* presenter_;
    QString launcherPath_;
    QCheckBox* btnEnableLogging_ = nullptr;
    QCheckBox* btnSelectDebugMode_ = nullptr;
    QCheckBox* btnNotifications_ = nullptr;
    QLabel* lblAppInfo_ = nullptr;
    QPushButton* btnResetSettings_ = nullptr;
    QCheckBox* btnLaunchOnStart_ = nullptr;
    QSpinBox* txtFullListingDays_ = nullptr;
};

}  // namespace mk
