#pragma once
#include <QString>
#include <QStringList>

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
        Error
    };
    Mode mode = Mode::Desktop;
    QString
        argument;  // the address or folder of AddAccount / SetBackupFolder, the address of Snapshot / Restore
    QString secondArgument;  // the server folder of Snapshot
    QString error;

    static CommandLine parse(const QStringList& arguments);  // arguments without the program name
    static QString usage();
    static QString versionText();
};

}  // namespace mk
