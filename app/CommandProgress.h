#pragma once
#include <QElapsedTimer>
#include <QString>

namespace mk {

// A command's progress on standard error, as "INBOX: 120 of 600" lines: one
// when a folder begins, then at most one every two seconds, and the folder's
// last count before the next one begins or the command ends. Standard output
// keeps only the command's results.
class CommandProgress {
  public:
    void show(const QString& folder, qint64 done, qint64 total);
    // The last count, if it was not printed yet.
    void finish();

  private:
    QString folder_;
    QString unprinted_;
    QElapsedTimer sincePrinted_;
};

}  // namespace mk
