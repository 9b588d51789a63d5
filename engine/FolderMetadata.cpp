/*
 * Turns the facts kept about one folder's messages into JSON Lines text and back, and keeps that
 * text in a file of the folder's directory. The keys below are shared by toJson and fromJson, so
 * changing one changes the stored format on both sides. Reading goes from a bounded read of the
 * file through fromJson, which takes a file whole or refuses it with a reason. An update reads the
 * old file first, merges it into the new facts and then replaces it in one step.
 */
#include "engine/FolderMetadata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>

#include "engine/BackupTree.h"
#include "mail/ImapTypes.h"
#include "platform/AtomicFile.h"
#include "platform/PrivateFiles.h"

namespace mk::folder_metadata {

namespace {

const QString kFormat = QStringLiteral("format");
const QString kFormatName = QStringLiteral("Morrowkeep snapshot folder");
const QString kVersionKey = QStringLiteral("version");
const QString kFolder = QStringLiteral("folder");
const QString kDelimiter = QStringLiteral("delimiter");
const QString kFile = QStringLiteral("file");
// A message's line is short; a longer one is not read.
constexpr qsizetype kMaxLineBytes = 64 * 1024;
const QString kFlags = QStringLiteral("flags");
const QString kKeywords = QStringLiteral("keywords");
const QString kInternalDate = QStringLiteral("internalDate");

// The category test adds U+0080 to U+009F, control characters that the two comparisons miss.
bool hasControl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control) return true;
    return false;
}

// A missing key is an empty list, not a fault, because toJson leaves "keywords" out when there are
// none. One item that is not a string refuses the whole list.
std::optional<QStringList> strings(const QJsonValue& value) {
    if (value.isUndefined()) return QStringList();
    if (!value.isArray()) return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString()) return std::nullopt;
        list << item.toString();
    }
    return list;
}

std::optional<FolderMetadata> damaged(QString* why, const QString& what) {
    if (why) *why = what;
    return std::nullopt;
}

}  // namespace

bool isMessageFileName(const QString& name) {
    // The limit counts UTF-8 bytes, as file systems commonly do, not characters: 130 times "é"
    // plus ".eml" is 134 characters but 264 bytes, and is refused.
    return name.size() > 4 && name.endsWith(QLatin1String(".eml")) && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name.toUtf8().size() <= 255;
}

namespace {

// JSON text of a string: quotes, backslashes and control characters escaped.
void appendString(QByteArray& out, const QString& text) {
    out += '"';
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so none is mistaken for a quote
    // or backslash. The uchar cast matters where char is signed: such bytes would be negative
    // there and be escaped as control characters.
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uchar(c) < 0x20) {
            out += "\\u00";
            out += QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendStrings(QByteArray& out, const QStringList& list) {
    out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        appendString(out, list.at(i));
    }
    out += ']';
}

}  // namespace

// JSON Lines: a header line, then one line per message in name order. Each
// line is a small document of its own, so a folder of a million messages is
// written in one pass and read a line at a time, never as one huge document.
QByteArray toJson(const FolderMetadata& metadata) {
    QByteArray out;
    out += "{\"" + kFormat.toLatin1() + "\": ";
    appendString(out, kFormatName);
    out += ", \"" + kVersionKey.toLatin1() + "\": " + QByteArray::number(kVersion) + ", \"" +
           kFolder.toLatin1() + "\": ";
    appendString(out, metadata.folder);
    out += ", \"" + kDelimiter.toLatin1() + "\": ";
    appendString(out, QString(metadata.delimiter));
    out += "}\n";
    QStringList names = metadata.files.keys();
    // QHash has no stable order; sorting gives the same metadata the same order of lines each
    // time.
    names.sort();
    for (const QString& name : std::as_const(names)) {
        const FolderFileFacts& facts = metadata.files[name];
        out += "{\"" + kFile.toLatin1() + "\": ";
        appendString(out, name);
        out += ", \"" + kFlags.toLatin1() + "\": ";
        appendStrings(out, mail::imapFromFlags(facts.flags));
        if (!facts.keywords.isEmpty()) {
            out += ", \"" + kKeywords.toLatin1() + "\": ";
            appendStrings(out, facts.keywords);
        }
        // An unknown date is left out rather than written empty, since fromJson refuses a date
        // that is present but does not parse.
        if (facts.internalDate.isValid()) {
            out += ", \"" + kInternalDate.toLatin1() + "\": ";
            appendString(out, facts.internalDate.toString(Qt::ISODate));
        }
        out += "}\n";
    }
    return out;
}

