/*
 * Settles, for one listed message, whether its file is in place, lacks only a record, or must be
 * downloaded. Copies planned in this run are tried first, then stored records, then an unrecorded
 * file, with isSameMessage judging the first two. No state is kept between calls, and the disk is
 * reached only through the callbacks.
 */
#include "engine/CopyPlan.h"

namespace mk::copy_plan {

bool isSameMessage(const FolderInfo& copy, const Listed& listed) {
    const mail::ImapMessage& m = listed.message;
    if (copy.gmailMessageId && m.gmailMessageId) return copy.gmailMessageId == m.gmailMessageId;
    // A zero UID or UIDVALIDITY identifies nothing, so such a record falls through to size and
    // date.
    if (listed.uidValidity && copy.uidValidity == listed.uidValidity && copy.uid &&
        copy.folderName == listed.folder)
        return copy.uid == m.uid;
    // A record kept before sizes were is never taken for a message: the
    // message is downloaded and its bytes compared.
    if (copy.size < 0 || copy.size != qint64(m.size)) return false;
    // Compared in whole seconds; when either date is invalid, the size alone has decided.
    if (copy.internalDate.isValid() && m.internalDate.isValid() &&
        copy.internalDate.toSecsSinceEpoch() != m.internalDate.toSecsSinceEpoch())
        return false;
    return true;
}

bool fromTreeOnly(const FolderInfo& record) {
    return record.folderName.isEmpty() && record.uid == 0 && record.uidValidity == 0 &&
           record.gmailMessageId == 0;
}

Step decide(const Listed& listed, const QList<FolderInfo>& planned, const QList<FolderInfo>& stored,
            const std::function<bool(const QString& path)>& fileExists,
            const std::function<bool()>& unrecordedFileFits) {
    Step step;
    for (const FolderInfo& copy : planned)
        if (isSameMessage(copy, listed)) {
            step.action = Action::InPlace;
            return step;
        }
    // Counted before the search, so that of two fitting records not even the first is taken.
    qsizetype fromTree = 0;
    for (const FolderInfo& copy : stored)
        if (fromTreeOnly(copy) && isSameMessage(copy, listed)) ++fromTree;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (!isSameMessage(stored[i], listed) || (fromTree > 1 && fromTreeOnly(stored[i]))) continue;
        if (!fileExists(stored[i].path)) {
            // A later record may still have its file, so the search goes on; the flag stays set
            // even if one does.
            step.storedButGone = true;
            continue;
        }
        step.action = Action::InPlace;
        step.match = i;
        return step;
    }
    if (!step.storedButGone && planned.isEmpty() && unrecordedFileFits()) step.action = Action::RecordOnly;
    return step;
}

}  // namespace mk::copy_plan
