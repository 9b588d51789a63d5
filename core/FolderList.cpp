#include "core/FolderList.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>

#include "core/EventBus.h"
#include "core/Names.h"
#include "core/PlistFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"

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
    private_files::makeDir(settingsDirectory());  // failure ignored: the read then finds no file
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

// One account's list as getAllFolderPaths gives it.
QStringList allFolderPaths(const QList<FolderEntry>& list) {
    // An older entry's path: its title under its Parent's, the parent found by
    // title as the title walk finds it; a chain that comes back to an entry stops.
    auto rebuilt = [&list](qsizetype index) {
        QStringList chain{titleOf(list.at(index))};
        QSet<qsizetype> seen{index};
        for (QString parent = parentOf(list.at(index)); !parent.isEmpty();) {
            const auto above = std::find_if(list.cbegin(), list.cend(),
                                            [&parent](const FolderEntry& e) { return titleOf(e) == parent; });
            if (above == list.cend() || seen.contains(above - list.cbegin())) break;
            seen.insert(above - list.cbegin());
            chain.prepend(parent);
            parent = parentOf(*above);
        }
        return chain.join(QLatin1Char('/'));
    };
    QStringList paths;
    QSet<QString> taken;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString path = list.at(i).contains(kPath) ? list.at(i).value(kPath).toString() : rebuilt(i);
        if (path.isEmpty() || taken.contains(path) || list.at(i).value(kGone).toBool()) continue;
        taken.insert(path);
        paths << path;
    }
    return paths;
}

}  // namespace

QString filePath() { return settingsDirectory() + QStringLiteral("/folderlist.plist"); }

QList<FolderEntry> buildFolderEntries(const QList<ServerFolder>& folders) {
    QList<FolderEntry> list;
    QHash<QStringList, qsizetype> levels;  // a level's whole chain -> its entry
    QSet<QString> listed;
    for (const ServerFolder& folder : folders) {
        if (listed.contains(folder.path)) continue;
        listed.insert(folder.path);
        const QStringList chain = folder.components.isEmpty() ? QStringList{folder.path} : folder.components;
        for (qsizetype depth = 1; depth <= chain.size(); ++depth) {
            const QStringList level = chain.first(depth);
            // A folder that cannot be selected holds no messages: a level like any other.
            const bool isFolder = depth == chain.size() && folder.selectable;
            const auto known = levels.constFind(level);
            if (known != levels.cend()) {
                if (!isFolder) continue;
                // A level made for an earlier sub-folder, now listed itself.
                FolderEntry& entry = list[*known];
                if (entry.value(kPath).toString().isEmpty()) {
                    entry.insert(kPath, folder.path);
                    continue;
                }
                // Otherwise another path with the same components ("/Work"
                // beside "Work"): a folder of its own.
            } else {
                levels.insert(level, list.size());
            }
            list << FolderEntry{{kTitle, level.last()},
                                {kParent, depth > 1 ? level.at(depth - 2) : QString()},
                                {kPath, isFolder ? folder.path : QString()}};
        }
    }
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

bool storeFetchedFolders(FolderListState& state, const QString& address, const QList<ServerFolder>& folders) {
    state.arrFolderDict = buildFolderEntries(folders);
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

bool replaceFolderList(const QString& address, const QList<FolderEntry>& list) {
    const Inspected file = inspect();
    if (file.state == FileState::Damaged) return false;
    FolderMap map = file.map;
    map.insert(address, toVariantList(list));
    return writeFolderToPlist(map);
}

QStringList getFolderArray(const QString& address, Depth depth) {
    private_files::makeDir(settingsDirectory());  // failure ignored: the read then finds no file
    if (!QFileInfo(settingsDirectory()).isDir()) return {};
    const Inspected file = inspect();
    if (file.state != FileState::Ok || !file.map.contains(address)) return {};
    return folderPaths(entriesOf(file.map.value(address)), depth);
}

QStringList getAllFolderPaths(const QString& address) {
    const Inspected file = inspect();
    if (file.state != FileState::Ok) return {};
    return allFolderPaths(entriesOf(file.map.value(address)));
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
