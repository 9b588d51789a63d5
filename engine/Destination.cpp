#include "engine/Destination.h"

#include "engine/BackupTree.h"

namespace mk {

Placement Destination::place(const mail::ImapMessage& message, const QString& folder) {
    Placement p;
    p.directory = directoryFor(message, folder);
    if (!message.messageID.isEmpty()) {
        p.messageId = message.messageID;
        p.name = fileNameFor(message, p.messageId);
    }
    return p;
}

Placement Destination::placeByContent(const mail::ImapMessage& message, const QString& folder,
                                      const QByteArray& bytes) {
    Placement p = place(message, folder);
    if (p.name.isEmpty()) {
        p.messageId = backup_tree::contentDerivedId(bytes);
        p.name = fileNameFor(message, p.messageId);
    }
    return p;
}

}  // namespace mk
