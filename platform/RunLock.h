#pragma once
#include <QString>

namespace mk {

// One backup at a time, across processes: an exclusive flock(2) on the
// private file "backup.lock" in the data folder. The lock belongs to the open
// file, so a second tryAcquire() in the same process conflicts as well, and
// the kernel drops it when the process ends, however it ends.
// One restore at a time the same way, on "restore.lock": two restores at once
// (the window and the command line) would upload every message twice, and
// the restore's settings ("RestoreRunning", "Interrupted") are one per user.
class RunLock {
  public:
    // The text of the refusal while another run holds the lock.
    static QString alreadyRunningText();
    // $XDG_DATA_HOME/Morrowkeep/backup.lock
    static QString defaultPath();
    static QString restoreRunningText();
    // $XDG_DATA_HOME/Morrowkeep/restore.lock
    static QString restorePath();

    // Takes the lock without waiting. The result holds it (isHeld()) until it
    // is destroyed or release() is called; otherwise reason() says why not.
    static RunLock tryAcquire(const QString& path = defaultPath());
    static RunLock tryAcquireRestore(const QString& path = restorePath());

    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    bool isHeld() const { return fd_ >= 0; }
    explicit operator bool() const { return isHeld(); }
    // Why the lock is not held: alreadyRunningText(), or why the file could not be opened.
    QString reason() const { return reason_; }
    void release();

  private:
    static RunLock acquire(const QString& path, const QString& kind, const QString& busy);
    RunLock(int fd, QString reason) : fd_(fd), reason_(std::move(reason)) {}
    int fd_ = -1;
    QString reason_;
};

}  // namespace mk
