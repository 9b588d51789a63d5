/*
 * Runs search, reindex and mbox export for the command line and returns their exit codes. The
 * three commands get their index from openCaughtUp, which fills it from the backup folder when
 * that can be opened and prints its own error, so a null index just becomes exit code 1. A query
 * that search() rejects gives 2. search() yields only ids; the rows with path, date and subject
 * are fetched from them afterwards through hits().
 */
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>

#include "app/HeadlessCommands.h"
#include "core/BackupLocations.h"
#include "core/MessageIndex.h"
#include "platform/CommandOutput.h"
#include "platform/Log.h"
#include "search/IndexFiller.h"
#include "search/MboxExport.h"
#include "search/SearchIndex.h"

namespace mk {

namespace out = command_output;

namespace {

// One field of a tab-separated line: tabs and line breaks would split it.
QString field(QString text) {
    // Each such character becomes one space, so a line keeps its four columns and stays one line
    // whatever a subject contains.
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    return text;
}

QString messageIndexPath() { return SharedIndex::shared().storePath(); }

// The search index, brought up to date with the backup folder when a
// catch-up has not yet run to its end (the backups themselves keep it
// current after that). Null with the error printed when it cannot be.
std::unique_ptr<SearchIndex> openCaughtUp(bool rebuild) {
    QString error;
    std::unique_ptr<SearchIndex> index = SearchIndex::open(SearchIndex::defaultPath(), &error);
    if (!index) {
        out::printError(error);
        return nullptr;
    }
    // Emptying comes before the catch-up, so that a rebuild reads every message again instead of
    // only the missing ones.
    if (rebuild && !index->clear(&error)) {
        out::printError(QStringLiteral("the search index could not be emptied: %1").arg(error));
        return nullptr;
    }
    const backup_locations::RunFolder folder = backup_locations::chooseForRun();
    if (!folder.opened()) {
        // Searching what is indexed still works without the disk.
        if (rebuild) {
            out::printError(QStringLiteral("nothing to index: %1").arg(folder.reason()));
            return nullptr;
        }
        return index;
    }
    // The shortcut is not for a rebuild, whose index was emptied just above and has to be filled.
    if (!rebuild && search_filling::caughtUp(*index, folder.path)) return index;
    out::ProgressLine line;
    // Nothing here sets this flag; catchUp requires one, and the command lets it run to its end or
    // to an error.
    const std::atomic_bool stop = false;
    const search_filling::CatchUpResult result = search_filling::catchUp(
        folder.path, messageIndexPath(), *index, stop, [&](qint64 done, qint64 total) {
            line.show(QStringLiteral("Indexing the backup: %1 of %2 messages").arg(done).arg(total));
        });
    // The progress line has to go before an error or the results are printed, or they would share
    // its line.
    line.clear();
    if (!result.error.isEmpty()) {
        out::printError(result.error);
        return nullptr;
    }
    if (result.indexed > 0)
        mkLog(QStringLiteral("Search index: %1 messages of %2 indexed").arg(result.indexed).arg(folder.path));
    return index;
}

// The labels appear only in the JSON form. Text needs no field() here, because JSON escapes tabs
// and line breaks inside strings.
QJsonObject hitObject(const SearchHit& hit) {
    return {{QStringLiteral("path"), hit.path},
            {QStringLiteral("date"), hit.date.toLocalTime().toString(Qt::ISODate)},
            {QStringLiteral("from"), hit.from},
            {QStringLiteral("subject"), hit.subject},
            {QStringLiteral("labels"), QJsonArray::fromStringList(hit.labels)}};
}

}  // namespace

int searchCommand(const QString& query, qint64 limit, bool json) {
    const std::unique_ptr<SearchIndex> index = openCaughtUp(false);
    if (!index) return 1;
    QList<qint64> ids;
    QString error;
    // No match is not a failure: the loop below then prints nothing and the exit code is 0.
    if (!index->search(query, limit, &ids, &error)) {
        out::printError(QStringLiteral("the query cannot be used: %1").arg(error));
        return 2;
    }
    // In pages: a hundred thousand results need not all sit in memory as text.
    for (qsizetype start = 0; start < ids.size(); start += 500) {
        // mid() shortens the last page by itself: 1200 ids are fetched as 500, 500 and 200.
        for (const SearchHit& hit : index->hits(ids.mid(start, 500))) {
            // Compact JSON has no line breaks, so the output is one object a line and not one
            // array around them.
            if (json)
                out::printLine(
                    QString::fromUtf8(QJsonDocument(hitObject(hit)).toJson(QJsonDocument::Compact)));
            else
                out::printLine(QStringList{
                    field(hit.path), hit.date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                    field(hit.from), field(hit.subject)}
                                   .join(QLatin1Char('\t')));
        }
    }
    return 0;
}

int reindexCommand() {
    const std::unique_ptr<SearchIndex> index = openCaughtUp(true);
    if (!index) return 1;
    const QString line = QStringLiteral("The search index holds %1 messages").arg(index->count());
    out::printLine(line);
    mkLog(line);
    return 0;
}

int exportMboxCommand(const QString& query, const QString& file) {
    // Checked before the index is opened, so a name already taken is reported without waiting for
    // a catch-up.
    if (QFileInfo::exists(file)) {
        out::printError(QStringLiteral("%1 exists; choose another name").arg(file));
        return 1;
    }
    const std::unique_ptr<SearchIndex> index = openCaughtUp(false);
    if (!index) return 1;
    QList<qint64> ids;
    QString error;
    // A limit of 0 asks for every match; the export has no limit of its own.
    if (!index->search(query, 0, &ids, &error)) {
        out::printError(QStringLiteral("the query cannot be used: %1").arg(error));
        return 2;
    }
    // Oldest first, as mail programs keep an mbox.
    std::reverse(ids.begin(), ids.end());
    QList<mbox::Message> messages;
    // The messages follow the order of the reversed ids, and only path and date are handed to the
    // mbox writer.
    for (const SearchHit& hit : index->hits(ids)) messages.append({hit.path, hit.date});
    if (!mbox::write(messages, file, false, &error)) {
        out::printError(error);
        return 1;
    }
    out::printLine((messages.size() == 1 ? QStringLiteral("%1 message written to %2")
                                         : QStringLiteral("%1 messages written to %2"))
                       .arg(messages.size())
                       .arg(file));
    return 0;
}

}  // namespace mk
