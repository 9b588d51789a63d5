#include "core/SettingsTable.h"

#include <QDateTime>
#include <QVariantMap>
#include <algorithm>

#include "core/AppSettings.h"
#include "core/Names.h"

namespace mk {

const QList<SettingDefinition>& settingsTable() {
    using K = SettingKind;
    // clang-format off
    static const QList<SettingDefinition> table{
        // key                           kind           while absent
        {keys::AlreadyRun,                 K::Bool,       false},
        // Notifications are off until the first-run notice or the user turns them on.
        {keys::NotificationEnabled,        K::Integer,    0},
        {keys::LoggingMode,                K::Bool,       false},
        {keys::DebbugModeState,            K::Integer,    0},
        {keys::LaunchAtStart,              K::Integer,    0},
        // What app_settings::imapHost() answers unless MORROWKEEP_IMAP_HOST is set.
        {keys::HostName,                   K::Text,       app_settings::defaultImapHost()},
        {keys::hostInfoDictionary,         K::Dictionary, {}},
        {keys::LastBackUpTime,             K::Text,       {}},
        {keys::BackUpStatus,               K::Integer,    0},
        {keys::BackUpFilePath,             K::Text,       {}},
        {keys::ScheduleOn,                 K::Bool,       false},
        {keys::ScheduleStartDate,          K::Date,       {}},
        {keys::ScheduleEndDate,            K::Date,       {}},
        {keys::ScheduleTime,               K::Double,     {}},
        {keys::ScheduleType,               K::Integer,    {}},
        {keys::ScheduleHourly,             K::Bool,       false},
        {keys::ScheduleLastRun,            K::Date,       {}},
        {keys::SelectedAccountForSnapshot, K::Integer,    0},
        {keys::RestoreRunning,             K::Bool,       false},
        {keys::RestoringMessageCount,      K::Integer,    0},
        {keys::Interrupted,                K::Bool,       false},
        {keys::InterruptedRestore,         K::Dictionary, {}},
        {keys::RunningRestore,             K::Dictionary, {}},
        {keys::FullListingDays,            K::Integer,    7},
        // Google's endpoints unless the user (or a test) points them elsewhere.
        {keys::OAuthClientID,              K::Text,       {}},
        {keys::OAuthClientSecret,          K::Text,       {}},
        {keys::OAuthAuthorizationURL,      K::Text,       QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")},
        {keys::OAuthTokenURL,              K::Text,       QStringLiteral("https://oauth2.googleapis.com/token")},
        {keys::OAuthRevocationURL,         K::Text,       QStringLiteral("https://oauth2.googleapis.com/revoke")},
    };
    // clang-format on
    return table;
}

const SettingDefinition* settingDefinition(const QString& key) {
    const QList<SettingDefinition>& table = settingsTable();
    const auto it = std::find_if(table.cbegin(), table.cend(),
                                 [&key](const SettingDefinition& d) { return d.key == key; });
    return it == table.cend() ? nullptr : &*it;
}

QVariant convertSetting(const QVariant& value, SettingKind kind) {
    const int type = value.typeId();
    const bool isNumber = type == QMetaType::Int || type == QMetaType::LongLong ||
                          type == QMetaType::Double || type == QMetaType::Bool;
    switch (kind) {
        case SettingKind::Bool: {
            if (isNumber) return value.toDouble() != 0;
            if (type != QMetaType::QString) return {};
            const QString text = value.toString().trimmed().toLower();
            if (text == QLatin1String("yes") || text == QLatin1String("true")) return true;
            if (text == QLatin1String("no") || text == QLatin1String("false")) return false;
            bool ok = false;
            const double number = text.toDouble(&ok);
            return ok ? QVariant(number != 0) : QVariant();
        }
        case SettingKind::Integer: {
            if (type == QMetaType::Double) return qint64(value.toDouble());
            if (isNumber) return value.toLongLong();
            bool ok = false;
            const qint64 number = type == QMetaType::QString ? value.toString().trimmed().toLongLong(&ok) : 0;
            return ok ? QVariant(number) : QVariant();
        }
        case SettingKind::Double: {
            if (isNumber) return value.toDouble();
            bool ok = false;
            const double number = type == QMetaType::QString ? value.toString().trimmed().toDouble(&ok) : 0;
            return ok ? QVariant(number) : QVariant();
        }
        case SettingKind::Text:
            return type == QMetaType::QString || isNumber ? QVariant(value.toString()) : QVariant();
        case SettingKind::Date:
            return type == QMetaType::QDateTime ? value : QVariant();
        case SettingKind::Dictionary:
            return type == QMetaType::QVariantMap ? value : QVariant();
    }
    return {};
}

}  // namespace mk
