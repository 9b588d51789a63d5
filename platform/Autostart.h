#pragma once
#include <QString>

// Starting a program at login the freedesktop way: a desktop entry in
// $XDG_CONFIG_HOME/autostart that the session runs when the user logs in.
namespace mk::autostart {

// The entry of the program with id `id`: <autostart folder>/<id>.desktop.
QString entryPath(const QString& id);

// Whether the session will run the entry: it exists and is not switched off
// (Hidden=true, or the GNOME flag X-GNOME-Autostart-enabled=false).
bool isEnabled(const QString& id);

// Writes the entry that runs `program` (an absolute path) at login,
// replacing one already there. False with `error` saying why.
bool enable(const QString& id, const QString& name, const QString& program, QString* error);

// Removes the entry; true when there is none afterwards.
bool disable(const QString& id, QString* error);

// `program` as the Exec key needs it: one quoted argument, with the
// characters the desktop entry format reserves escaped. Empty when the path
// cannot be written there (not absolute, or holding control characters).
QString execValue(const QString& program);

}  // namespace mk::autostart
