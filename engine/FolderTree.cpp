/*
 * Builds a tree from a flat list of folder entries in one pass and answers lookups on it. Nodes
 * refer to each other by their index in nodes_, which is also the entry's place in the list, so
 * nodes must not be removed or reordered. Each parent is sought among earlier nodes only.
 */
#include "engine/FolderTree.h"

namespace mk {

namespace {

QString titleOf(const FolderEntry& entry) { return entry.value(folder_list::kTitle).toString(); }
QString parentOf(const FolderEntry& entry) { return entry.value(folder_list::kParent).toString(); }

}  // namespace

FolderTree::FolderTree(const QList<FolderEntry>& entries) {
    for (const FolderEntry& entry : entries) {
        Node node;
        node.title = titleOf(entry);
        const qsizetype self = nodes_.size();
        // Lists stored before paths were kept name every folder by its titles.
        const bool hasPath = entry.contains(folder_list::kPath);
        const QString parent = parentOf(entry);
        if (!parent.isEmpty()) {
            // The nearest earlier level of that title, unless the path names another one.
            const QString path = entry.value(folder_list::kPath).toString();
            // Where the delimiter before the title stands: "Work/2024/Bills" with title "Bills"
            // gives 15 - 5 - 1 = 9, and left(9) is "Work/2024".
            const qsizetype cut = path.size() - node.title.size() - 1;
            const bool pathEndsWithTitle = cut > 0 && path.endsWith(node.title);
            for (qsizetype i = self - 1; i >= 0; --i) {
                if (nodes_.at(i).title != parent) continue;
                // The nearest match is kept as a fallback while the search goes on for one whose
                // chain equals the path's front part.
                if (node.parent < 0) node.parent = i;
                if (!pathEndsWithTitle) break;
                // Joined with the path's own delimiter, since a server may use another than '/'.
                if (chain(i).join(path.at(cut)) == path.left(cut)) {
                    node.parent = i;
                    break;
                }
            }
        }
        // A path that is present but empty marks a level without messages and stays empty.
        if (hasPath) {
            node.path = entry.value(folder_list::kPath).toString();
        } else {
            QStringList titles = node.parent >= 0 ? chain(node.parent) : QStringList();
            titles << node.title;
            node.path = titles.join(QLatin1Char('/'));
        }
        const qsizetype cut = node.path.size() - node.title.size() - 1;
        if (node.parent >= 0 && cut > 0 && node.path.endsWith(node.title)) node.delimiter = node.path.at(cut);
        if (node.parent >= 0)
            nodes_[node.parent].children << self;
        else
            topLevel_ << self;
        // Appended last, at the index `self` its parent already lists.
        nodes_ << node;
    }
}

FolderTree FolderTree::stored(const QString& address) {
    const std::optional<FolderMap> map = folder_list::readFolderMap();
    if (!map) return {};
    QList<FolderEntry> entries;
    for (const QVariant& entry : map->value(address).toList()) entries << entry.toMap();
    return FolderTree(entries);
}

QStringList FolderTree::titles(const QList<qsizetype>& indexes) const {
    QStringList out;
    for (qsizetype i : indexes) out << nodes_.at(i).title;
    return out;
}

QStringList FolderTree::chain(qsizetype index) const {
    QStringList titles;
    // A parent always comes before its child, so the walk ends.
    for (qsizetype i = index; i >= 0; i = nodes_.at(i).parent) titles.prepend(nodes_.at(i).title);
    return titles;
}

qsizetype FolderTree::find(const QString& path) const {
    // Exact paths are tried on all nodes first, so a chain of titles that happens to read the same
    // cannot hide a real path.
    for (qsizetype i = 0; i < nodes_.size(); ++i)
        if (nodes_.at(i).path == path) return i;
    for (qsizetype i = 0; i < nodes_.size(); ++i)
        if (chain(i).join(QLatin1Char('/')) == path) return i;
    return -1;
}

}  // namespace mk
