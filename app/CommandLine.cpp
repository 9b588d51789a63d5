/*
 * Turns the program's arguments into one CommandLine value and supplies the texts printed about
 * them. parse reads the words from left to right, trying --oauth, the search modifiers, the
 * kOptions table and Qt's own options in that order, and returns an Error value at the first word
 * none of them takes. Whether --oauth, --limit and --json fit the chosen mode is checked after the
 * last word, so they may stand before or after it. missingDisplay then uses the platform and
 * display values parse recorded to tell whether the tray app has a desktop to start on.
 */
#include "app/CommandLine.h"

#include <QtGlobal>

#include "core/AppSettings.h"

namespace mk {

namespace {
// Starts from a fresh CommandLine, so whatever parse had collected before --help or --version is
// dropped.
CommandLine make(CommandLine::Mode mode, const QString& argument = QString()) {
    CommandLine c;
    c.mode = mode;
    c.argument = argument;
    return c;
}

// The result carries only the message; options read before the failing word are not in it.
CommandLine failure(const QString& error) {
    CommandLine c;
    c.mode = CommandLine::Mode::Error;
    c.error = error;
    return c;
}

// Qt's own options, taken by QApplication when the tray app starts: with one
// dash or two, a value in the next word or after "=".
int qtOptionWords(const QStringList& arguments, qsizetype i, CommandLine* command) {
    static const QStringList withValue =
        QStringLiteral(
            "platform platformpluginpath platformtheme plugin qwindowgeometry geometry qwindowtitle "
            "title qwindowicon display name style stylesheet session qmljsdebugger")
            .split(QLatin1Char(' '));
    static const QStringList flags =
        QStringLiteral("reverse widgetcount nograb dograb sync").split(QLatin1Char(' '));
    const QString& a = arguments.at(i);
    if (!a.startsWith(QLatin1Char('-'))) return 0;
    const QString option = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = option.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? option : option.left(equals);
    // A flag takes no value, so -reverse=1 returns 0 and parse reports it as an unknown option.
    if (flags.contains(name)) return equals < 0 ? 1 : 0;
    if (!withValue.contains(name)) return 0;
    // A value option as the last word has nothing to take. Returning 0 keeps the index inside the
    // list and lets parse reject the option.
    if (equals < 0 && i + 1 >= arguments.size()) return 0;
    // Both "-platform offscreen" and "-platform=offscreen" give the value offscreen; the first
    // uses two words, the second one.
    const QString value = equals < 0 ? arguments.at(i + 1) : option.mid(equals + 1);
    // Only platform and display are kept, because missingDisplay needs them. The other names are
    // recognised just so that parse can step over them.
    if (name == QLatin1String("platform")) command->platform = value;
    if (name == QLatin1String("display")) command->display = value;
    return equals < 0 ? 2 : 1;
}

// Morrowkeep's own options: how many words each takes after itself.
struct Option {
    QLatin1String name;
    CommandLine::Mode mode;
    int values;
    const char* needs;  // what the values are, for the error when they are missing
};

// Names are matched whole, so --restore=ADDRESS is not found here and ends as an unknown option. A
// new row can ask for at most two values, since parse stores no more than argument and
// secondArgument, and its line in usage has to be added by hand.
const Option kOptions[] = {
    {QLatin1String("--help"), CommandLine::Mode::Help, 0, ""},
    {QLatin1String("-h"), CommandLine::Mode::Help, 0, ""},
    {QLatin1String("--version"), CommandLine::Mode::Version, 0, ""},
    {QLatin1String("-v"), CommandLine::Mode::Version, 0, ""},
    {QLatin1String("--backup-now"), CommandLine::Mode::BackupNow, 0, ""},
    {QLatin1String("--schedule"), CommandLine::Mode::Schedule, 0, ""},
    {QLatin1String("--verify"), CommandLine::Mode::Verify, 0, ""},
    {QLatin1String("--restore"), CommandLine::Mode::Restore, 1, "an address"},
    {QLatin1String("--snapshot"), CommandLine::Mode::Snapshot, 2, "an address and a folder"},
    {QLatin1String("--add-account"), CommandLine::Mode::AddAccount, 1, "an argument"},
    {QLatin1String("--set-backup-folder"), CommandLine::Mode::SetBackupFolder, 1, "an argument"},
    {QLatin1String("--oauth-client"), CommandLine::Mode::OAuthClient, 1, "a client file"},
    {QLatin1String("--search"), CommandLine::Mode::Search, 1, "a query"},
    {QLatin1String("--reindex"), CommandLine::Mode::Reindex, 0, ""},
    {QLatin1String("--export-mbox"), CommandLine::Mode::ExportMbox, 2, "a query and a file"},
};

// --limit N and --json shape the output of --search; 0 when `a` is neither.
int searchOptionWords(const QStringList& arguments, qsizetype i, CommandLine* command, QString* error) {
    const QString& a = arguments.at(i);
    if (a == QLatin1String("--json")) {
        command->json = true;
        return 1;
    }
    if (a != QLatin1String("--limit")) return 0;
    bool ok = false;
    // A missing next word leaves ok false, so it gives the same error as a word that is not a
    // number.
    const qint64 n = i + 1 < arguments.size() ? arguments.at(i + 1).toLongLong(&ok) : 0;
    if (!ok || n < 0) *error = QStringLiteral("--limit needs a number (0: no limit)");
    command->limit = n;
    // Two words are reported even after an error, so the caller has to look at error before it
    // skips them.
    return 2;
}

}  // namespace

CommandLine CommandLine::parse(const QStringList& arguments) {
    CommandLine command;
    // Points into the static kOptions table and stays null until a mode option is found; its name
    // is needed for the message about a second one.
    const Option* chosen = nullptr;
    bool searchOptions = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--oauth")) {
            command.oauth = true;
            continue;
        }
        QString searchError;
        if (const int words = searchOptionWords(arguments, i, &command, &searchError)) {
            if (!searchError.isEmpty()) return failure(searchError);
            searchOptions = true;
            // The loop's own ++i steps over the last word: with --limit at index 3 and its number
            // at 4, i becomes 4 here and 5 on the next round.
            i += words - 1;
            continue;
        }
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (a == o.name) option = &o;
        if (option) {
            // Help and version win over anything else on the line, as users expect.
            if (option->mode == Mode::Help || option->mode == Mode::Version) return make(option->mode);
            // One mode per command line. Repeating the same option is refused too, as in --verify
            // --verify.
            if (chosen)
                return failure(QStringLiteral("%1 and %2 cannot be used together").arg(chosen->name, a));
            // An empty word counts as missing, so --restore "" fails here. A word that starts with
            // a dash is accepted as a value, which lets a search query begin with an exclusion
            // such as -from:someone.
            for (int v = 1; v <= option->values; ++v)
                if (i + v >= arguments.size() || arguments.at(i + v).isEmpty())
                    return failure(QStringLiteral("%1 needs %2").arg(a, QLatin1String(option->needs)));
            chosen = option;
            command.mode = option->mode;
            if (option->values >= 1) command.argument = arguments.at(i + 1);
            if (option->values >= 2) command.secondArgument = arguments.at(i + 2);
            // Moves to the last value, so that a query or folder is not read as an option itself.
            i += option->values;
            continue;
        }
        // Reached only when no option of Morrowkeep's own matched. The words are skipped, not
        // removed: QApplication reads them itself later.
        if (const int words = qtOptionWords(arguments, i, &command)) {
            i += words - 1;
            continue;
        }
        // A Qt option without its value also ends here, so a lone -platform is called unknown.
        return failure(a.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option %1").arg(a)
                                                      : QStringLiteral("unexpected argument %1").arg(a));
    }
    // Only now is the mode final; inside the loop, --oauth before --add-account would be refused
    // wrongly.
    if (command.oauth && command.mode != Mode::AddAccount)
        return failure(QStringLiteral("--oauth goes with --add-account ADDRESS"));
    if (searchOptions && command.mode != Mode::Search)
        return failure(QStringLiteral("--limit and --json go with --search"));
    return command;
}

