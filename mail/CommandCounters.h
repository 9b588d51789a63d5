#pragma once
#include <QHash>
#include <QString>

namespace mk::mail {

// What the mail layer asked of servers since the process started, so a test or
// a benchmark can tell how much a run cost beyond its time.
struct CommandCounts {
    quint64 status = 0;          // STATUS commands
    quint64 examine = 0;         // EXAMINE (folders opened)
    quint64 listingFetches = 0;  // FETCH commands of listings
    quint64 listedMessages = 0;  // messages those listings returned
    quint64 contentFetches = 0;  // FETCH commands of message bodies
    quint64 flagFetches = 0;     // FETCH commands of flag changes (CHANGEDSINCE)
    quint64 signIns = 0;         // connections signed in
};

CommandCounts commandCounts();
// EXAMINE commands of each folder since the process started.
QHash<QString, quint64> examinesByFolder();

// Called in worker thread, by the commands.
enum class CountedCommand { Status, Examine, ListingFetch, ContentFetch, FlagFetch, SignIn };
void countCommand(CountedCommand command);
void countListedMessages(quint64 messages);
void countExamine(const QString& folder);

}  // namespace mk::mail
