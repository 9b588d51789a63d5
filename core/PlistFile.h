#pragma once
#include <QString>
#include <QVariant>

namespace mk::plist {

// Property-list values map onto QVariant: bool, qint64, double, QString,
// QDateTime, QByteArray (data), QVariantList (array), QVariantMap (dict).

enum class ReadStatus { Ok, Missing, Unreadable };

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    QVariant value;
    QString error;  // why an existing file could not be used
};

// Reads an XML (or binary) property list. A file that exists but does not
// parse is Unreadable; callers then check the shape they expect themselves,
// since the parser accepts some damaged input.
ReadResult read(const QString& path);

// Reads like read(), and also checks the value's shape: a file that parses
// but has another shape is Unreadable, its error naming what was expected.
ReadResult readShaped(const QString& path, bool (*hasShape)(const QVariant&), const QString& expected);

// Shapes of the stored lists.
bool isListOfDictionaries(const QVariant& value);
bool isDictionaryOfDictionaryLists(const QVariant& value);

QVariant fromXml(const QByteArray& xml, bool* ok = nullptr);
QByteArray toXml(const QVariant& value);

// Writes the whole value as XML atomically: a private (0600) temporary file in
// the same folder, synced to disk, renamed over the old one. The folder must exist.
bool writeAtomically(const QString& path, const QVariant& value, QString* error = nullptr);

// Moves a damaged file aside (name + ".damaged-<time stamp>") so that it is
// kept for the user and never overwritten; logs one line. Returns the new name.
QString setAside(const QString& path, const QString& why);

}  // namespace mk::plist
