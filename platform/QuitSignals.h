#pragma once
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace mk {

// SIGINT (Ctrl-C), SIGTERM (kill, shutdown) and SIGHUP (the terminal or the
// session went away) as an ordinary event of the main thread, so a run can
// stop the way a user's cancel stops it: between messages, keeping what is
// written. The handler only writes the signal's number to a pipe (the
// self-pipe pattern: nothing else is safe in a signal handler); a socket
// notifier reads it in the event loop. A second signal while the first is
// being handled ends the process at once, as if nothing were caught.
// One instance at a time per process; its end puts the default handlers back.
class QuitSignals : public QObject {
    Q_OBJECT
  public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The first signal received, 0 while none has come.
    int received() const { return received_; }
    // The exit code of a process ended by `signal`, as the shell reports it (130 for SIGINT).
    static int exitCode(int signal) { return 128 + signal; }
    // "SIGINT", "SIGTERM", "SIGHUP".
    static QString name(int signal);

  signals:
    // Once, for the first signal.
    void quitRequested(int signal);

  private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace mk
