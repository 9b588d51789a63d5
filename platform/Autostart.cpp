/*
 * Keeps the autostart setting in one file per id, with no copy in memory, so isEnabled sees
 * whatever the desktop or the user last wrote there. enable passes the program path through
 * execValue first, and an empty result stops it before the disk is touched. It then makes the
 * folder and hands the whole text to replaceFileAtomically, so a session never reads half an
 * entry. disable deletes the file instead of writing a switched-off one.
 */
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"

namespace mk::autostart {

namespace {

// A line break in a value would end its line and let the rest be read as another key, so execValue
// refuses such paths.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// A string value of a desktop entry: only the backslash needs escaping here,
// since control characters are refused before.
QString stringValue(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

}  // namespace

QString entryPath(const QString& id) { return paths::autostartDir() + QLatin1Char('/') + id + ".desktop"; }

// For example, /opt/a$b becomes "/opt/a\\$b" with the quotes included, one backslash in the path
// becomes four, and 50% becomes 50%%. The result already has both escape levels, so it must not go
// through stringValue again.
QString execValue(const QString& program) {
    if (!QDir::isAbsolutePath(program) || hasControlCharacter(program)) return QString();
    // Quoting escapes " ` $ and \ with a backslash; the string-value escape
    // then doubles every backslash, and field codes make % special.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QLatin1String("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QLatin1String("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QLatin1String("%%");
        else
            quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool isEnabled(const QString& id) {
    QFile file(entryPath(id));
    // A missing file, a folder and a link whose target is gone all count as not enabled.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Keys count only inside the main group, so a Hidden=true under a later group header
            // changes nothing.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // The match is exact and case-sensitive after trimming. Either key can switch the entry
        // off, and an entry with neither of them counts as enabled.
        if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
    }
    return true;
}

bool enable(const QString& id, const QString& name, const QString& program, QString* error) {
    const QString exec = execValue(program);
    if (exec.isEmpty()) {
        if (error) *error = QStringLiteral("the path %1 cannot be started from a desktop entry").arg(program);
        return false;
    }
    // Checked at the time of writing only; TryExec in the entry covers a program that disappears
    // later.
    if (!QFileInfo(program).isExecutable()) {
        if (error) *error = QStringLiteral("%1 is missing or is not a program").arg(program);
        return false;
    }
    // The folder must exist first, because replaceFileAtomically creates its temporary file inside
    // it.
    if (!private_files::makeDirs(paths::autostartDir(), error)) return false;
    // TryExec is a plain string value, so it gets the path without the quotes and percent doubling
    // of Exec. All three texts go into one arg() call, which substitutes in a single pass; chained
    // calls would take a "%2" inside the name for a placeholder.
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=%1\n"
                              "Comment=Starts Morrowkeep at login unless it is already running\n"
                              "Exec=%2\n"
                              "TryExec=%3\n"
                              "Terminal=false\n"
                              "NoDisplay=true\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(stringValue(name), exec, stringValue(program));
    return replaceFileAtomically(entryPath(id), entry.toUtf8(), error);
}

bool disable(const QString& id, QString* error) {
    const QString path = entryPath(id);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink() is needed for such an
    // entry to be removed too.
    if (!info.exists() && !info.isSymLink()) return true;
    QFile file(path);
    if (file.remove()) return true;
    if (error)
        *error = info.isDir() ? QStringLiteral("%1 is a folder, not an autostart entry").arg(path)
                              : QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
    return false;
}

}  // namespace mk::autostart
