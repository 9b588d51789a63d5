#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "engine/FolderMetadata.h"
#include "mail/ImapTypes.h"

namespace mk {

// Where one message goes, relative to the destination's root.
struct Placement {
    QString directory;  // e.g. "Morrowkeep/a@b.c/2016/05"
    QString name;       // empty when only the message's bytes can name it
    QString messageId;  // what the index records as the message's Message-ID
};

// "<directory>/<name>", or the name alone at the root.
inline QString relativePath(const QString& directory, const QString& name) {
    return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
}

// Where a copy job stores what it downloads: the dated backup tree or a
// snapshot tree. Called on the main thread only.
class Destination {
  public:
    virtual ~Destination() = default;
    // The absolute folder every placement is relative to.
    virtual QString root() const = 0;

    // The place of a listed message; the name stays empty when the message
    // has no Message-ID.
    Placement place(const mail::ImapMessage& message, const QString& folder);
    // The place once the bytes are known: a message without a Message-ID is
    // named after a digest of its bytes.
    Placement placeByContent(const mail::ImapMessage& message, const QString& folder,
                             const QByteArray& bytes);
    // Whether a file at `path` (relative to the root) is where this
    // destination would keep a message placed at `p`: the destination keeps
    // one copy of a message there, whatever the file's name now says.
    virtual bool holds(const Placement& p, const QString& path) const = 0;
    // What the destination keeps beside a server folder's message files (the
    // files themselves are added as they are stored); nothing for one that
    // keeps nothing there.
    virtual std::optional<FolderMetadata> describeFolder(const QString&) const { return std::nullopt; }

  protected:
    // The place of a message under a Message-ID; the name stays empty when the ID is.
    virtual Placement placeAs(const mail::ImapMessage& message, const QString& folder,
                              const QString& messageId) = 0;
};

}  // namespace mk
