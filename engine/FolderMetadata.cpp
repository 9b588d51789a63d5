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
const QString kMessages = QStringLiteral("messages");
const QString kFlags = QStringLiteral("flags");
const QString kKeywords = QStringLiteral("keywords");
const QString kInternalDate = QStringLiteral("internalDate");

bool hasControl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control) return true;
    return false;
}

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
    return name.size() > 4 && name.endsWith(QLatin1String(".eml")) && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name.toUtf8().size() <= 255;
}

QByteArray toJson(const FolderMetadata& metadata) {
    QJsonObject messages;
    for (auto it = metadata.files.constBegin(); it != metadata.files.constEnd(); ++it) {
        QJsonObject facts;
        facts.insert(kFlags, QJsonArray::fromStringList(mail::imapFromFlags(it->flags)));
        if (!it->keywords.isEmpty()) facts.insert(kKeywords, QJsonArray::fromStringList(it->keywords));
        if (it->internalDate.isValid()) facts.insert(kInternalDate, it->internalDate.toString(Qt::ISODate));
        messages.insert(it.key(), facts);
    }
    QJsonObject root;
    root.insert(kFormat, kFormatName);
    root.insert(kVersionKey, kVersion);
    root.insert(kFolder, metadata.folder);
    root.insert(kDelimiter, QString(metadata.delimiter));
    root.insert(kMessages, messages);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<FolderMetadata> fromJson(const QByteArray& bytes, QString* why, QStringList* dropped) {
    if (bytes.size() > kMaxBytes)
        return damaged(why, QStringLiteral("it is larger than %1 bytes").arg(kMaxBytes));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return damaged(why, QStringLiteral("it is not JSON (%1)").arg(error.errorString()));
    if (!document.isObject()) return damaged(why, QStringLiteral("it holds no JSON object"));
    const QJsonObject root = document.object();
    if (root.value(kFormat).toString() != kFormatName)
        return damaged(why, QStringLiteral("it does not say it describes a snapshot folder"));
    if (!root.value(kVersionKey).isDouble() || root.value(kVersionKey).toInt() != kVersion)
        return damaged(why, QStringLiteral("it is of another version"));
    FolderMetadata metadata;
    const QJsonValue folder = root.value(kFolder);
    if (!folder.isString()) return damaged(why, QStringLiteral("it names no folder"));
    metadata.folder = folder.toString();
    if (metadata.folder.isEmpty() || metadata.folder.size() > kMaxFolderLength || hasControl(metadata.folder))
        return damaged(why, QStringLiteral("its folder name is empty, too long or holds control characters"));
    const QJsonValue delimiter = root.value(kDelimiter);
    if (!delimiter.isUndefined()) {
        const QString text = delimiter.isString() ? delimiter.toString() : QString();
        if (text.size() != 1 || hasControl(text))
            return damaged(why, QStringLiteral("its folder delimiter is not one character"));
        metadata.delimiter = text.at(0);
    }
    const QJsonValue messages = root.value(kMessages);
    if (!messages.isObject()) return damaged(why, QStringLiteral("it lists no messages"));
    const QJsonObject files = messages.toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!isMessageFileName(it.key()))
            return damaged(why, QStringLiteral("it names something other than a message file of its folder"));
        if (!it.value().isObject()) return damaged(why, QStringLiteral("a message's entry is not an object"));
        const QJsonObject entry = it.value().toObject();
        const std::optional<QStringList> flags = strings(entry.value(kFlags));
        const std::optional<QStringList> keywords = strings(entry.value(kKeywords));
        if (!flags || !keywords)
            return damaged(why, QStringLiteral("a message's flags are not a list of names"));
        FolderFileFacts facts;
        facts.flags = mail::flagsFromImap(*flags);
        facts.keywords = mail::keptKeywords(*keywords, dropped);
        const QJsonValue date = entry.value(kInternalDate);
        if (!date.isUndefined()) {
            facts.internalDate =
                date.isString() ? QDateTime::fromString(date.toString(), Qt::ISODate) : QDateTime();
            if (!facts.internalDate.isValid())
                return damaged(why, QStringLiteral("a message's arrival time is not a date"));
        }
        metadata.files.insert(it.key(), facts);
    }
    return metadata;
}

std::optional<FolderMetadata> read(const QString& directory, QString* why) {
    if (why) why->clear();
    const QString path = directory + QLatin1Char('/') + kFileName;
    QString unopened;
    const int fd = private_files::openExistingForReading(path, &unopened);
    if (fd < 0) {
        if (errno != ENOENT) return damaged(why, QStringLiteral("%1 cannot be read: %2").arg(path, unopened));
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return damaged(why, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    }
    // Bounded before anything is read: a huge file costs nothing.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxBytes)
        return damaged(why, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxBytes));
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

bool update(const QString& directory, const FolderMetadata& metadata, QString* error) {
    FolderMetadata merged = metadata;
    QString why;
    // What the file said of messages not listed this time stays true while their files are there.
    if (const std::optional<FolderMetadata> old = read(directory, &why);
        old && old->folder == metadata.folder) {
        const QSet<QString> present = backup_tree::namesIn(directory);
        for (auto it = old->files.constBegin(); it != old->files.constEnd(); ++it)
            if (!merged.files.contains(it.key()) && present.contains(it.key()))
                merged.files.insert(it.key(), *it);
    }
    return replaceFileAtomically(directory + QLatin1Char('/') + kFileName, toJson(merged), error);
}

}  // namespace mk::folder_metadata
