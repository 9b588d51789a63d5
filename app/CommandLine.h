#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace mk {

// What the user asked for on the command line.
struct CommandLine {
    enum class Mode {
        Desktop,
        Help,
        Version,
        BackupNow,
        AddAccount,
        SetBackupFolder,
        Schedule,
        Snapshot,
        Restore,
        Verify,
        OAuthClient,
        Search,
        Reindex,
        ExportMbox,
        Error
    };
    Mode mode = Mode::Desktop;
    QString
        argument;  // the address or folder of AddAccount / SetBackupFolder, the address of Snapshot / Restore
    QString secondArgument;  // the server folder of Snapshot, the file of ExportMbox
    qint64 limit = 100;      // --limit of Search; 0: every match
    bool json = false;       // --json of Search
    QString error;
    QString platform;  // Qt's -platform option, when given
    QString display;   // Qt's -display option (X11), when given
    // --add-account signs in with Google (--oauth) instead of with an app password.
    bool oauth = false;

    // Why the tray app cannot start here: it needs a display and none is
    // set. Told before Qt's GUI start-up, which would abort instead.
    std::optional<QString> missingDisplay() const;

    static CommandLine parse(const QStringList& arguments);  // arguments without the program name
    static QString usage();
    // Where to look after a mistake on the command line.
    static QString seeHelp();
    // Where to turn without a desktop.
    static QString headlessHint();
    static QString versionText();
};

}  // namespace mk
