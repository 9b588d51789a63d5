#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace mk {

// Application Support/Settings: holds accounts.plist and folderlist.plist.
QString settingsDirectory();

// One level of an account's folder tree: {"title": its own name, "Parent":
// the parent's title or "", "path": the folder's path exactly as the server
// listed it}. "path" is "" for a level that holds no messages: one the server
// did not list itself, or listed as one that cannot be selected (\Noselect,
// like Gmail's "[Gmail]"). Lists stored before "path" existed have no such key.
using FolderEntry = QVariantMap;
// address -> array of FolderEntry, as stored in folderlist.plist.
using FolderMap = QVariantMap;

// The working copies a controller keeps of the folder list. Each controller
// (accounts pane, application controller, utility view) owns one.
struct FolderListState {
    FolderMap folderDict;              // the map as last read
    QList<FolderEntry> arrFolderDict;  // one account's list
    QStringList arrMainFolder;         // titles of its top-level entries
    bool isForWriting = false;         // utility view only: loading keeps arrFolderDict as it is
};

// The folder selection list: for each account the tree of its server folders
// as fetched when the account was added. Main thread only.
namespace folder_list {

inline const QString kTitle = QStringLiteral("title");
inline const QString kParent = QStringLiteral("Parent");
inline const QString kPath = QStringLiteral("path");
// Set (true) on a folder the server no longer offers: its files and records
// stay, the backup passes it over until the server has it again.
inline const QString kGone = QStringLiteral("gone");

// One folder as the server listed it: its own path, the components that path
// splits into under the server's namespace, and whether it can be selected.
struct ServerFolder {
    QString path;
    QStringList components;
    bool selectable = true;
};

QString filePath();

// How deep the title walk of getFolderArray goes: three levels, or two (the
// restore). The backup takes getAllFolderPaths instead.
enum class Depth { BackupThreeLevels, RestoreTwoLevels };

// The server's folders in the order it listed them. `folders` is any list of
// items with a `path` (e.g. mail::ImapFolder), and a `selectable` flag where
// the listing gives one; `split` gives a path's components (e.g.
// ImapNamespace::componentsFromPath).
template <class Folders, class Split>
QList<ServerFolder> serverFoldersOf(const Folders& folders, Split split) {
    QList<ServerFolder> result;
    for (const auto& folder : folders) {
        ServerFolder listed{folder.path, split(folder.path)};
        if constexpr (requires { bool(folder.selectable); }) listed.selectable = folder.selectable;
        result << listed;
    }
    return result;
}

// The tree of the server's folders: one entry per level, in the order first
// seen, each folder listed once. Levels are told apart by their whole chain
// of components, so "Work/Archive" and "Personal/Archive" are two entries,
// each under its own parent.
QList<FolderEntry> buildFolderEntries(const QList<ServerFolder>& folders);

// Stores the list built in state.arrFolderDict for the address, unless the
// file already holds one for it (the stored list wins), then empties the
// working copies and posts "ReloadAfterDelete". False when nothing could be
// written (damaged file, disk error); the reason is logged.
bool storeFolderList(FolderListState& state, const QString& address);

// Builds from the server's folders and stores (the completion of a
// successful folder fetch).
bool storeFetchedFolders(FolderListState& state, const QString& address, const QList<ServerFolder>& folders);

// Loads the map into state.folderDict and the address's list into
// state.arrFolderDict (kept when the file or the address is absent, or, for
// the utility view, while isForWriting), then refills state.arrMainFolder.
void getFolderList(FolderListState& state, const QString& address);

// The stored map. Nothing when the file is missing or damaged (a damaged file
// is logged, never changed).
std::optional<FolderMap> readFolderMap();

// Writes the whole map atomically. Refuses (and logs) when the existing file
// is damaged, so a file that cannot be read is never replaced unasked.
bool writeFolderToPlist(const FolderMap& map);

// Removes one account's list, keeping every other account's (account delete).
bool removeFolderList(const QString& address);

// Replaces one account's list, keeping every other account's (a backup that
// found the server's folders changed). Refuses, as writeFolderToPlist does,
// when the file is damaged.
bool replaceFolderList(const QString& address, const QList<FolderEntry>& list);

// What the backup takes: every folder of the account at any depth, a folder
// with sub-folders included, each path exactly as the server listed it, once,
// in list order. Entries stored without "path" get the path their title and
// Parent chain gives ("[Gmail]/Sent Mail"); folders marked gone are left
// out. Empty when nothing is stored.
QStringList getAllFolderPaths(const QString& address);

// The title walk ("[Gmail]/Sent Mail"): only the end points of the tree, up
// to the depth given, in list order; a path may repeat.
QStringList getFolderArray(const QString& address, Depth depth);
// The same walk over a list already in memory.
QStringList folderPaths(const QList<FolderEntry>& list, Depth depth);

QStringList getAllTitle(const QList<FolderEntry>& list);

}  // namespace folder_list
}  // namespace mk
