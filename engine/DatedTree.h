#pragma once
#include <QHash>

#include "engine/Destination.h"

namespace mk {

// The backup tree: Morrowkeep/<address>/<yyyy>/<MM>/<yyyyMMdd>-<Message-ID>.eml
// under the backup folder, dated in the user's time zone. The server folder
// is not part of the path: a message in several labels has one file.
class DatedTree : public Destination {
  public:
    DatedTree(QString backupFolder, const QString& address);
    QString root() const override { return root_; }

  protected:
    Placement placeAs(const mail::ImapMessage& message, const QString& folder,
                      const QString& messageId) override;

  private:
    QString monthDirectory(int year, int month);

    QString root_;
    QString accountDirectory_;              // relative: "Morrowkeep/<address>"
    QHash<int, QString> monthDirectories_;  // a few hundred at most, shared by thousands of messages
};

}  // namespace mk
