#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include "core/FolderList.h"

namespace mk {

// One account's stored folder list as a tree, for the snapshot browser and
// the snapshot's choice of server folders.
class FolderTree {
  public:
    struct Node {
        QString title;
        // The folder's path exactly as the server lists it; empty for a level
        // that holds no messages (one the server cannot select).
        QString path;
        QChar delimiter = QLatin1Char('/');  // the server's, where the path shows it
        qsizetype parent = -1;
        QList<qsizetype> children;
    };

    FolderTree() = default;
    // Parents are found by title, as the list records them; where two levels
    // share a title, the one whose path the child's path continues is taken.
    explicit FolderTree(const QList<FolderEntry>& entries);
    // The stored list of the address (empty when there is none).
    static FolderTree stored(const QString& address);

    const QList<Node>& nodes() const { return nodes_; }
    const Node& node(qsizetype index) const { return nodes_.at(index); }
    const QList<qsizetype>& topLevel() const { return topLevel_; }
    QStringList titles(const QList<qsizetype>& indexes) const;

    // The titles from the top level down to the node.
    QStringList chain(qsizetype index) const;
    // The node whose server path is `path`, or whose chain of titles joined by
    // "/" is; -1 when there is none.
    qsizetype find(const QString& path) const;

  private:
    QList<Node> nodes_;
    QList<qsizetype> topLevel_;
};

}  // namespace mk
