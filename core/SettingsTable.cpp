/*
 * Ties each settings key to a kind and an optional default, and converts loosely typed values to a
 * given kind. The kind comes from the key's C++ type at compile time, through row() and kindOf().
 * The table is built on the first settingsTable() call and does not change afterwards, so the
 * pointers settingDefinition() hands out stay valid. convertSetting() does not consult the table:
 * its caller passes the kind, and an invalid QVariant reports a failed conversion.
 */
#include "core/SettingsTable.h"

#include <QDateTime>
#include <QVariantMap>
#include <algorithm>
#include <optional>
#include <type_traits>

#include "core/Names.h"

namespace mk {

namespace {

template <typename T>
constexpr SettingKind kindOf() {
    if constexpr (std::is_same_v<T, bool>)
        return SettingKind::Bool;
    else if constexpr (std::is_same_v<T, qint64>)
        return SettingKind::Integer;
    else if constexpr (std::is_same_v<T, double>)
        return SettingKind::Double;
    else if constexpr (std::is_same_v<T, QString>)
        return SettingKind::Text;
    else if constexpr (std::is_same_v<T, QDateTime>)
        return SettingKind::Date;
    else {
        // The condition depends on T, so it stops the build only when a key of some other type,
        // such as int, reaches this branch.
        static_assert(std::is_same_v<T, QVariantMap>, "a setting holds one of the six kinds");
        return SettingKind::Dictionary;
    }
}

// A row whose kind is the key's own, so the two cannot disagree.
template <typename T>
SettingDefinition row(SettingKey<T> key, std::optional<std::type_identity_t<T>> absent = std::nullopt) {
    // T is deduced from the key alone, so a plain 0 becomes a qint64 for an integer key. The test
    // is whether a default was given, not its value: false and 0 still make valid QVariants,
    // distinct from no default.
    return {key.toString(), kindOf<T>(), absent ? QVariant::fromValue(*absent) : QVariant()};
}

}  // namespace

const QList<SettingDefinition>& settingsTable() {
    // Each key with what it reads as while nothing is stored (nothing when not given).
    static const QList<SettingDefinition> table{
        row(keys::AlreadyRun, false),
        // Notifications are off until the first-run notice or the user turns them on.
        row(keys::NotificationEnabled, 0),
        row(keys::LoggingMode, false),
        row(keys::DebbugModeState, 0),
        row(keys::LaunchAtStart, 0),
        // What app_settings::imapHost() answers unless MORROWKEEP_IMAP_HOST is set.
        row(keys::HostName, QStringLiteral("imap.gmail.com")),
        row(keys::hostInfoDictionary),
        row(keys::LastBackUpTime),
        row(keys::BackUpStatus, 0),
        row(keys::BackUpFilePath),
        row(keys::ScheduleOn, false),
        row(keys::ScheduleStartDate),
        row(keys::ScheduleEndDate),
        row(keys::ScheduleTime),
        row(keys::ScheduleType),
        row(keys::ScheduleHourly, false),
        row(keys::ScheduleLastRun),
        row(keys::SelectedAccountForSnapshot, 0),
        row(keys::RestoreRunning, false),
        row(keys::RestoringMessageCount, 0),
        row(keys::Interrupted, false),
        row(keys::InterruptedRestore),
        row(keys::RunningRestore),
        row(keys::FullListingDays, 7),
        // Google's endpoints unless the user (or a test) points them elsewhere.
        row(keys::OAuthClientID),
        row(keys::OAuthClientSecret),
        row(keys::OAuthAuthorizationURL, QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
        row(keys::OAuthTokenURL, QStringLiteral("https://oauth2.googleapis.com/token")),
        row(keys::OAuthRevocationURL, QStringLiteral("https://oauth2.googleapis.com/revoke")),
    };
    return table;
}

const SettingDefinition* settingDefinition(SettingName key) {
    const QList<SettingDefinition>& table = settingsTable();
    const QLatin1StringView name(key.text);
    const auto it = std::find_if(table.cbegin(), table.cend(),
                                 [name](const SettingDefinition& d) { return d.key == name; });
    Q_ASSERT_X(it != table.cend(), "settingDefinition", key.text);
    return it == table.cend() ? nullptr : &*it;
}

QVariant convertSetting(const QVariant& value, SettingKind kind) {
    const int type = value.typeId();
    // Other numeric types, such as unsigned int or float, do not count as numbers here and convert
    // to nothing.
    const bool isNumber = type == QMetaType::Int || type == QMetaType::LongLong ||
                          type == QMetaType::Double || type == QMetaType::Bool;
    switch (kind) {
        case SettingKind::Bool: {
            // Compared as a double, so a fraction such as 0.5 reads as true instead of being cut
            // to 0 first.
            if (isNumber) return value.toDouble() != 0;
            if (type != QMetaType::QString) return {};
            const QString text = value.toString().trimmed().toLower();
            if (text == QLatin1String("yes") || text == QLatin1String("true")) return true;
            if (text == QLatin1String("no") || text == QLatin1String("false")) return false;
            bool ok = false;
            const double number = text.toDouble(&ok);
            // "2" gives true and "0.0" gives false, while "maybe" gives an invalid value, which a
            // caller can tell from a stored false.
            return ok ? QVariant(number != 0) : QVariant();
        }
        case SettingKind::Integer: {
            // The cast drops the fraction, so 2.9 gives 2; QVariant's own toLongLong() would round
            // it to 3. The text "2.9" is not cut this way: it fails to parse below and gives
            // nothing.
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
            // ok stays false for a value that is neither number nor text, so the placeholder 0 is
            // not returned as a result.
            return ok ? QVariant(number) : QVariant();
        }
        case SettingKind::Text:
            // A boolean becomes "true" or "false", which the Bool case reads back.
            return type == QMetaType::QString || isNumber ? QVariant(value.toString()) : QVariant();
        case SettingKind::Date:
            // Dates are not parsed from text; only a real QDateTime passes.
            return type == QMetaType::QDateTime ? value : QVariant();
        case SettingKind::Dictionary:
            return type == QMetaType::QVariantMap ? value : QVariant();
    }
    return {};
}

}  // namespace mk
