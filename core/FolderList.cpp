#include "core/FolderList.h"

#include <QDir>
#include <QFileInfo>

#include "core/EventBus.h"
#include "core/Names.h"
#include "core/PlistFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace mk {

QString settingsDirectory() { return paths::applicationSupportDir() + QStringLiteral("/Settings"); }

namespace folder_list {

namespace {

QString titleOf(const FolderEntry& entry) { return entry.value(kTitle).toString(); }
QString parentOf(const FolderEntry& entry) { return entry.value(kParent).toString(); }

enum class FileState { Missing, Ok, Damaged };

struct Inspected {
    FileState state = FileState::Missing;
    FolderMap map;
};

// Reads the file and checks its shape; the parser accepts some damaged input,
// so a parsed file is not yet a good one.
Inspected inspect(bool report = true) {
    const plist::ReadResult read = plist::readShaped(filePath(), plist::isDictionaryOfDictionaryLists,
                                                     QStringLiteral("a dictionary of folder lists"));
    if (read.status == plist::ReadStatus::Missing) return {};
    if (read.status == plist::ReadStatus::Ok) return {FileState::Ok, read.value.toMap()};
    if (report)
        mkLog(QStringLiteral("The folder list %1 cannot be used (%2); it is left as it is and read as absent")
                  .arg(filePath(), read.error));
    return {FileState::Damaged, {}};
}

QList<FolderEntry> entriesOf(const QVariant& list) {
    QList<FolderEntry> entries;
    for (const QVariant& entry : list.toList()) entries << entry.toMap();
    return entries;
}

QVariantList toVariantList(const QList<FolderEntry>& entries) {
    QVariantList list;
    for (const FolderEntry& entry : entries) list << entry;
    return list;
}

// The loader shared by every controller; the utility view alone honours
// isForWriting (it is filling arrFolderDict itself at that moment).
void load(FolderListState& state, const QString& address, bool honourWritingFlag) {
    QDir().mkdir(settingsDirectory());  // fails whenever it exists: ignored
    if (QFileInfo(settingsDirectory()).isDir()) {
        const Inspected file = inspect();
        if (file.state == FileState::Ok) {
            state.folderDict = file.map;
            if (state.folderDict.contains(address) && !(honourWritingFlag && state.isForWriting))
                state.arrFolderDict = entriesOf(state.folderDict.value(address));
        }
    }
    state.arrMainFolder.clear();
    for (const FolderEntry& entry : std::as_const(state.arrFolderDict))
        if (parentOf(entry).isEmpty()) state.arrMainFolder << titleOf(entry);
}

}  // namespace

QString filePath() { return settingsDirectory() + QStringLiteral("/folderlist.plist"); }

void appendFolderEntries(QList<FolderEntry>& list, const QList<QStringList>& components) {
    for (const QStringList& path : components) {
        for (qsizetype j = 0; j < path.size(); ++j) {
            const QString& title = path.at(j);
            const QString parent = j > 0 ? path.at(j - 1) : QString();
            bool same = false, titleKnown = false;
            for (const FolderEntry& entry : std::as_const(list)) {
                if (titleOf(entry) != title) continue;
                titleKnown = true;
                if (parentOf(entry) == parent) same = true;
            }
            if (same) continue;
            // A folder is known only by its title and its parent's title, so a
            // second folder of the same name goes to the top level.
            list << FolderEntry{{kTitle, title}, {kParent, titleKnown ? QString() : parent}};
        }
    }
}

QList<FolderEntry> buildFolderEntries(const QList<QStringList>& components) {
    QList<FolderEntry> list;
    appendFolderEntries(list, components);
    return list;
}

bool storeFolderList(FolderListState& state, const QString& address) {
    paths::ensureDir(settingsDirectory());
    // An account's list, once stored, stays as it was first stored.
    load(state, address, false);
    state.folderDict.insert(address, toVariantList(state.arrFolderDict));
    const bool written = writeFolderToPlist(state.folderDict);
    // Every build starts from empty working copies.
    state.arrFolderDict.clear();
    state.folderDict.clear();
    EventBus::defaultCenter().post(events::ReloadAfterDelete);
    return written;
}

bool storeFetchedFolders(FolderListState& state, const QString& address,
                         const QList<QStringList>& components) {
    state.arrFolderDict.clear();
    appendFolderEntries(state.arrFolderDict, components);
    return storeFolderList(state, address);
}

void getFolderList(FolderListState& state, const QString& address) { load(state, address, true); }

std::optional<FolderMap> readFolderMap() {
    const Inspected file = inspect();
    if (file.state != FileState::Ok) return std::nullopt;
    return file.map;
}

bool writeFolderToPlist(const FolderMap& map) {
    paths::ensureDir(settingsDirectory());
    if (inspect(false).state == FileState::Damaged) {
        mkLog(QStringLiteral(
                  "The folder list was not saved: %1 exists but cannot be read, and is kept as it is")
                  .arg(filePath()));
        return false;
    }
    QString error;
    if (!plist::writeAtomically(filePath(), map, &error)) {
        mkLog(QStringLiteral("The folder list could not be saved to %1: %2").arg(filePath(), error));
        return false;
    }
    return true;
}

bool removeFolderList(const QString& address) {
    const Inspected file = inspect();
    if (file.state == FileState::Missing) return true;
    if (file.state == FileState::Damaged) return false;
    if (!file.map.contains(address)) return true;
    FolderMap map = file.map;
    map.remove(address);
    return writeFolderToPlist(map);
}

QStringList getFolderArray(const QString& address, Depth depth) {
    QDir().mkdir(settingsDirectory());  // fails whenever it exists: ignored
    if (!QFileInfo(settingsDirectory()).isDir()) return {};
    const Inspected file = inspect();
    if (file.state != FileState::Ok || !file.map.contains(address)) return {};
    return folderPaths(entriesOf(file.map.value(address)), depth);
}

QStringList folderPaths(const QList<FolderEntry>& list, Depth depth) {
    auto childrenOf = [&list](const QString& title) {
        QList<FolderEntry> children;
        for (const FolderEntry& entry : list)
            if (parentOf(entry) == title) children << entry;
        return children;
    };
    QList<FolderEntry> topLevel;
    QStringList topTitles;
    for (const FolderEntry& entry : list) {
        if (!parentOf(entry).isEmpty()) continue;
        topLevel << entry;
        topTitles << titleOf(entry);
    }

    QStringList paths;
    for (const FolderEntry& entry : list) {
        const QString w = titleOf(entry);
        const QList<FolderEntry> children = childrenOf(w);
        if (children.isEmpty()) {
            // Matched by title: an entry that lost its parent still yields its
            // top-level namesake's path.
            for (const FolderEntry& top : std::as_const(topLevel))
                if (titleOf(top) == w) paths << w;
            continue;
        }
        if (!topTitles.contains(w)) continue;  // inner folders give no path of their own
        for (const FolderEntry& child : children) {
            const QString t = titleOf(child);
            if (depth == Depth::RestoreTwoLevels) {
                paths << w + QLatin1Char('/') + t;
                continue;
            }
            const QList<FolderEntry> grandchildren = childrenOf(t);
            if (grandchildren.isEmpty()) {
                paths << w + QLatin1Char('/') + t;
                continue;
            }
            for (const FolderEntry& g : grandchildren)
                paths << w + QLatin1Char('/') + t + QLatin1Char('/') + titleOf(g);
        }
    }
    return paths;
}

QStringList getAllTitle(const QList<FolderEntry>& list) {
    QStringList titles;
    for (const FolderEntry& entry : list) titles << titleOf(entry);
    return titles;
}

}  // namespace folder_list
}  // namespace mk
