#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "core/SettingsTable.h"

namespace mk {

// The per-user settings: typed values in one XML property list, with a
// volatile layer of registered defaults under them and the settings table's
// values for what is absent under both. Every write is flushed at once as an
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

    // A key's value as the kind asked for (see convertSetting). An absent key,
    // or a value that does not convert, reads as the table's value for the key,
    // and a key outside the table as the neutral value of the kind.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;          // null when there is no text
    QDateTime dateForKey(const QString& key) const;          // invalid when there is none
    QVariantMap dictionaryForKey(const QString& key) const;  // empty when there is none
    // The value of the kind the table gives the key (a key outside the table:
    // as stored); invalid when there is none.
    QVariant value(const QString& key) const;
    // The value stored or registered, as it is; invalid when there is neither.
    QVariant objectForKey(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setDate(const QString& key, const QDateTime& value);
    // Stores the value (as the table's kind for the key, when it converts); an
    // invalid value removes the key. Emits changed() when the stored value changes.
    void setObject(const QString& key, const QVariant& value);
    void removeObjectForKey(const QString& key);

    // Stores a value without flushing; the next write or synchronize() saves it.
    void setObjectDeferred(const QString& key, const QVariant& value);

    void registerDefaults(const QVariantMap& defaults);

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
    // the writes that flush).
    void changed(const QString& key);

  private:
    void load();
    bool store(const QString& key, const QVariant& value);  // true when that changed the stored value
    QVariant valueAs(const QString& key, SettingKind kind) const;

    QString path_;
    QVariantMap stored_;
    QVariantMap defaults_;
    bool dirty_ = false;
    bool writable_ = true;  // false when a damaged file could not be moved aside
    QString damagedNotice_;
};

}  // namespace mk