// Returns the text to print when the tray app has no desktop to appear on, or nothing when it can
// start. Modes other than Desktop get nothing, whatever the environment holds.
std::optional<QString> CommandLine::missingDisplay() const {
    if (mode != Mode::Desktop) return std::nullopt;
    // The option on the command line wins over the environment variable, which is read only when
    // no platform was given.
    QString platforms = platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : platform;
    // A display named on the command line counts like DISPLAY, even when that variable is unset.
    const bool x11 = !display.isEmpty() || !qEnvironmentVariable("DISPLAY").isEmpty();
    const bool wayland = !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
    // Qt tries the platforms in order ("wayland;xcb"); each may carry options after ':'.
    bool reachable = platforms.isEmpty() && (x11 || wayland);
    // One usable entry is enough. With "wayland;xcb" and only DISPLAY set, wayland fails, xcb
    // succeeds and the app may start.
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Cuts the platform's own options off, so "vnc:port=5900" is compared as vnc.
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        // xcb has to match exactly, while wayland is matched by its beginning so that variants
        // such as wayland-egl need the Wayland display too.
        if (name == QLatin1String("xcb"))
            reachable = reachable || x11;
        else if (name.startsWith(QLatin1String("wayland")))
            reachable = reachable || wayland;
        else
            reachable = true;  // offscreen, vnc, eglfs ... need no desktop session
    }
    if (reachable) return std::nullopt;
    return QStringLiteral(
               "no display to show the tray and windows on (DISPLAY and WAYLAND_DISPLAY are not set).\n") +
           headlessHint();
}

