#pragma once
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace mk {

// Per-user single instance: the first process listens on a local socket named
// after the application id; a later start connects, asks it to reopen and
// should then exit.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);

    // True when this process is now the one instance. False when another
    // instance answered (it has been asked to reopen).
    bool claim();

    // Whether an instance with this name runs.
    static bool isRunning(const QString& name);
    // Asks the instance with this name, if one runs, to reopen (bring its
    // window back); true when one answered. What the login launcher does.
    static bool requestReopen(const QString& name);
    // Where the socket of `name` is: in $XDG_RUNTIME_DIR when the session has
    // one (the user's own folder, which nobody else can enter or fill with a
    // look-alike), else in the temporary folder, as QLocalServer places a bare name.
    static QString serverName(const QString& name);

  signals:
    void reopenRequested();

  private:
    QString name_;
    QLocalServer server_;
};

}  // namespace mk
