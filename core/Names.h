#pragma once
#include <QString>

// Settings keys and event names. The texts are stored in users' files and
// passed between windows, so they are kept exactly, odd spellings included.
namespace mk::keys {
inline const QString AlreadyRun = QStringLiteral("AlreadyRun");
inline const QString NotificationEnabled = QStringLiteral("NotificationEnabled");
inline const QString LoggingMode = QStringLiteral("LoggingMode");
inline const QString DebbugModeState = QStringLiteral("DebbugModeState");
inline const QString LaunchAtStart = QStringLiteral("LaunchAtStart");
inline const QString HostName = QStringLiteral("HostName");
inline const QString hostInfoDictionary = QStringLiteral("hostInfoDictionary");
inline const QString LastBackUpTime = QStringLiteral("LastBackUpTime");
inline const QString BackUpStatus = QStringLiteral("BackUpStatus");
inline const QString BackUpFilePath = QStringLiteral("BackUpFilePath");
inline const QString ScheduleOn = QStringLiteral("ScheduleOn");
inline const QString ScheduleStartDate = QStringLiteral("ScheduleStartDate");
inline const QString ScheduleEndDate = QStringLiteral("ScheduleEndDate");
inline const QString ScheduleTime = QStringLiteral("ScheduleTime");
inline const QString ScheduleType = QStringLiteral("ScheduleType");
// The hourly mode, and when the schedule last
// started a backup (or was saved), so a run missed meanwhile is caught up once.
inline const QString ScheduleHourly = QStringLiteral("ScheduleHourly");
inline const QString ScheduleLastRun = QStringLiteral("ScheduleLastRun");
inline const QString SelectedAccountForSnapshot = QStringLiteral("SelectedAccountForSnapshot");
inline const QString RestoreRunning = QStringLiteral("RestoreRunning");
inline const QString RestoringMessageCount = QStringLiteral("RestoringMessageCount");
inline const QString Interrupted = QStringLiteral("Interrupted");
// Which restore "Interrupted" refers to: {"Emailid", "FilePath", "SnapshotPath"}.
inline const QString InterruptedRestore = QStringLiteral("InterruptedRestore");
// Which restore "RestoreRunning" refers to, the same way: a process cut off
// during a restore leaves it for the next start to record as interrupted.
inline const QString RunningRestore = QStringLiteral("RunningRestore");
// Days after which a backup lists every folder whole again, whatever its state.
inline const QString FullListingDays = QStringLiteral("FullListingDays");
// The OAuth 2.0 client ("Desktop app") and the endpoints of its provider.
inline const QString OAuthClientID = QStringLiteral("OAuthClientID");
inline const QString OAuthClientSecret = QStringLiteral("OAuthClientSecret");
inline const QString OAuthAuthorizationURL = QStringLiteral("OAuthAuthorizationURL");
inline const QString OAuthTokenURL = QStringLiteral("OAuthTokenURL");
inline const QString OAuthRevocationURL = QStringLiteral("OAuthRevocationURL");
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