// Ends without a line break, unlike usage and versionText, so a caller that prints it adds one.
QString CommandLine::headlessHint() {
    return QStringLiteral(
        "Without a desktop, use the headless options: --backup-now, --add-account ADDRESS,\n"
        "--set-backup-folder PATH, --verify, --schedule, --snapshot, --restore (see --help).");
}

// Written by hand, not built from kOptions: an option changed in the table or in parse has to be
// changed here as well.
QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: morrowkeep [OPTION]\n"
        "Keeps local backups of Gmail mailboxes. Without an option it starts in the system tray.\n"
        "\n"
        "  --backup-now               back up every account once, without a window, and exit\n"
        "                             (0: backup complete, 1: failed or cancelled,\n"
        "                             3: another backup of the same data is running,\n"
        "                             4: stopped at Gmail's daily limit; the next run continues)\n"
        "  --verify                   list every folder whole, store what is missing, download\n"
        "                             damaged files again (the damaged copy kept as .damaged)\n"
        "                             and list files the index does not know\n"
        "                             (0: everything agrees or was repaired)\n"
        "  --schedule                 show the stored schedule and its next run time\n"
        "  --snapshot ADDRESS FOLDER  take a snapshot of one server folder and exit\n"
        "                             (0: every message of the folder is in the snapshot)\n"
        "  --restore ADDRESS          put the account's snapshot back into the account; the\n"
        "                             password comes from the secret store or standard input\n"
        "  --add-account ADDRESS      check and add an account; the password (an app password)\n"
        "                             is read from standard input\n"
        "  --add-account ADDRESS --oauth\n"
        "                             sign in with Google instead: prints the address of\n"
        "                             Google's consent page on its own line, opens the browser\n"
        "                             when there is one, and waits (at most 5 minutes)\n"
        "  --oauth-client FILE        use the OAuth client of a Google \"Desktop app\" client\n"
        "                             file for signing in with Google (see the README)\n"
        "  --set-backup-folder PATH   add a backup folder and make it the current one\n"
        "  --search QUERY [--limit N] [--json]\n"
        "                             find messages in the backup, newest first: path, date,\n"
        "                             from and subject per line (tab-separated), or one JSON\n"
        "                             object per line; N results at most (100; 0: all). QUERY\n"
        "                             takes words, \"phrases\", from: to: cc: subject: label:\n"
        "                             in: before: after: (yyyy/mm/dd), has:attachment and -\n"
        "  --reindex                  build the search index of the backup afresh\n"
        "  --export-mbox QUERY FILE   write the messages QUERY finds into a new mbox file\n"
        "                             (mboxrd); in:anywhere finds every message\n"
        "  -h, --help                 show this help and exit\n"
        "  -v, --version              show the version and exit\n"
        "\n"
        "Results go to standard output, one line each, so `> file` keeps them. Progress goes to\n"
        "standard error while it is a terminal; errors go to standard error, each line starting\n"
        "\"morrowkeep: \". The exit code is 0 when the command did everything it was asked.\n"
        "\n"
        "Ctrl-C (SIGINT), SIGTERM or SIGHUP stop a backup, verify, snapshot or restore between\n"
        "messages: what is stored stays, and the exit code is 128 + the signal's number (130 for\n"
        "Ctrl-C). A second one ends the program at once. A stopped restore continues with the\n"
        "same command.\n"
        "\n"
        "MORROWKEEP_IMAP_HOST=host[:port] points every session at another IMAP server.\n");
}

QString CommandLine::seeHelp() { return QStringLiteral("morrowkeep --help lists the options"); }

// All three values go into one arg call, which fills the places in a single pass, so a percent
// sign inside a value is not taken for a place.
QString CommandLine::versionText() {
    return QStringLiteral("%1 %2 (build %3)\n")
        .arg(app_settings::bundleName(), app_settings::versionString(), app_settings::buildNumber());
}

}  // namespace mk
