#pragma once
#include <QString>

namespace mk {

// The commands that run without a window, one file each. Every one returns the
// process's exit code and prints only its own lines on the terminal.

// `--schedule`: the stored schedule and its next run time.
int scheduleCommand();

// `--snapshot ADDRESS FOLDER`: one folder into the snapshot tree.
int snapshotCommand(const QString& address, const QString& folder);

// `--restore ADDRESS`: the account's snapshot back into the account.
int restoreCommand(const QString& address);

// `--verify`: every folder listed whole against the tree and the index.
int verifyCommand();

// `--search QUERY`: the matches, newest first; `limit` 0: all of them.
int searchCommand(const QString& query, qint64 limit, bool json);

// `--reindex`: the search index built afresh from the backup folder.
int reindexCommand();

// `--export-mbox QUERY FILE`: the matches into a new mbox file.
int exportMboxCommand(const QString& query, const QString& file);

// Says on the terminal that a quit signal stopped `what` ("Backup", ...)
// and what of its work is `kept`; returns the line, for the transaction log.
QString stoppedBySignal(int signal, const QString& what, const QString& kept);

}  // namespace mk
