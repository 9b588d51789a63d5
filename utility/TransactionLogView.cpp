#include "utility/TransactionLogView.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileSystemWatcher>
#include <QScrollBar>
#include <QTextCursor>

#include "core/Logger.h"

namespace mk {

TransactionLogView::TransactionLogView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("txtLogView"));
    setReadOnly(true);
    // Long lines wrap at the view's edge; the view selects and copies by pointer and by keyboard.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAccessibleName(QStringLiteral("Transaction log"));
    setFont(QFont(QStringLiteral("monospace")));
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &TransactionLogView::reload);
}

void TransactionLogView::clearView() {
    clear();
    offset_ = -1;
    shownBytes_ = 0;
}

void TransactionLogView::reload() {
    QFile file(Logger::logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return;
    // A rotated or replaced log is a new file to watch.
    if (!watcher_->files().contains(file.fileName())) watcher_->addPath(file.fileName());
    struct stat st;
    if (::fstat(file.handle(), &st) != 0) return;
    const qint64 size = st.st_size;
    const bool sameFile = offset_ >= 0 && quint64(st.st_dev) == device_ && quint64(st.st_ino) == inode_;
    const bool append = sameFile && size >= offset_ && shownBytes_ + (size - offset_) <= 2 * kTailBytes;
    qint64 start = append ? offset_ : qMax<qint64>(0, size - kTailBytes);
    if (!file.seek(start)) return;
    QByteArray bytes = file.read(size - start);
    if (!append && start > 0) {
        // The tail starts inside a line: from the next one on.
        const qsizetype firstEnd = bytes.indexOf('\n');
        start += firstEnd + 1;
        bytes.remove(0, firstEnd + 1);
    }
    // A line being written is shown once it is complete.
    bytes.truncate(bytes.lastIndexOf('\n') + 1);
    device_ = quint64(st.st_dev);
    inode_ = quint64(st.st_ino);
    offset_ = start + bytes.size();
    showTail(bytes, append);
}

void TransactionLogView::showTail(const QByteArray& lines, bool append) {
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const int kept = bar->value();
    if (append) {
        if (lines.isEmpty()) return;
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(QString::fromUtf8(lines));
        shownBytes_ += lines.size();
    } else {
        setPlainText(QString::fromUtf8(lines));
        shownBytes_ = lines.size();
    }
    bar->setValue(following ? bar->maximum() : kept);
}

}  // namespace mk
