#include "app/CommandLine.h"

#include "core/AppSettings.h"

namespace mk {

namespace {
CommandLine make(CommandLine::Mode mode, const QString& argument = QString()) {
    CommandLine c;
    c.mode = mode;
    c.argument = argument;
    return c;
}

CommandLine failure(const QString& error) {
    CommandLine c;
    c.mode = CommandLine::Mode::Error;
    c.error = error;
    return c;
}
}  // namespace

CommandLine CommandLine::parse(const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) return make(Mode::Help);
        if (a == QLatin1String("--version") || a == QLatin1String("-v")) return make(Mode::Version);
        if (a == QLatin1String("--backup-now")) return make(Mode::BackupNow);
        if (a == QLatin1String("--schedule")) return make(Mode::Schedule);
        if (a == QLatin1String("--verify")) return make(Mode::Verify);
        if (a == QLatin1String("--restore")) {
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty())
                return failure(QStringLiteral("%1 needs an address").arg(a));
            return make(Mode::Restore, arguments.at(i + 1));
        }
        if (a == QLatin1String("--snapshot")) {
            if (i + 2 >= arguments.size() || arguments.at(i + 1).isEmpty() || arguments.at(i + 2).isEmpty())
                return failure(QStringLiteral("%1 needs an address and a folder").arg(a));
            CommandLine c = make(Mode::Snapshot, arguments.at(i + 1));
            c.secondArgument = arguments.at(i + 2);
            return c;
        }
        if (a == QLatin1String("--add-account") || a == QLatin1String("--set-backup-folder")) {
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty())
                return failure(QStringLiteral("%1 needs an argument").arg(a));
            return make(a == QLatin1String("--add-account") ? Mode::AddAccount : Mode::SetBackupFolder,
                        arguments.at(i + 1));
        }
        // Qt's own options (-platform, -style ...) pass through to the desktop app.
        if (a.startsWith(QLatin1String("--"))) return failure(QStringLiteral("unknown option %1").arg(a));
    }
    return make(Mode::Desktop);
}

QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: morrowkeep [OPTION]\n"
        "Keeps local backups of Gmail mailboxes. Without an option it starts in the system tray.\n"
        "\n"
        "  --backup-now               back up every account once, without a window, and exit\n"
        "                             (0: backup complete, 1: failed or cancelled,\n"
        "                             3: another backup of the same data is running,\n"
        "                             4: stopped at Gmail's daily limit; the next run continues)\n"
        "  --verify                   list every folder whole, store what is missing and report\n"
        "                             what differs (0: everything agrees)\n"
        "  --schedule                 show the stored schedule and its next run time\n"
        "  --snapshot ADDRESS FOLDER  take a snapshot of one server folder and exit\n"
        "                             (0: every message of the folder is in the snapshot)\n"
        "  --restore ADDRESS          put the account's snapshot back into the account; the\n"
        "                             password comes from the secret store or standard input\n"
        "  --add-account ADDRESS      check and add an account; the password (an app password)\n"
        "                             is read from standard input\n"
        "  --set-backup-folder PATH   add a backup folder and make it the current one\n"
        "  -h, --help                 show this help and exit\n"
        "  -v, --version              show the version and exit\n"
        "\n"
        "MORROWKEEP_IMAP_HOST=host[:port] points every session at another IMAP server.\n");
}

QString CommandLine::versionText() {
    return QStringLiteral("%1 %2 (build %3)\n")
        .arg(app_settings::bundleName(), app_settings::versionString(), app_settings::buildNumber());
}

}  // namespace mk
