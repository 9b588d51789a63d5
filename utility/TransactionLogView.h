#pragma once
#include <QPlainTextEdit>

class QFileSystemWatcher;

namespace mk {

// The transaction log as the Logs tab shows it: the last part of the file (a
// log may have grown to many megabytes), whole lines only, following new
// lines as they come while the view is scrolled to its end.
class TransactionLogView : public QPlainTextEdit {
    Q_OBJECT
  public:
    static constexpr qint64 kTailBytes = 1024 * 1024;

    explicit TransactionLogView(QWidget* parent = nullptr);

    // Reads what the log gained since the last reading, or its tail afresh
    // when it was emptied, rotated or has gained more than the tail holds.
    // A log that cannot be read leaves the view as it is.
    void reload();
    // Empties the view; the next reload starts afresh.
    void clearView();

  private:
    void showTail(const QByteArray& lines, bool append);

    // Lines logged without an announcement are followed too.
    QFileSystemWatcher* watcher_ = nullptr;

    qint64 offset_ = -1;     // bytes of the file read so far, up to a line end
    qint64 shownBytes_ = 0;  // bytes in the view
    quint64 device_ = 0, inode_ = 0;
};

}  // namespace mk
