#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "core/SettingsTable.h"

namespace mk {

// The per-user settings: typed values in one XML property list, and the
// settings table's values for what is absent. Every write is flushed at once as an
// atomic write of the whole file. Main thread only.
class SettingsStore : public QObject {
    Q_OBJECT
  public:
    explicit SettingsStore(QString filePath);

    // The process-wide store at paths::settingsFile(), made on first use.
    static SettingsStore& standard();
    // Forgets the process-wide store so the next standard() reads the file
    // afresh (for tests that simulate a new launch).
    static void resetStandard();

    // A key's value (see convertSetting). An absent key, or a value that does
    // not convert, reads as the table's value for the key, and as the neutral
    // value of its type when the table gives none.
    bool boolForKey(SettingKey<bool> key) const;
    qint64 integerForKey(SettingKey<qint64> key) const;
    double doubleForKey(SettingKey<double> key) const;
    QString stringForKey(SettingKey<QString> key) const;              // null when there is no text
    QDateTime dateForKey(SettingKey<QDateTime> key) const;            // invalid when there is none
    QVariantMap dictionaryForKey(SettingKey<QVariantMap> key) const;  // empty when there is none
    // The value as the table's kind for the key, or the table's value while
    // absent; invalid when there is neither.
    QVariant value(SettingName key) const;
    // The value stored, as it is; invalid when there is none.
    QVariant objectForKey(SettingName key) const;

    void setBool(SettingKey<bool> key, bool value);
    void setInteger(SettingKey<qint64> key, qint64 value);
    void setDouble(SettingKey<double> key, double value);
    void setString(SettingKey<QString> key, const QString& value);
    void setDate(SettingKey<QDateTime> key, const QDateTime& value);
    void setDictionary(SettingKey<QVariantMap> key, const QVariantMap& value);
    // Stores the value (as the table's kind for the key, when it converts); an
    // invalid value removes the key. Emits changed() when the stored value changes.
    void setObject(SettingName key, const QVariant& value);
    void removeObjectForKey(SettingName key);

    // Stores a value without flushing; the next write or synchronize() saves it.
    void setObjectDeferred(SettingName key, const QVariant& value);

    // Writes the whole store; false when the file could not be written (the
    // values stay in memory and go out with the next successful flush).
    bool synchronize();

    QString filePath() const { return path_; }

    // When the file could not be read as settings at load: what the user is
    // told (the file kept under another name, the defaults in use); empty
    // when it was read, or there was none.
    QString damagedNotice() const { return damagedNotice_; }

  signals:
    // A write changed what is stored under `key` (after it was flushed, for
    // the writes that flush). Windows showing the value follow it from here.
    void changed(mk::SettingName key);

  private:
    void load();
    bool store(SettingName key, const QVariant& value);  // true when that changed the stored value
    QVariant valueAs(SettingName key, SettingKind kind) const;

    QString path_;
    QVariantMap stored_;
    bool dirty_ = false;
    bool writable_ = true;  // false when a damaged file could not be moved aside
    QString damagedNotice_;
};

}  // namespace mk