namespace {

std::optional<QJsonObject> objectOf(QByteArrayView line) {
    // Checked before the copy and the parse, so an overlong line costs neither.
    if (line.size() > kMaxLineBytes) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

}  // namespace

// The first bad line refuses everything, so a caller never gets part of a folder. Only invalid
// keywords are dropped without refusing the file. Keys not looked up here are ignored.
std::optional<FolderMetadata> fromJson(const QByteArray& bytes, QString* why, QStringList* dropped) {
    if (bytes.size() > kMaxBytes)
        return damaged(why, QStringLiteral("it is larger than %1 bytes").arg(kMaxBytes));
    // Line views into the bytes: a large file is never copied whole again.
    QList<QByteArrayView> lines;
    // A final newline adds no empty line: "a\nb\n" gives the views 0 to 1 and 2 to 3, then start
    // is 4, the size, and the loop ends. The views stay valid only as long as `bytes` does.
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        lines.append(QByteArrayView(bytes).sliced(start, end - start));
        start = end + 1;
    }
    // Empty input has no lines, and first() must not be called on an empty list; it is refused
    // like a bad header.
    const std::optional<QJsonObject> header = lines.isEmpty() ? std::nullopt : objectOf(lines.first());
    if (!header) return damaged(why, QStringLiteral("its first line is not a JSON object"));
    const QJsonObject& root = *header;
    if (root.value(kFormat).toString() != kFormatName)
        return damaged(why, QStringLiteral("it does not say it describes a snapshot folder"));
    // toInt() gives 0 for a number that is not whole, so 1.5 is refused too, as are older
    // versions.
    if (!root.value(kVersionKey).isDouble() || root.value(kVersionKey).toInt() != kVersion)
        return damaged(why, QStringLiteral("it is of another version"));
    FolderMetadata metadata;
    const QJsonValue folder = root.value(kFolder);
    if (!folder.isString()) return damaged(why, QStringLiteral("it names no folder"));
    metadata.folder = folder.toString();
    if (metadata.folder.isEmpty() || metadata.folder.size() > kMaxFolderLength || hasControl(metadata.folder))
        return damaged(why, QStringLiteral("its folder name is empty, too long or holds control characters"));
    const QJsonValue delimiter = root.value(kDelimiter);
    // Without the key the default '/' stands. A value of another type becomes an empty text, which
    // the length test refuses.
    if (!delimiter.isUndefined()) {
        const QString text = delimiter.isString() ? delimiter.toString() : QString();
        if (text.size() != 1 || hasControl(text))
            return damaged(why, QStringLiteral("its folder delimiter is not one character"));
        metadata.delimiter = text.at(0);
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).trimmed().isEmpty()) continue;
        const std::optional<QJsonObject> entry = objectOf(lines.at(i));
        if (!entry) return damaged(why, QStringLiteral("line %1 is not a JSON object").arg(i + 1));
        const QJsonValue name = entry->value(kFile);
        if (!name.isString() || !isMessageFileName(name.toString()))
            return damaged(
                why,
                QStringLiteral("line %1 names something other than a message file of its folder").arg(i + 1));
        const std::optional<QStringList> flags = strings(entry->value(kFlags));
        const std::optional<QStringList> keywords = strings(entry->value(kKeywords));
        if (!flags || !keywords)
            return damaged(why, QStringLiteral("the flags on line %1 are not a list of names").arg(i + 1));
        FolderFileFacts facts;
        facts.flags = mail::flagsFromImap(*flags);
        facts.keywords = mail::keptKeywords(*keywords, dropped);
        const QJsonValue date = entry->value(kInternalDate);
        if (!date.isUndefined()) {
            // A value that is no string becomes an invalid date, so one test below refuses both
            // cases.
            facts.internalDate =
                date.isString() ? QDateTime::fromString(date.toString(), Qt::ISODate) : QDateTime();
            if (!facts.internalDate.isValid())
                return damaged(why, QStringLiteral("the arrival time on line %1 is not a date").arg(i + 1));
        }
        // When two lines name the same file, the later one replaces the earlier.
        metadata.files.insert(name.toString(), facts);
    }
    return metadata;
}

// Test the result, not `why`: a successful read also sets `why` when keywords were left out.
std::optional<FolderMetadata> read(const QString& directory, QString* why) {
    if (why) why->clear();
    const QString path = directory + QLatin1Char('/') + kFileName;
    QString unopened;
    const int fd = private_files::openExistingForReading(path, &unopened);
    if (fd < 0) {
        // errno is still that of the open here; a call put in between could change it and turn a
        // missing file into an error.
        if (errno != ENOENT) return damaged(why, QStringLiteral("%1 cannot be read: %2").arg(path, unopened));
        return std::nullopt;
    }
    QFile file;
    // Once open succeeds, the QFile owns the descriptor and closes it on every return below. Until
    // then it must be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return damaged(why, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    }
    // Bounded before anything is read: a huge file costs nothing.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxBytes)
        return damaged(why, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxBytes));
    // One byte over the limit is asked for, so a file that grew after the size check is refused by
    // fromJson for its size, not parsed cut short.
    const QByteArray bytes = file.read(kMaxBytes + 1);
    QString what;
    QStringList dropped;
    std::optional<FolderMetadata> metadata = fromJson(bytes, &what, &dropped);
    if (!metadata) return damaged(why, QStringLiteral("%1 is damaged: %2").arg(path, what));
    if (!dropped.isEmpty() && why)
        *why = QStringLiteral("%1: %2 keyword(s) that are no valid IMAP keyword were left out")
                   .arg(path)
                   .arg(dropped.size());
    return metadata;
}

// Entries are taken whole: for a file in both, the new facts win and no field of the old ones is
// mixed in. Old facts count only if they describe the same server folder. With no readable old
// file, `metadata` is written alone.
bool update(const QString& directory, const FolderMetadata& metadata, QString* error) {
    FolderMetadata merged = metadata;
    QString why;
    // What the file said of messages not listed this time stays true while their files are there.
    if (const std::optional<FolderMetadata> old = read(directory, &why);
        old && old->folder == metadata.folder) {
        // Entries of files that have left the directory are dropped here, so the file does not
        // grow with names that no longer exist.
        const QSet<QString> present = backup_tree::namesIn(directory);
        for (auto it = old->files.constBegin(); it != old->files.constEnd(); ++it)
            if (!merged.files.contains(it.key()) && present.contains(it.key()))
                merged.files.insert(it.key(), *it);
    }
    return replaceFileAtomically(directory + QLatin1Char('/') + kFileName, toJson(merged), error);
}

}  // namespace mk::folder_metadata
