/*
 * Both ways of placing a message end in the subclass's placeAs and differ only in the Message-ID
 * they hand it.
 */
#include "engine/Destination.h"

#include "engine/BackupTree.h"

namespace mk {

Placement Destination::place(const mail::ImapMessage& message, const QString& folder) {
    return placeAs(message, folder, message.messageID);
}

Placement Destination::placeByContent(const mail::ImapMessage& message, const QString& folder,
                                      const QByteArray& bytes) {
    // The bytes are digested only when there is no Message-ID, so a listed name never changes
    // after download.
    if (!message.messageID.isEmpty()) return place(message, folder);
    return placeAs(message, folder, backup_tree::contentDerivedId(bytes));
}

}  // namespace mk
