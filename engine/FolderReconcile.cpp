#include "engine/FolderReconcile.h"

#include <QHash>
#include <QSet>

namespace mk::folder_reconcile {

namespace {

using folder_list::kParent;
using folder_list::kPath;
using folder_list::kTitle;

QString titleOf(const FolderEntry& entry) { return entry.value(kTitle).toString(); }
QString parentOf(const FolderEntry& entry) { return entry.value(kParent).toString(); }

// Each entry's chain of titles from the top: its parent is the nearest
// earlier entry of the parent's title, as the snapshot browser reads it. A
// parent that has no entry of its own still heads the chain.
QList<QStringList> chainsOf(const QList<FolderEntry>& list) {
    QList<QStringList> chains;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString parent = parentOf(list.at(i));
        QStringList chain;
        if (!parent.isEmpty()) {
            chain = {parent};
            for (qsizetype j = i - 1; j >= 0; --j)
                if (titleOf(list.at(j)) == parent) {
                    chain = chains.at(j);
                    break;
                }
        }
        chain << titleOf(list.at(i));
        chains << chain;
    }
    return chains;
}

}  // namespace

FolderReconciliation reconcile(const QList<FolderEntry>& stored,
                               const QList<folder_list::ServerFolder>& server) {
    QHash<QString, bool> offered;  // path -> selectable
    for (const folder_list::ServerFolder& folder : server)
        offered.insert(folder.path, offered.value(folder.path) || folder.selectable);
    const auto selectable = [&offered](const QString& path) { return offered.value(path, false); };

    FolderReconciliation r;
    r.list = stored;
    QList<QStringList> chains = chainsOf(stored);
    QSet<QString> parents;
    for (const FolderEntry& entry : stored) parents.insert(parentOf(entry));

    QSet<QString> known;  // every stored folder path, gone ones too
    for (qsizetype i = 0; i < r.list.size(); ++i) {
        FolderEntry& entry = r.list[i];
        if (!entry.contains(kPath)) {
            // The original shape names a folder by its titles only. What the
            // server offers decides whether it is a folder or a level; one it
            // does not list is a level when others sit under it.
            const QString path = chains.at(i).join(QLatin1Char('/'));
            const bool level = offered.contains(path) ? !selectable(path) : parents.contains(titleOf(entry));
            entry.insert(kPath, level ? QString() : path);
            r.changed = true;
        }
        const QString path = entry.value(kPath).toString();
        if (path.isEmpty() || known.contains(path)) continue;
        known.insert(path);
        const bool wasGone = entry.value(kGone).toBool();
        if (selectable(path)) {
            r.toCopy << path;
            if (wasGone) {
                entry.remove(kGone);
                r.returned << path;
                r.changed = true;
            }
        } else if (!wasGone) {
            entry.insert(kGone, true);
            r.gone << path;
            r.changed = true;
        }
    }

    QHash<QStringList, qsizetype> levels;  // a chain of titles -> its first entry
    for (qsizetype i = 0; i < chains.size(); ++i)
        if (!levels.contains(chains.at(i))) levels.insert(chains.at(i), i);
    for (const folder_list::ServerFolder& folder : server) {
        if (!folder.selectable || known.contains(folder.path)) continue;
        known.insert(folder.path);
        r.added << folder.path;
        r.toCopy << folder.path;
        r.changed = true;
        const QStringList components =
            folder.components.isEmpty() ? QStringList{folder.path} : folder.components;
        for (qsizetype depth = 1; depth <= components.size(); ++depth) {
            const QStringList level = components.first(depth);
            const bool last = depth == components.size();
            const auto at = levels.constFind(level);
            if (at != levels.cend()) {
                // A level that now holds messages itself becomes the folder.
                if (!last || r.list.at(*at).value(kPath).toString().isEmpty()) {
                    if (last) r.list[*at].insert(kPath, folder.path);
                    continue;
                }
            } else {
                levels.insert(level, r.list.size());
            }
            r.list << FolderEntry{{kTitle, level.last()},
                                  {kParent, depth > 1 ? level.at(depth - 2) : QString()},
                                  {kPath, last ? folder.path : QString()}};
            chains << level;
        }
    }
    return r;
}

QList<FolderEntry> entriesOfPaths(const QStringList& paths) {
    QList<folder_list::ServerFolder> folders;
    for (const QString& path : paths)
        folders.append({path, path.split(QLatin1Char('/'), Qt::SkipEmptyParts)});
    return folder_list::buildFolderEntries(folders);
}

QStringList folderPaths(const QList<FolderEntry>& list) {
    QStringList paths;
    for (const FolderEntry& entry : list) {
        const QString path = entry.value(kPath).toString();
        if (!path.isEmpty() && !entry.value(kGone).toBool() && !paths.contains(path)) paths << path;
    }
    return paths;
}

}  // namespace mk::folder_reconcile
