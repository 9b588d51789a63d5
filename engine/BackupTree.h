#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

namespace mk::backup_tree {

// <backup folder>/Morrowkeep/<address>
QString accountRoot(const QString& backupFolder, const QString& address);

// The date a message is filed under: its header date, else the date the
// server received it, else the epoch, always in the user's time zone.
QDateTime filingDate(const QDateTime& headerDate, const QDateTime& internalDate);

// A filing date's calendar day in the user's time zone.
struct LocalDay {
    int year = 1970;
    int month = 1;
    int day = 1;
};

// The calendar day of filingDate(headerDate, internalDate), for a backup run
// that files thousands of messages: Qt reloads the time-zone rules for every
// conversion to local time, this asks the C library directly. Call
// prepareLocalDays() before each series, so a changed TZ is still seen.
void prepareLocalDays();
LocalDay filingDay(const QDateTime& headerDate, const QDateTime& internalDate);

// "<yyyy>/<MM>" under the account root, for the filing date.
QString messageDirectory(const QString& root, const QDateTime& filingDate);
QString messageDirectory(const QString& root, const LocalDay& day);

// "yyyyMMdd-<Message-ID>.eml". The Message-ID only ever forms part of one
// file name: characters a name cannot hold and a leading dot are replaced,
// the length is bounded, and whenever anything was changed a digest of the
// original Message-ID is added so two different IDs never share a name.
QString messageFileName(const QDateTime& filingDate, const QString& messageId);
QString messageFileName(const LocalDay& day, const QString& messageId);

// "yyyy" and "MM" of a local day.
QString yearText(const LocalDay& day);
QString monthText(const LocalDay& day);

// The names in a folder (empty when it does not exist yet).
QSet<QString> namesIn(const QString& directory);

// For a message without a Message-ID: a stable stand-in derived from its bytes.
QString contentDerivedId(const QByteArray& message);

// The Message-ID part as it appears in the file name (for tests and the index).
QString safeIdComponent(const QString& messageId);

}  // namespace mk::backup_tree
