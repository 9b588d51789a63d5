#pragma once
#include <QString>

#include "core/SettingKey.h"

// Settings keys and event names. The texts are stored in users' files and
// passed between windows, so they are kept exactly, odd spellings included.
// Each key carries the type of its value; its value while absent is in the
// settings table (core/SettingsTable.cpp).
namespace mk::keys {
inline constexpr SettingKey<bool> AlreadyRun{{"AlreadyRun"}};
inline constexpr SettingKey<qint64> NotificationEnabled{{"NotificationEnabled"}};
inline constexpr SettingKey<bool> LoggingMode{{"LoggingMode"}};
inline constexpr SettingKey<qint64> DebbugModeState{{"DebbugModeState"}};
inline constexpr SettingKey<qint64> LaunchAtStart{{"LaunchAtStart"}};
inline constexpr SettingKey<QString> HostName{{"HostName"}};
// The host of the last launch, {"hostname": text}: written for anything else
// that reads the settings file; Morrowkeep itself asks app_settings::imapHost().
inline constexpr SettingKey<QVariantMap> hostInfoDictionary{{"hostInfoDictionary"}};
inline constexpr SettingKey<QString> LastBackUpTime{{"LastBackUpTime"}};
inline constexpr SettingKey<qint64> BackUpStatus{{"BackUpStatus"}};
inline constexpr SettingKey<QString> BackUpFilePath{{"BackUpFilePath"}};
inline constexpr SettingKey<bool> ScheduleOn{{"ScheduleOn"}};
inline constexpr SettingKey<QDateTime> ScheduleStartDate{{"ScheduleStartDate"}};
inline constexpr SettingKey<QDateTime> ScheduleEndDate{{"ScheduleEndDate"}};
inline constexpr SettingKey<double> ScheduleTime{{"ScheduleTime"}};
inline constexpr SettingKey<qint64> ScheduleType{{"ScheduleType"}};
// The hourly mode, and when the schedule last
// started a backup (or was saved), so a run missed meanwhile is caught up once.
inline constexpr SettingKey<bool> ScheduleHourly{{"ScheduleHourly"}};
inline constexpr SettingKey<QDateTime> ScheduleLastRun{{"ScheduleLastRun"}};
inline constexpr SettingKey<qint64> SelectedAccountForSnapshot{{"SelectedAccountForSnapshot"}};
inline constexpr SettingKey<bool> RestoreRunning{{"RestoreRunning"}};
inline constexpr SettingKey<qint64> RestoringMessageCount{{"RestoringMessageCount"}};
inline constexpr SettingKey<bool> Interrupted{{"Interrupted"}};
// Which restore "Interrupted" refers to: {"Emailid", "FilePath", "SnapshotPath"}.
inline constexpr SettingKey<QVariantMap> InterruptedRestore{{"InterruptedRestore"}};
// Which restore "RestoreRunning" refers to, the same way: a process cut off
// during a restore leaves it for the next start to record as interrupted.
inline constexpr SettingKey<QVariantMap> RunningRestore{{"RunningRestore"}};
// Days after which a backup lists every folder whole again, whatever its state.
inline constexpr SettingKey<qint64> FullListingDays{{"FullListingDays"}};
// The OAuth 2.0 client ("Desktop app") and the endpoints of its provider.
inline constexpr SettingKey<QString> OAuthClientID{{"OAuthClientID"}};
inline constexpr SettingKey<QString> OAuthClientSecret{{"OAuthClientSecret"}};
inline constexpr SettingKey<QString> OAuthAuthorizationURL{{"OAuthAuthorizationURL"}};
inline constexpr SettingKey<QString> OAuthTokenURL{{"OAuthTokenURL"}};
inline constexpr SettingKey<QString> OAuthRevocationURL{{"OAuthRevocationURL"}};
}  // namespace mk::keys

namespace mk::events {
inline const QString BackupNow = QStringLiteral("BackupNow");
inline const QString BackupStatusChange = QStringLiteral("BackupStatusChange");
inline const QString ToolBarStatusChnage = QStringLiteral("ToolBarStatusChnage");
inline const QString ToolBarEnableChange = QStringLiteral("ToolBarEnableChange");
inline const QString TranactionLogUpdated = QStringLiteral("TranactionLogUpdated");
inline const QString RestoreBeforeQuit = QStringLiteral("RestoreBeforeQuit");
inline const QString BookMarkSave = QStringLiteral("BookMarkSave");
inline const QString RefreshAccountTableview = QStringLiteral("RefreshAccountTableview");
inline const QString ReloadAfterDelete = QStringLiteral("ReloadAfterDelete");
}  // namespace mk::events
