#pragma once
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace mk {

// The per-user settings: typed values in one XML property list, with a
// volatile layer of registered defaults under them. Every write is flushed at
// once as an atomic write of the whole file. Main thread only.
class SettingsStore {
public:
    explicit SettingsStore(QString filePath);

    // The process-wide store at paths::settingsFile(), made on first use.
    static SettingsStore& standard();
    // Forgets the process-wide store so the next standard() reads the file
    // afresh (for tests that simulate a new launch).
    static void resetStandard();

    // Absent keys read as the neutral value of the kind asked for.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;        // null when absent or not text
    QDateTime dateForKey(const QString& key) const;         // invalid when absent
    QVariantMap dictionaryForKey(const QString& key) const; // empty when absent
    QVariant objectForKey(const QString& key) const;        // invalid when absent

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setDate(const QString& key, const QDateTime& value);
    void setObject(const QString& key, const QVariant& value);
    void removeObjectForKey(const QString& key);

    // Stores a value without flushing; the next write or synchronize() saves it.
    void setObjectDeferred(const QString& key, const QVariant& value);

    void registerDefaults(const QVariantMap& defaults);

    // Writes the whole store; false when the file could not be written (the
    // values stay in memory and go out with the next successful flush).
    bool synchronize();

    QString filePath() const { return path_; }

private:
    void load();

    QString path_;
    QVariantMap stored_;
    QVariantMap defaults_;
    bool dirty_ = false;
    bool writable_ = true;  // false when a damaged file could not be moved aside
};

}  // namespace mk
