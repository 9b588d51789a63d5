#pragma once
#include <QString>

namespace mk {

// One backup at a time, across processes: an exclusive flock(2) on the
// private file "backup.lock" in the data folder. The lock belongs to the open
// file, so a second tryAcquire() in the same process conflicts as well, and
// the kernel drops it when the process ends, however it ends.
class RunLock {
  public:
    // The text of the refusal while another run holds the lock.
    static QString alreadyRunningText();
    // $XDG_DATA_HOME/Morrowkeep/backup.lock
    static QString defaultPath();

    // Takes the lock without waiting. The result holds it (isHeld()) until it
    // is destroyed or release() is called; otherwise reason() says why not.
    static RunLock tryAcquire(const QString& path = defaultPath());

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
    RunLock(int fd, QString reason) : fd_(fd), reason_(std::move(reason)) {}
    int fd_ = -1;
    QString reason_;
};

}  // namespace mk
