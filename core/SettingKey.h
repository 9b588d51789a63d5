#pragma once
#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <cstring>

namespace mk {

// A settings key as stored in Morrowkeep.plist. Only mk::keys (core/Names.h)
// makes them, so a misspelt key does not compile; every one has its row in
// the settings table (core/SettingsTable.cpp).
struct SettingName {
    const char* text;

    QString toString() const { return QString::fromLatin1(text); }
    friend bool operator==(SettingName a, SettingName b) { return std::strcmp(a.text, b.text) == 0; }
};

// A key and the type of its value: bool, qint64, double, QString, QDateTime
// or QVariantMap. The store's typed reads and writes take only the matching
// kind of key.
template <typename T>
struct SettingKey : SettingName {};

}  // namespace mk
