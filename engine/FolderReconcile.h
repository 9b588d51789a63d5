#pragma once
#include <QList>
#include <QStringList>

#include "core/FolderList.h"

namespace mk {

// The stored folder list of an account held against the server's folders of
// today, so a backup follows the server: what to copy, what went, what came.
struct FolderReconciliation {
    // The folders to copy: the stored ones still on the server in stored
    // order, then the new ones in the server's order.
    QStringList toCopy;
    QStringList added;     // on the server, not in the stored list
    QStringList gone;      // stored folders the server no longer offers (newly marked)
    QStringList returned;  // marked gone before, offered again
    // The stored list brought up to date: new folders appended with their
    // levels, gone ones marked, entries without "path" given one.
    QList<FolderEntry> list;
    bool changed = false;  // `list` differs from the stored one
};

namespace folder_reconcile {

using folder_list::kGone;

// Compares without touching anything. A stored level (an entry without a
// path, or one in the original shape with entries under it that the server
// does not offer as a selectable folder) is never gone. A stored folder is
// gone when the server no longer lists it, or lists it as not selectable.
FolderReconciliation reconcile(const QList<FolderEntry>& stored,
                               const QList<folder_list::ServerFolder>& server);

// A list of bare folder paths ('/'-separated) as a stored list: their levels first.
QList<FolderEntry> entriesOfPaths(const QStringList& paths);

// The folders of a list that are not marked gone, in list order, each once.
QStringList folderPaths(const QList<FolderEntry>& list);

}  // namespace folder_reconcile
}  // namespace mk
