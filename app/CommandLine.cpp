#include "app/CommandLine.h"

#include "core/AppSettings.h"

namespace mk {

CommandLine CommandLine::parse(const QStringList& arguments) {
    CommandLine result;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            result.mode = Mode::Help;
            return result;
        }
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            result.mode = Mode::Version;
            return result;
        }
        // Options Qt itself understands (-platform, -style ...) pass through.
        if (argument.startsWith(QLatin1String("--"))) {
            result.mode = Mode::Error;
            result.error = QStringLiteral("unknown option %1").arg(argument);
            return result;
        }
    }
    return result;
}

QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: morrowkeep [OPTION]\n"
        "Keeps local backups of Gmail mailboxes. Without an option it starts in the system tray.\n"
        "\n"
        "  -h, --help       show this help and exit\n"
        "  -v, --version    show the version and exit\n");
}

QString CommandLine::versionText() {
    return QStringLiteral("%1 %2 (build %3)\n")
        .arg(app_settings::bundleName(), app_settings::versionString(), app_settings::buildNumber());
}

}  // namespace mk
