#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace mk {

// Application Support/Settings: holds accounts.plist and folderlist.plist.
QString settingsDirectory();

// One server folder of an account: {"title": its own name, "Parent": the
// parent's title or ""}. Nothing else identifies a folder.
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

QString filePath();

// How deep getFolderArray goes: the backup run takes up to three levels, the
// restore up to two.
enum class Depth { BackupThreeLevels, RestoreTwoLevels };

// Server folders split into components, in the order the server listed them.
// `folders` is any list of items with a `path` (e.g. mail::ImapFolder) and
// `split` gives a path's components (e.g. ImapNamespace::componentsFromPath).
template <class Folders, class Split>
QList<QStringList> componentsOf(const Folders& folders, Split split) {
    QList<QStringList> result;
    for (const auto& folder : folders) result << split(folder.path);
    return result;
}

// Appends the entries for the split server folders to `list`: a component
// already present with the same title and parent is skipped; a title that is
// already present under another parent is added at top level.
void appendFolderEntries(QList<FolderEntry>& list, const QList<QStringList>& components);
QList<FolderEntry> buildFolderEntries(const QList<QStringList>& components);

// Stores the list built in state.arrFolderDict for the address, unless the
// file already holds one for it (the stored list wins), then empties the
// working copies and posts "ReloadAfterDelete". False when nothing could be
// written (damaged file, disk error); the reason is logged.
bool storeFolderList(FolderListState& state, const QString& address);

// Builds from the split server folders and stores (the completion of a
// successful folder fetch).
bool storeFetchedFolders(FolderListState& state, const QString& address,
                         const QList<QStringList>& components);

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

// The account's folder paths ("[Gmail]/Sent Mail"): only the end points of
// the tree, up to the depth given, in list order; a path may repeat.
QStringList getFolderArray(const QString& address, Depth depth);
// The same walk over a list already in memory.
QStringList folderPaths(const QList<FolderEntry>& list, Depth depth);

QStringList getAllTitle(const QList<FolderEntry>& list);

}  // namespace folder_list
}  // namespace mk
