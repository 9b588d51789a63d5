#pragma once
#include <QString>

namespace mk {

// The transaction log: standard error redirected, in append mode, into
// console.txt in the Documents folder, from launch until the process ends.
class Logger {
public:
    enum class Redirect { None, True, False };

    static Logger& sharedIntance();
    static QString logFilePath();

    // Starts the redirect once; later calls (and calls after restoreStdErr)
    // do nothing.
    void writeToNSLog();
    // Puts the original standard error back.
    void restoreStdErr();

    Redirect stdErrRedirected() const { return redirected_; }
    int savedStdErr() const { return savedStdErr_; }

private:
    Logger() = default;
    Redirect redirected_ = Redirect::None;
    int savedStdErr_ = 0;
};

}  // namespace mk
