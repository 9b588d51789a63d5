#pragma once
#include <QHash>
#include <QStringList>
#include <optional>

#include "engine/Destination.h"

namespace mk {

struct BackupAccount;
struct CopyRequest;

// The backup tree: Morrowkeep/<address>/<yyyy>/<MM>/<yyyyMMdd>-<Message-ID>.eml
// under the backup folder, dated in the user's time zone. The server folder
// is not part of the path: a message in several labels has one file.
class DatedTree : public Destination {
  public:
    DatedTree(QString backupFolder, const QString& address);
    QString root() const override { return root_; }
    // Anywhere in the account's tree: one file per message, its day may have
    // been another in another time zone.
    bool holds(const Placement& p, const QString& path) const override;

  protected:
    Placement placeAs(const mail::ImapMessage& message, const QString& folder,
                      const QString& messageId) override;

  private:
    QString monthDirectory(int year, int month);

    QString root_;
    QString accountDirectory_;              // relative: "Morrowkeep/<address>"
    QHash<int, QString> monthDirectories_;  // a few hundred at most, shared by thousands of messages
};

// A copy of the account's `folders` on `host` into its dated tree under
// `backupFolder`, recorded in the message index, each folder's state kept for
// the next run. How it lists and whether it checks files is the caller's.
CopyRequest datedTreeRequest(const QString& host, const BackupAccount& account,
                             const std::optional<QStringList>& folders, const QString& backupFolder);

}  // namespace mk
