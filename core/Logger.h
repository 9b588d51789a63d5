#pragma once
#include <QString>
#include <mutex>

namespace mk {

// The transaction log: standard error redirected, in append mode, into
// console.txt in the Documents folder, from launch until the process ends.
// A log above kRotateAboveBytes is moved to console.txt.1 (replacing the one
// there), at launch and, checked every few lines, while running, so neither
// the disk nor the log view has to hold more than twice that.
class Logger {
  public:
    enum class Redirect { None, True, False };
    static constexpr qint64 kRotateAboveBytes = 10 * 1024 * 1024;

    static Logger& shared();
    static QString logFilePath();
    static QString rotatedLogFilePath();  // console.txt.1

    // Starts the redirect once; later calls (and calls after restoreStdErr)
    // do nothing.
    void redirectStandardError();
    // Puts the original standard error back.
    void restoreStdErr();

    // Empties the log in place, leaving a single space, and removes the
    // rotated older part. Standard error stays open on the same file, which
    // it appends to, so the next line lands at the start of the emptied log.
    static bool clearLog(QString* error = nullptr);

    Redirect stdErrRedirected() const { return redirected_; }
    int savedStdErr() const { return savedStdErr_; }

  private:
    Logger() = default;
    static void checkGrowth();
    bool openLogAsStdErr();

    Redirect redirected_ = Redirect::None;
    int savedStdErr_ = 0;
    std::mutex rotating_;
};

}  // namespace mk
