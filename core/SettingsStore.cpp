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

SettingsStore& SettingsStore::standard() {
    auto& slot = standardSlot();
    if (!slot) slot = std::make_unique<SettingsStore>(paths::settingsFile());
    return *slot;
}

void SettingsStore::resetStandard() { standardSlot().reset(); }

SettingsStore::SettingsStore(QString filePath) : path_(std::move(filePath)) { load(); }

void SettingsStore::load() {
    const plist::ReadResult result = plist::read(path_);
    if (result.status == plist::ReadStatus::Missing) return;
    if (result.status == plist::ReadStatus::Ok && result.value.typeId() == QMetaType::QVariantMap) {
        stored_ = result.value.toMap();
        return;
    }
    const QString why = result.status == plist::ReadStatus::Ok ? QStringLiteral("its root is not a dictionary")
                                                               : result.error;
    // Never overwrite a file we could not read: keep it under another name,
    // or, if even that fails, stop writing settings for this process.
    if (plist::setAside(path_, why).isEmpty()) writable_ = false;
}

QVariant SettingsStore::objectForKey(const QString& key) const {
    auto it = stored_.constFind(key);
    if (it != stored_.cend()) return *it;
    return defaults_.value(key);
}

bool SettingsStore::boolForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().toLower();
        return s == "yes" || s == "true" || s.toLongLong() != 0;
    }
    return v.isValid() && v.toBool();
}

qint64 SettingsStore::integerForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::Double) return qint64(v.toDouble());
    return v.isValid() ? v.toLongLong() : 0;
}

double SettingsStore::doubleForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    return v.isValid() ? v.toDouble() : 0.0;
}

QString SettingsStore::stringForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
        case QMetaType::QString: return v.toString();
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Double:
        case QMetaType::Bool: return v.toString();
        default: return {};
    }
}

QDateTime SettingsStore::dateForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QVariantMap SettingsStore::dictionaryForKey(const QString& key) const {
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

void SettingsStore::setBool(const QString& key, bool value) { setObject(key, value); }
void SettingsStore::setInteger(const QString& key, qint64 value) { setObject(key, value); }
void SettingsStore::setDouble(const QString& key, double value) { setObject(key, value); }
void SettingsStore::setString(const QString& key, const QString& value) { setObject(key, value); }
void SettingsStore::setDate(const QString& key, const QDateTime& value) { setObject(key, value); }

void SettingsStore::setObject(const QString& key, const QVariant& value) {
    setObjectDeferred(key, value);
    synchronize();
}

void SettingsStore::setObjectDeferred(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        stored_.remove(key);
    } else {
        stored_.insert(key, value);
    }
    dirty_ = true;
}

void SettingsStore::removeObjectForKey(const QString& key) { setObject(key, QVariant()); }

void SettingsStore::registerDefaults(const QVariantMap& defaults) {
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) defaults_.insert(it.key(), it.value());
}

bool SettingsStore::synchronize() {
    if (!dirty_) return true;
    if (!writable_) return false;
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
