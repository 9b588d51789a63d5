#pragma once
#include <QList>
#include <QString>
#include <QVariant>

#include "core/SettingKey.h"

namespace mk {

enum class SettingKind { Bool, Integer, Double, Text, Date, Dictionary };

// One setting: its key as stored in Morrowkeep.plist (mk::keys), the kind of
// value it holds, and what it reads as while nothing is stored (an invalid
// QVariant: nothing, e.g. no last backup yet).
struct SettingDefinition {
    QString key;
    SettingKind kind;
    QVariant absent;
};

// Every setting Morrowkeep keeps, in one table (after KeePassXC's Config).
const QList<SettingDefinition>& settingsTable();

// The table's row for `key`. Every mk::keys key has one: a key without a row
// stops a debug build here, and reads as nothing in a release build.
const SettingDefinition* settingDefinition(SettingName key);

// `value` as the kind asked for: numbers and "yes"/"true"/"no"/"false" texts
// read as booleans, numeric texts as numbers, numbers and booleans as texts.
// Invalid when it does not convert (a dictionary read as a number, ...).
QVariant convertSetting(const QVariant& value, SettingKind kind);

}  // namespace mk
