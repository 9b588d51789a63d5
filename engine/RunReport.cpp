/*
 * Counts a backup run over its accounts and turns the counts into the lines users read. RunTally
 * is reset by start, takes base counts when a folder is listed, answers a progress step with a
 * status or nothing, adds a job's counts when it finishes and hands over the totals in finish. A
 * job reports counts of its own work so far, so the tally adds them to what earlier jobs left in
 * the totals. The run_report functions keep no state: they format a RunStatus during the run and
 * the RunTotals at its end.
 */
#include "engine/RunReport.h"

#include "engine/CopyJob.h"
#include "engine/StatusTexts.h"

namespace mk {

namespace {
constexpr qint64 kShowEveryMs = 250;  // a few times a second is enough for any eye
constexpr qsizetype kCausesShown = 10;

QString count(qint64 n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}
}  // namespace

namespace run_report {

QString progressText(const RunStatus& p) {
    return QStringLiteral("%1: %2 of %3, %4")
        .arg(p.folder)
        .arg(p.folderDone)
        .arg(p.folderTotal)
        .arg(count(p.runStored, "new message", "new messages"));
}

QString folderLine(const RunStatus& p) {
    QString line = QStringLiteral("%1 %2: %3 new, %4 already there")
                       .arg(p.account, p.folder)
                       .arg(p.folderStored)
                       .arg(p.folderAlreadyThere);
    if (p.folderFailed > 0) line += QStringLiteral(", %1 failed").arg(p.folderFailed);
    return line;
}

QString goneText(const QString& account, const QString& folder, qint64 files) {
    return QStringLiteral("Gone: %1 %2 is no longer on the server; its %3 %4")
        .arg(account, folder, count(files, "file", "files"), QLatin1String(files == 1 ? "stays" : "stay"));
}

QString sizeText(qint64 bytes) {
    if (bytes < 1024) return count(bytes, "byte", "bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // Stops at TB, so larger sizes just grow in that unit. 4404019 bytes is 4300.8 KB, and one
    // more step gives "4.2 MB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString durationText(qint64 ms) {
    if (ms < 10000) return QStringLiteral("%1 s").arg(double(ms) / 1000, 0, 'f', 1);
    // Rounded before the unit is chosen, so 59600 ms becomes 60 and reads "1 min 0 s" instead of
    // "60 s".
    const qint64 s = (ms + 500) / 1000;
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}

QStringList summary(const RunTotals& t, bool succeeded) {
    // The order decides when several flags are set: a run that was cancelled and also met the
    // daily limit is reported as cancelled.
    const QString outcome = succeeded       ? QStringLiteral("Backup complete")
                            : t.cancelled   ? QStringLiteral("Backup cancelled")
                            : t.interrupted ? QStringLiteral("Backup interrupted")
                                            : QStringLiteral("Backup failed");
    QStringList lines;
    lines << QStringLiteral("%1: %2, %3 (%4), %5 already there, %6")
                 .arg(outcome, count(t.accounts, "account", "accounts"),
                      count(t.stored, "new message", "new messages"), sizeText(t.bytes))
                 .arg(t.alreadyThere)
                 .arg(durationText(t.milliseconds));
    if (t.foldersUnchanged > 0)
        lines.last() += QStringLiteral(", %1 unchanged").arg(count(t.foldersUnchanged, "folder", "folders"));
    lines << QStringLiteral("Backup folder: %1")
                 .arg(t.backupFolder.isEmpty() ? QStringLiteral("none is set") : t.backupFolder);
    lines << t.notes;
    return lines;
}

QStringList causes(const RunTotals& t) {
    QStringList lines = t.failures.mid(0, kCausesShown);
    // With 14 failures the first ten are listed and this line says "... and 4 more".
    if (t.failures.size() > kCausesShown)
        lines << QStringLiteral("... and %1 more; the transaction log has them all")
                     .arg(t.failures.size() - kCausesShown);
    // Both fallbacks need an empty list, so the limit's text, once added, keeps the general line
    // below it out.
    if (lines.isEmpty() && t.interrupted) lines << status_texts::LimitReached;
    if (lines.isEmpty() && !t.cancelled)
        lines << QStringLiteral("the backup failed; the transaction log says why");
    return lines;
}

QString outcomeText(const RunTotals& t, bool succeeded) {
    if (succeeded)
        return QStringLiteral("Backup complete: %1 (%2) in %3")
            .arg(count(t.stored, "new message", "new messages"), sizeText(t.bytes),
                 durationText(t.milliseconds));
    if (t.cancelled) return QStringLiteral("Backup cancelled");
    if (t.interrupted) return status_texts::LimitReached;
    return status_texts::backupFailed(t.failures.isEmpty() ? QStringLiteral("see the transaction log")
                                                           : t.failures.first());
}

}  // namespace run_report

void RunTally::start(const QString& backupFolder) {
    totals_ = RunTotals();
    totals_.backupFolder = backupFolder;
    clock_.start();
    // The invalid timer and the empty folder key let the first progress step through.
    // shownFolderDone_ needs no reset, as it matters only while the folder is the one shown last.
    sinceShown_.invalidate();
    shownFolder_.clear();
    jobBytes_ = 0;
}

// Must come before the folder's first progress step: `sofar` counts the whole job, and the
// folder's own counts are differences from these bases. With 40 stored at the listing and 52 now,
// the folder shows 12 new.
void RunTally::folderListed(const QString& account, const CopyResult& sofar) {
    Q_UNUSED(account)
    folderStoredBase_ = sofar.stored;
    folderThereBase_ = sofar.alreadyThere + sofar.recorded;
    folderFailedBase_ = sofar.failed;
}

std::optional<RunStatus> RunTally::progress(const QString& account, const CopyProgress& p,
                                            const CopyResult& sofar) {
    // Kept even when the step is not shown, because jobFinished takes the job's bytes from the
    // last progress step.
    jobBytes_ = p.bytes;
    RunStatus r;
    r.phase = RunPhase::Progress;
    r.account = account;
    r.folder = p.folder;
    r.folderIndex = p.folderIndex;
    r.folderCount = p.folderCount;
    r.folderDone = p.done;
    r.folderTotal = p.total;
    r.folderStored = sofar.stored - folderStoredBase_;
    r.folderAlreadyThere = sofar.alreadyThere + sofar.recorded - folderThereBase_;
    r.folderFailed = sofar.failed - folderFailedBase_;
    r.runStored = totals_.stored + sofar.stored;
    r.runBytes = totals_.bytes + p.bytes;
    // The account is part of the key because folder indexes repeat: index 0 of the next account is
    // a new folder.
    const QString key = account + QLatin1Char('\n') + QString::number(p.folderIndex);
    const bool newFolder = key != shownFolder_;
    // A folder's completion passes the time limit once; a repeat of it waits like an ordinary
    // step. A new folder that is already complete is shown a single time for both reasons.
    const bool ends = r.folderComplete() && (newFolder || !shownFolderDone_);
    if (!newFolder && !ends && sinceShown_.isValid() && sinceShown_.elapsed() < kShowEveryMs)
        return std::nullopt;
    shownFolder_ = key;
    shownFolderDone_ = r.folderComplete();
    sinceShown_.start();
    return r;
}

void RunTally::jobFinished(const CopyResult& result) {
    ++totals_.accounts;
    totals_.stored += result.stored;
    totals_.alreadyThere += result.alreadyThere + result.recorded;
    totals_.foldersUnchanged += result.foldersSkipped;
    totals_.interrupted = totals_.interrupted || result.interrupted;
    // Moved into the totals and cleared, so the next job's bytes are not added on top of these,
    // and a job without a progress step adds nothing.
    totals_.bytes += jobBytes_;
    jobBytes_ = 0;
}

void RunTally::failure(const QString& cause) {
    // A cause shared by several accounts is listed once, at its first place; firstFailure and
    // outcomeText rely on that order.
    if (!cause.isEmpty() && !totals_.failures.contains(cause)) totals_.failures << cause;
}

void RunTally::note(const QString& line) { totals_.notes << line; }

RunTotals RunTally::finish(bool cancelled) {
    // A tally that was not started has no valid clock and reports zero time.
    totals_.milliseconds = clock_.isValid() ? clock_.elapsed() : 0;
    totals_.cancelled = cancelled;
    return totals_;
}

}  // namespace mk
