#pragma once
#include <QString>

namespace mk::index_page_check {

// The page check reads every page of the message index (about 0.2 s at
// 100,000 records), so a run makes it only when it may find something: when
// the file is not as the last good run left it (another program, a run that
// was killed, a failing disk wrote it), after a run that failed, and once
// every `kEveryDays` days. What the last good run left is kept beside the
// index ("<index>.checked": the file's identity, size and time; its own
// time is that of the last check).
constexpr int kEveryDays = 7;

bool due(const QString& indexPath);
// The check found every page sound.
void passed(const QString& indexPath);
// A run ended: a good one notes how it leaves the file, after folding the
// write-ahead log in (closing it later writes nothing more); after a failed
// one the next run checks.
void runEnded(const QString& indexPath, bool succeeded);
// Checks made since the process started (tests, benchmarks).
quint64 checksMade();

}  // namespace mk::index_page_check
