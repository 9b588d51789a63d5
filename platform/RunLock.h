#pragma once
#include <QString>
#include <memory>

namespace mk {

// A lock held for as long as the object lives (flock on a file).
class RunLock {
  public:
    static std::unique_ptr<RunLock> tryAcquire(const QString& path, QString* reason);
    ~RunLock();

  private:
    explicit RunLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace mk
