/*
 * Holds the settings in memory as one map, loaded from the property list at construction. Reads
 * look the key up in the settings table, which gives the kind of its value and what to use while
 * it is absent. Writes pass through store(), which changes the map and marks it dirty, and
 * synchronize() then saves the whole map. setObject() does both at once, while setObjectDeferred()
 * leaves the saving to a later call. A file that cannot be read is moved aside first, and if that
 * fails nothing is saved.
 */
#include "core/SettingsStore.h"

#include <QFileInfo>
#include <memory>

#include "core/PlistFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace mk {

namespace {
std::unique_ptr<SettingsStore>& standardSlot() {
    static std::unique_ptr<SettingsStore> store;
    return store;
}
}  // namespace

// Created on first use. The reference is good only until resetStandard(), after which the next
// call loads the file afresh.
SettingsStore& SettingsStore::standard() {
    auto& slot = standardSlot();
    if (!slot) slot = std::make_unique<SettingsStore>(paths::settingsFile());
    return *slot;
}

void SettingsStore::resetStandard() { standardSlot().reset(); }

SettingsStore::SettingsStore(QString filePath) : path_(std::move(filePath)) { load(); }

void SettingsStore::load() {
    const plist::ReadResult result = plist::read(path_);
    // No file yet is not an error: the map stays empty and the table's values apply.
    if (result.status == plist::ReadStatus::Missing) return;
    if (result.status == plist::ReadStatus::Ok && result.value.typeId() == QMetaType::QVariantMap) {
        stored_ = result.value.toMap();
        return;
    }
    const QString why = result.status == plist::ReadStatus::Ok
                            ? QStringLiteral("its root is not a dictionary")
                            : result.error;
    // Never overwrite a file we could not read: keep it under another name,
    // or, if even that fails, stop writing settings for this process.
    const QString aside = plist::setAside(path_, why);
    // From here on synchronize() refuses to write, but changes still take effect in memory.
    if (aside.isEmpty()) writable_ = false;
    damagedNotice_ = aside.isEmpty()
                         ? QStringLiteral(
                               "Your settings file %1 could not be read (%2) and could not be moved aside. "
                               "Morrowkeep uses its default settings, the backup schedule included, and "
                               "saves no setting until the file is moved away.")
                               .arg(path_, why)
                         : QStringLiteral(
                               "Your settings file could not be read (%1). It was kept as %2, and Morrowkeep "
                               "uses its default settings: the backup schedule and your other preferences "
                               "are back to their defaults until you set them again in Preferences.")
                               .arg(why, aside);
}

// Gives the stored value as it is, without conversion or fallback, so an invalid result means that
// nothing is stored or that the table lacks the key.
QVariant SettingsStore::objectForKey(SettingName key) const {
    const SettingDefinition* definition = settingDefinition(key);
    return definition ? stored_.value(definition->key) : QVariant();
}

// A stored value that does not convert to the wanted kind is treated like an absent one, so a
// setting of the wrong type in the file yields the table's value.
QVariant SettingsStore::valueAs(SettingName key, SettingKind kind) const {
    const SettingDefinition* definition = settingDefinition(key);
    if (!definition) return {};
    const QVariant stored = convertSetting(stored_.value(definition->key), kind);
    return stored.isValid() ? stored : convertSetting(definition->absent, kind);
}

QVariant SettingsStore::value(SettingName key) const {
    const SettingDefinition* definition = settingDefinition(key);
    return definition ? valueAs(key, definition->kind) : QVariant();
}

// For a key without a table row, valueAs() returns an invalid QVariant, which this and the getters
// below turn into false, zero or an empty value.
bool SettingsStore::boolForKey(SettingKey<bool> key) const {
    return valueAs(key, SettingKind::Bool).toBool();
}
qint64 SettingsStore::integerForKey(SettingKey<qint64> key) const {
    return valueAs(key, SettingKind::Integer).toLongLong();
}
double SettingsStore::doubleForKey(SettingKey<double> key) const {
    return valueAs(key, SettingKind::Double).toDouble();
}
QString SettingsStore::stringForKey(SettingKey<QString> key) const {
    return valueAs(key, SettingKind::Text).toString();
}
QDateTime SettingsStore::dateForKey(SettingKey<QDateTime> key) const {
    return valueAs(key, SettingKind::Date).toDateTime();
}
QVariantMap SettingsStore::dictionaryForKey(SettingKey<QVariantMap> key) const {
    return valueAs(key, SettingKind::Dictionary).toMap();
}

void SettingsStore::setBool(SettingKey<bool> key, bool value) { setObject(key, value); }
void SettingsStore::setInteger(SettingKey<qint64> key, qint64 value) { setObject(key, value); }
void SettingsStore::setDouble(SettingKey<double> key, double value) { setObject(key, value); }
void SettingsStore::setString(SettingKey<QString> key, const QString& value) { setObject(key, value); }
void SettingsStore::setDate(SettingKey<QDateTime> key, const QDateTime& value) { setObject(key, value); }
void SettingsStore::setDictionary(SettingKey<QVariantMap> key, const QVariantMap& value) {
    setObject(key, value);
}

// Saves even when this value did not change, so that earlier deferred changes or a failed save get
// written too. The signal comes after the attempt and does not depend on its success.
void SettingsStore::setObject(SettingName key, const QVariant& value) {
    const bool changedValue = store(key, value);
    synchronize();
    if (changedValue) emit changed(key);
}

// The change is visible to readers at once but reaches the file only with the next synchronize()
// or setObject().
void SettingsStore::setObjectDeferred(SettingName key, const QVariant& value) {
    if (store(key, value)) emit changed(key);
}

// Returns whether the map changed. An invalid value means removal, and a key without a table row
// is ignored.
bool SettingsStore::store(SettingName key, const QVariant& value) {
    const SettingDefinition* definition = settingDefinition(key);
    if (!definition) return false;
    const QString& name = definition->key;
    QVariant kept = value;
    if (value.isValid()) {
        // The file keeps each setting in its table kind.
        kept = convertSetting(value, definition->kind);
        if (!kept.isValid()) {
            mkLog(QStringLiteral("Setting %1 was given a value of another kind; it is stored as given")
                      .arg(name));
            kept = value;
        }
    }
    // Only a change makes the file be written again: an unchanged value costs
    // no synced write, and leaves alone what another process saved meanwhile.
    const auto it = stored_.constFind(name);
    const bool had = it != stored_.cend();
    if (!kept.isValid()) {
        if (!had) return false;
        stored_.remove(name);
        dirty_ = true;
        return true;
    }
    // QVariant compares numbers by value, so an integer 1 equals a double 1.0. Comparing the types
    // as well lets a setting held in the wrong kind be replaced by the right one.
    if (had && *it == kept && it->typeId() == kept.typeId()) return false;
    stored_.insert(name, kept);
    dirty_ = true;
    return true;
}

void SettingsStore::removeObjectForKey(SettingName key) { setObject(key, QVariant()); }

// Returns true when nothing is pending, even if the store may not write. After a failure dirty_
// stays set, so the next call tries again.
bool SettingsStore::synchronize() {
    if (!dirty_) return true;
    if (!writable_) return false;
    // The atomic write puts its temporary file in the same folder, which therefore has to exist
    // first.
    if (!paths::ensureDir(QFileInfo(path_).absolutePath())) return false;
    QString error;
    if (!plist::writeAtomically(path_, stored_, &error)) {
        mkLog(QStringLiteral("Settings could not be saved to %1: %2").arg(path_, error));
        return false;
    }
    dirty_ = false;
    return true;
}

}  // namespace mk
