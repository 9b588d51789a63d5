// The session against a scripted server that misbehaves on cue, for the
// answers Dovecot never gives: a NO or BAD after some FETCH responses, UIDs left
// out of an OK answer, BYE in the middle of a fetch, a stall inside a literal.
// It also offers X-GM-EXT-1, which Dovecot does not.
#include <QElapsedTimer>
#include <QtTest>

#include "mail/ImapSession.h"
#include "tests/fixtures/ScriptedImapServer.h"
#include "tests/mail/SessionRun.h"

using namespace mk::mail;
using mk::test::append;
using mk::test::fetchContent;
using mk::test::FetchedMessage;
using mk::test::run;
using mk::test::ScriptedImapServer;
using mk::test::sessionFor;
using Fault = ScriptedImapServer::FetchFault;

// Runs IMAP operations against a scripted server and checks how a bad answer surfaces: the error's
// code, scope and transience, and which messages were handed over before it. A test seeds the
// folder, sets the fault, omission or fixed answer, starts the server and only then opens a
// session. Data rows carry enum values that fetchWith and errorOf turn into session operations, so
// one test body serves several kinds of command. Where the session should survive a failure, a
// folder list on the same session proves it. The metatype declarations let the test tables hold
// these enums as columns.
Q_DECLARE_METATYPE(Fault::Action)
Q_DECLARE_METATYPE(ImapErrorCode)
Q_DECLARE_METATYPE(ErrorScope)

namespace {

// The folder that seed fills and most operations open. Error texts are compared against this exact
// name, so the brackets, slash and space have to come through unchanged.
const QString kFolder = QStringLiteral("[Gmail]/All Mail");

// Messages 1..count in kFolder, with UIDs 10, 20, 30 ...
void seed(ScriptedImapServer& server, int count, int bodySize = 64) {
    // Counting from 1 keeps n equal to the message's sequence number, and the tests rebuild
    // expected values from it: three messages end at UID 30.
    for (int n = 1; n <= count; ++n) {
        ScriptedImapServer::Message m;
        // The gaps of ten keep UIDs apart from sequence numbers and leave values such as 25 that
        // can be requested but belong to no message.
        m.uid = quint32(10 * n);
        // The broken-link test compares downloads with message(n) called without a size, so the
        // default bodySize of seed has to give the same bytes as that call.
        m.bytes = ScriptedImapServer::message(n, bodySize);
        m.flags = {"\\Seen"};
        // n is used as the minute, so the time is valid only up to 59 messages.
        m.internalDate = QDateTime(QDate(2016, 5, 3), QTime(8, n), Qt::UTC);
        // Larger than 2^53, so an id that passed through a double on its way would lose its last
        // digits: ...001 would come back as ...000.
        m.gmailMessageId = 1500000000000000000ULL + quint64(n);
        m.gmailLabels = {QStringLiteral("Work"), QStringLiteral("Travel")};
        server.addMessage(kFolder, m);
    }
}

// The session's ways of fetching: the listing (FETCH by sequence numbers)
// and batched contents (UID FETCH), of three messages or of one.
enum class Operation { Listing, Contents, OneMessage };

// Contents and OneMessage share a fault kind because both go through
// fetchMessagesContentOperation; only the listing uses another kind of FETCH.
Fault::Fetch fetchOf(Operation operation) {
    return operation == Operation::Listing ? Fault::Fetch::Listing : Fault::Fetch::Content;
}

// What an operation gives: the error, and how many messages were handed over.
struct Outcome {
    ImapError error;
    // For a listing this counts the entries in the result, for a batched download the handler
    // calls, and for one message whether any bytes came.
    int handed = 0;
};

// Runs one of the three fetches to its end and reduces it to an Outcome. timeoutMs limits the
// test's own wait in run, not the session's network time-out, and perBatch matters only for
// Contents.
Outcome fetchWith(ImapAsyncSession& session, Operation operation, QObject* context, int timeoutMs = 20000,
                  int perBatch = 500) {
    Outcome outcome;
    if (operation == Operation::Listing) {
        // A listing has no handler: its messages come only with the completion, so after a failure
        // the size of the result shows whether a partial listing leaked out.
        auto [error, listing] =
            run<MessageListing>(session.fetchMessagesByUIDOperation(kFolder), context, timeoutMs);
        outcome = {error, int(listing.messages.size())};
    } else if (operation == Operation::OneMessage) {
        // UID 10 is the first message of seed, so the server needs at least one seeded message
        // here.
        const FetchedMessage fetched = fetchContent(session, kFolder, 10, context, timeoutMs);
        outcome = {fetched.error, fetched.bytes.isEmpty() ? 0 : 1};
    } else {
        // The limit is set before the operation is made. With perBatch 1 the three requests become
        // three UID FETCH commands; with 500 they fit into one.
        session.setContentBatchLimits(perBatch, 1024 * 1024);
        auto op = session.fetchMessagesContentOperation(kFolder, {{10, 100}, {20, 100}, {30, 100}});
        // A message reported as missing would be counted too, since the handler ignores that flag.
        // The reference to outcome holds because run waits for the completion before this function
        // goes on.
        op->setMessageHandler([&](quint32, const QByteArray&, bool) { ++outcome.handed; });
        outcome.error = run<Unit>(op, context, timeoutMs).first;
    }
    return outcome;
}

}  // namespace

// This has to stand at global scope, after the enum, which is why it is apart from the
// declarations at the top.
Q_DECLARE_METATYPE(Operation)

class TestImapFaults : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, then the slot
    // without the suffix runs once for each row.
    void refusalInsideFetchAnswerFails_data();
    void refusalInsideFetchAnswerFails();
    void omittedUidIsMissingOnlyWhenGone_data();
    void omittedUidIsMissingOnlyWhenGone();
    void byeMidFetchIsConnectionError_data();
    void byeMidFetchIsConnectionError();
    void stallInsideLiteralTimesOutOnce_data();
    void stallInsideLiteralTimesOutOnce();
    void listingCarriesFolderStateAndGmailIds();
    void refusalIsReadIntoScope_data();
    void refusalIsReadIntoScope();
    void downloadKeepsWhatArrivedBeforeTheLinkBroke_data();
    void downloadKeepsWhatArrivedBeforeTheLinkBroke();
    void listingShortOfTheCountFailsTheFolder_data();
    void listingShortOfTheCountFailsTheFolder();

  private:
    // The context object given to each operation's start. As a member it outlives the sessions,
    // which are local to the test functions.
    QObject context_;
};

void TestImapFaults::refusalInsideFetchAnswerFails_data() {
    // Two ways lead to one message handed over. With 500 per batch all three UIDs share a command,
    // and the refusal follows the first response. With 1 per batch and faultyCommand 1, the
    // command for UID 10 is answered whole and the one for UID 20 is refused at once.
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Fault::Action>("action");
    QTest::addColumn<int>("perBatch");       // messages per UID FETCH of a download
    QTest::addColumn<int>("faultyCommand");  // how many matching fetches are answered whole first
    QTest::addColumn<int>("handed");         // messages handed over before the refusal
    using O = Operation;
    using A = Fault::Action;
    // A listing is all or nothing; a download keeps each message that
    // arrived whole before the refusal, also a download of one.
    QTest::addRow("listing, NO after one response") << O::Listing << A::TaggedNo << 500 << 0 << 0;
    QTest::addRow("listing, BAD after one response") << O::Listing << A::TaggedBad << 500 << 0 << 0;
    QTest::addRow("contents, NO after one response") << O::Contents << A::TaggedNo << 500 << 0 << 1;
    QTest::addRow("contents, BAD after one response") << O::Contents << A::TaggedBad << 500 << 0 << 1;
    // The third batch's command is already sent when the second is refused.
    QTest::addRow("contents, NO in the second of three batches") << O::Contents << A::TaggedNo << 1 << 1 << 1;
    // The bytes arrived whole before the NO, so they are kept although the operation as a whole
    // reports an error.
    QTest::addRow("one message, NO after its response") << O::OneMessage << A::TaggedNo << 500 << 0 << 1;
}

void TestImapFaults::refusalInsideFetchAnswerFails() {
    QFETCH(Operation, operation);
    QFETCH(Fault::Action, action);
    QFETCH(int, perBatch);
    QFETCH(int, faultyCommand);
    QFETCH(int, handed);
    ScriptedImapServer server;
    seed(server, 3);
    // With one message per command, a response before the refusal would already deliver that
    // batch's message and raise the count to 2. The refusal therefore comes first there, while in
    // a larger batch one response goes ahead of it.
    server.setFetchFault(
        {fetchOf(operation), action, perBatch == 1 ? 0 : 1, "[UNAVAILABLE] Backend went away (Failure)"},
        faultyCommand);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);

    const Outcome outcome = fetchWith(*session, operation, &context_, 20000, perBatch);
    QCOMPARE(outcome.error.code, ImapErrorCode::Protocol);
    // The server's line is taken apart: the bracketed code goes to responseCode without its
    // brackets, and the rest, "(Failure)" included, stays as the response.
    QCOMPARE(outcome.error.serverResponse, QStringLiteral("Backend went away (Failure)"));
    QCOMPARE(outcome.error.responseCode, QStringLiteral("UNAVAILABLE"));
    QVERIFY2(outcome.error.text.contains(QLatin1String("Backend went away")), qPrintable(outcome.error.text));
    // The text shown to a user has to name the folder as well as the server's reason.
    QVERIFY2(outcome.error.text.contains(kFolder), qPrintable(outcome.error.text));
    // RFC 5530's UNAVAILABLE: worth another try, on a new connection.
    QCOMPARE(outcome.error.scope, ErrorScope::Connection);
    QVERIFY(outcome.error.transient());
    QCOMPARE(outcome.handed, handed);
    // The session goes on, on a fresh connection where answers were still on their way.
    auto [error, folders] = run<QList<ImapFolder>>(session->fetchAllFoldersOperation(), &context_);
    QVERIFY2(!error, qPrintable(error.text));
}

void TestImapFaults::omittedUidIsMissingOnlyWhenGone_data() {
    QTest::addColumn<QList<quint32>>("requested");
    QTest::addColumn<QList<quint32>>("omitted");      // held back by the server, which still has them
    QTest::addColumn<QList<quint32>>("missing");      // expected as missing; ignored when the fetch fails
    QTest::addColumn<QString>("failure");             // a part of the error text; empty: no error
    QTest::addColumn<int>("perBatch");                // messages per UID FETCH
    QTest::addColumn<QList<quint32>>("handedFirst");  // handed over before the failure
    // Messages are handed over in request order, so the first unexplained gap stops the delivery:
    // 10 is handed over, 20 is held back, and 30 does not reach the handler although the server
    // did not withhold it.
    QTest::addRow("held back, still there: error")
        << QList<quint32>{10, 20, 30} << QList<quint32>{20} << QList<quint32>{}
        << QStringLiteral("messages 20 of \"%1\"").arg(kFolder) << 500 << QList<quint32>{10};
    // The gap is at the very first request, so nothing is handed over, not even 20. The error
    // lists both held-back UIDs.
    QTest::addRow("two held back of a batch")
        << QList<quint32>{10, 20, 30} << QList<quint32>{10, 30} << QList<quint32>{}
        << QStringLiteral("messages 10, 30 of \"%1\"").arg(kFolder) << 500 << QList<quint32>{};
    // No message was seeded with UID 25, so the search does not find it either and it is reported
    // as missing without an error. handedFirst stays empty because the test does not read it for a
    // successful row.
    QTest::addRow("really gone: missing") << QList<quint32>{10, 25, 30} << QList<quint32>{}
                                          << QList<quint32>{25} << QString() << 500 << QList<quint32>{};
    // With a batch per message the next command is in flight when an omission
    // is found: its answer is read before the UID SEARCH goes out.
    QTest::addRow("held back in the second of three batches")
        << QList<quint32>{10, 20, 30} << QList<quint32>{20} << QList<quint32>{}
        << QStringLiteral("messages 20 of \"%1\"").arg(kFolder) << 1 << QList<quint32>{10};
    QTest::addRow("gone, a batch per message") << QList<quint32>{10, 25, 30} << QList<quint32>{}
                                               << QList<quint32>{25} << QString() << 1 << QList<quint32>{};
}

void TestImapFaults::omittedUidIsMissingOnlyWhenGone() {
    QFETCH(QList<quint32>, requested);
    QFETCH(QList<quint32>, omitted);
    QFETCH(QList<quint32>, missing);
    QFETCH(QString, failure);
    QFETCH(int, perBatch);
    QFETCH(QList<quint32>, handedFirst);
    ScriptedImapServer server;
    seed(server, 3);
    // The server leaves these UIDs out of its UID FETCH answers but still has the messages, which
    // is what separates the failing rows from UID 25.
    server.omitFromUidFetch(omitted);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);
    session->setContentBatchLimits(perBatch, 1024 * 1024);

    QList<ContentRequest> requests;
    for (quint32 uid : requested) requests << ContentRequest{uid, 100};
    auto op = session->fetchMessagesContentOperation(kFolder, requests);
    QList<quint32> reportedMissing, handed;
    // A failed QCOMPARE in here records the failure but returns only from the lambda, so the test
    // function itself continues.
    op->setMessageHandler([&](quint32 uid, const QByteArray& bytes, bool gone) {
        handed << uid;
        if (gone) reportedMissing << uid;
        // Empty bytes and the missing flag have to go together: a message without content that is
        // not flagged would pass for a real, empty one.
        QCOMPARE(bytes.isEmpty(), gone);
    });
    const ImapError error = run<Unit>(op, &context_).first;
    // The server was asked, not trusted: the omission was checked by UID SEARCH.
    QVERIFY(server.commands().join('\n').contains("UID SEARCH UID"));
    // An empty failure text marks the rows that are expected to succeed.
    if (failure.isEmpty()) {
        QVERIFY2(!error, qPrintable(error.text));
        // A missing message also reaches the handler, in its place, so a successful run reports
        // every requested UID once and in order.
        QCOMPARE(handed, requested);
        QCOMPARE(reportedMissing, missing);
    } else {
        QCOMPARE(error.code, ImapErrorCode::Protocol);
        QVERIFY2(error.text.contains(failure), qPrintable(error.text));
        QCOMPARE(handed, handedFirst);
    }
}

void TestImapFaults::byeMidFetchIsConnectionError_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("handed");  // the download keeps the message that came before the BYE
    QTest::addRow("listing") << Operation::Listing << 0;
    // The BYE comes after one response, so UID 10 is kept here, while the listing above discards
    // the same partial answer.
    QTest::addRow("contents") << Operation::Contents << 1;
}

void TestImapFaults::byeMidFetchIsConnectionError() {
    QFETCH(Operation, operation);
    QFETCH(int, handed);
    ScriptedImapServer server;
    seed(server, 3);
    // One response is let through, then the BYE is sent and the connection closed, with no tagged
    // answer to the fetch.
    server.setFetchFault(
        {fetchOf(operation), Fault::Action::ByeAndClose, 1, "System going down for maintenance"});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);

    const Outcome outcome = fetchWith(*session, operation, &context_);
    // A BYE counts as a lost connection, unlike the NO and BAD of the refusal test, which give
    // Protocol.
    QCOMPARE(outcome.error.code, ImapErrorCode::Connection);
    QVERIFY2(outcome.error.text.contains(QLatin1String("connection to the server was lost")),
             qPrintable(outcome.error.text));
    QCOMPARE(outcome.error.scope, ErrorScope::Connection);
    QCOMPARE(outcome.handed, handed);
    // The session recovers on a new connection.
    auto [error, folders] = run<QList<ImapFolder>>(session->fetchAllFoldersOperation(), &context_);
    QVERIFY2(!error, qPrintable(error.text));
}

// A server that stops in the middle of a message: one time-out, not one per
// read of the message's literal. The bound is a behaviour check (two limits
// would mean the wait ran twice), not a speed target.
void TestImapFaults::stallInsideLiteralTimesOutOnce_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("afterResponses");
    QTest::addColumn<int>("handed");  // a download keeps what arrived whole before the stall
    using O = Operation;
    QTest::addRow("contents, literal beyond the stream buffer") << O::Contents << 300 * 1024 << 0 << 0;
    // The first message of 40 KB arrives whole and is handed over; the stall hits the literal of
    // the second.
    QTest::addRow("contents, second message, literal of 40 KB") << O::Contents << 40 * 1024 << 1 << 1;
    QTest::addRow("one message, small literal") << O::OneMessage << 2000 << 0 << 0;
    // One entry arrives whole before the stall, yet nothing is handed over, because a listing is
    // all or nothing.
    QTest::addRow("listing, header literal") << O::Listing << 64 << 1 << 0;
}

void TestImapFaults::stallInsideLiteralTimesOutOnce() {
    QFETCH(Operation, operation);
    QFETCH(int, bodySize);
    QFETCH(int, afterResponses);
    QFETCH(int, handed);
    ScriptedImapServer server;
    seed(server, 3, bodySize);
    server.setFetchFault({fetchOf(operation), Fault::Action::StallInLiteral, afterResponses, {}});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);
    // The shortest whole value keeps the test quick. The bound at the end is derived from it: one
    // wait takes about 1000 ms, two at least 2000 ms, so 1800 ms tells them apart.
    session->setTimeout(1);
    // Connecting and signing in happen before the timer starts, so the measured time is that of
    // the fetch alone.
    QVERIFY(!run<Unit>(session->checkAccountOperation(), &context_).first);  // signed in, folder not yet open

    QElapsedTimer timer;
    timer.start();
    // Ten seconds is far above the session's own time-out. If run gave up first, it would report
    // Protocol, and the check for Timeout would fail.
    const Outcome outcome = fetchWith(*session, operation, &context_, 10000);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(outcome.error.code, ImapErrorCode::Timeout);
    QVERIFY(outcome.error.transient());
    QCOMPARE(outcome.handed, handed);
    QVERIFY2(elapsed < 1800, qPrintable(QStringLiteral("timed out after %1 ms").arg(elapsed)));
}

void TestImapFaults::listingCarriesFolderStateAndGmailIds() {
    ScriptedImapServer server;
    // Set before the start like the other server settings, so that the session finds the extension
    // on offer when it connects.
    server.setGmailExtensions(true);
    seed(server, 3);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);

    auto [error, listing] = run<MessageListing>(session->fetchMessagesByUIDOperation(kFolder), &context_);
    QVERIFY2(!error, qPrintable(error.text));
    QCOMPARE(listing.uidValidity, 1u);
    // One above the highest seeded UID, 30.
    QCOMPARE(listing.uidNext, 31u);
    QCOMPARE(listing.messages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const ImapMessage& m = listing.messages[i];
        QCOMPARE(m.uid, quint32(10 * (i + 1)));
        QCOMPARE(m.gmailMessageId, 1500000000000000000ULL + quint64(i + 1));
        QCOMPARE(m.gmailLabels, (QStringList{QStringLiteral("Work"), QStringLiteral("Travel")}));
        QCOMPARE(m.messageID, QStringLiteral("%1.scripted@morrowkeep.test").arg(i + 1));
        // The whole value is compared, so a further flag bit besides the seeded \Seen would fail
        // too.
        QCOMPARE(m.flags, int(MessageFlagSeen));
    }
    // The values alone do not show how they were obtained; the command log proves that the session
    // asked for both attributes.
    const QByteArray sent = server.commands().join('\n');
    QVERIFY2(sent.contains("X-GM-MSGID") && sent.contains("X-GM-LABELS"), sent.constData());
}

namespace {

// What a refusal answers: the operation that sends the command.
enum class Step { SignIn, FolderList, OpenFolder, OneMessage, Download, Upload };

// Sends the command that belongs to the step and keeps only the error. The rows depend on this
// mapping: the command text in a row has to be one that its step really sends.
ImapError errorOf(ImapAsyncSession& session, Step step, QObject* context) {
    switch (step) {
        case Step::SignIn:
            return run<Unit>(session.checkAccountOperation(), context).first;
        case Step::FolderList:
            return run<QList<ImapFolder>>(session.fetchAllFoldersOperation(), context).first;
        // Listing the UIDs opens the folder and then searches it, so this step can be refused at
        // EXAMINE or at UID SEARCH.
        case Step::OpenFolder:
            return run<UidListing>(session.fetchUidsOperation(kFolder), context).first;
        case Step::OneMessage:
            return fetchContent(session, kFolder, 10, context).error;
        // The braces give op its own scope; without them the jump to the next case label would
        // cross its initialisation, which C++ forbids.
        case Step::Download: {
            auto op = session.fetchMessagesContentOperation(kFolder, {{10, 100}, {20, 100}, {30, 100}});
            return run<Unit>(op, context).first;
        }
        case Step::Upload:
            return append(session, QStringLiteral("INBOX"), ScriptedImapServer::message(9), 0, context).first;
    }
    // Reached only with a value outside the enum, as each step returns above.
    return {};
}

}  // namespace

Q_DECLARE_METATYPE(Step)

// The server's answer, as libetpan reads it, into one code and one scope.
void TestImapFaults::refusalIsReadIntoScope_data() {
    QTest::addColumn<Step>("step");
    QTest::addColumn<QByteArray>("command");
    // The answers carry no tag of their own. A row that starts with "* " sends an untagged
    // response, such as a BYE, in place of a NO.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<ImapErrorCode>("code");
    QTest::addColumn<ErrorScope>("scope");
    // In this table transient is true exactly in the rows with Connection scope; account, limit,
    // folder and message errors are not worth repeating as they are.
    QTest::addColumn<bool>("transient");
    QTest::addColumn<QString>("alert");
    using C = ImapErrorCode;
    using E = ErrorScope;
    // The long texts are held in variables because a row uses them twice: in the server's answer
    // after [ALERT], and as the alert that should come out, word for word and without the code.
    const QByteArray browser =
        "Please log in via your web browser: "
        "https://support.google.com/mail/accounts/answer/78754 (Failure)";
    const QByteArray imapOff =
        "Your account is not enabled for IMAP use. Please visit your Gmail settings "
        "page and enable your account for IMAP access. (Failure)";
    const QByteArray webLogin = "Web login required: https://support.google.com/mail/answer/78754 (Failure)";
    const QByteArray bandwidth = "Account exceeded command or bandwidth limits. (Failure)";
    QTest::addRow("sign-in, wrong password")
        << Step::SignIn << QByteArray("LOGIN")
        << QByteArray("NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)") << C::Authentication
        << E::Account << false << QString();
    // Without a response code the scope has to come from elsewhere than the bracketed part, yet
    // the result must equal that of the row above.
    QTest::addRow("sign-in, invalid credentials without a code")
        << Step::SignIn << QByteArray("LOGIN") << QByteArray("NO Invalid credentials (Failure)")
        << C::Authentication << E::Account << false << QString();
    QTest::addRow("sign-in, web browser")
        << Step::SignIn << QByteArray("LOGIN") << "NO [ALERT] " + browser << C::Authentication << E::Account
        << false << QString::fromLatin1(browser);
    QTest::addRow("sign-in, IMAP off")
        << Step::SignIn << QByteArray("LOGIN") << "NO [ALERT] " + imapOff << C::Authentication << E::Account
        << false << QString::fromLatin1(imapOff);
    QTest::addRow("sign-in, web login required")
        << Step::SignIn << QByteArray("LOGIN") << "NO [ALERT] " + webLogin << C::Authentication << E::Account
        << false << QString::fromLatin1(webLogin);
    // The code tells which step failed, the scope what the failure concerns: this is still a
    // failed sign-in, but the limit in the text makes it Limit instead of Account.
    QTest::addRow("sign-in, bandwidth limit")
        << Step::SignIn << QByteArray("LOGIN") << "NO [ALERT] " + bandwidth << C::Authentication << E::Limit
        << false << QString::fromLatin1(bandwidth);
    // A server that is temporarily unavailable must not look like a wrong password, so the scope
    // is Connection although the code is Authentication.
    QTest::addRow("sign-in, unavailable")
        << Step::SignIn << QByteArray("LOGIN") << QByteArray("NO [UNAVAILABLE] Temporary System Error")
        << C::Authentication << E::Connection << true << QString();
    QTest::addRow("folder list, server bug")
        << Step::FolderList << QByteArray("LIST") << QByteArray("NO [SERVERBUG] Internal error")
        << C::Protocol << E::Connection << true << QString();
    QTest::addRow("folder list, plain refusal")
        << Step::FolderList << QByteArray("LIST") << QByteArray("NO [ALERT] Folders cannot be listed now")
        << C::Protocol << E::Connection << true << QStringLiteral("Folders cannot be listed now");
    QTest::addRow("open, nonexistent")
        << Step::OpenFolder << QByteArray("EXAMINE")
        << QByteArray("NO [NONEXISTENT] Unknown Mailbox: [Gmail]/All Mail (Failure)") << C::NonExistentFolder
        << E::Folder << false << QString();
    QTest::addRow("open, plain refusal")
        << Step::OpenFolder << QByteArray("EXAMINE") << QByteArray("NO Mailbox cannot be opened")
        << C::NonExistentFolder << E::Folder << false << QString();
    // The counterpart of the plain refusal above: same step and same code, but a text about a
    // system error puts the blame on the connection, and the folder may be tried again.
    QTest::addRow("open, gmail system error")
        << Step::OpenFolder << QByteArray("EXAMINE") << QByteArray("NO System Error (Failure)")
        << C::NonExistentFolder << E::Connection << true << QString();
    QTest::addRow("open, BYE") << Step::OpenFolder << QByteArray("UID SEARCH")
                               << QByteArray("* BYE Temporary server maintenance") << C::Connection
                               << E::Connection << true << QString();
    QTest::addRow("one message, too large")
        << Step::OneMessage << QByteArray("UID FETCH") << QByteArray("NO [LIMIT] Message too large to fetch")
        << C::Protocol << E::Message << false << QString();
    QTest::addRow("one message, BYE")
        << Step::OneMessage << QByteArray("UID FETCH") << QByteArray("* BYE Server shutting down")
        << C::Connection << E::Connection << true << QString();
    // The same sentence as in the sign-in row, but sent under OVERQUOTA and not ALERT, so the
    // alert stays empty while the scope is again Limit.
    QTest::addRow("download, over quota")
        << Step::Download << QByteArray("UID FETCH") << "NO [OVERQUOTA] " + bandwidth << C::Protocol
        << E::Limit << false << QString();
    QTest::addRow("download, throttled")
        << Step::Download << QByteArray("UID FETCH") << QByteArray("NO [THROTTLED] Slow down") << C::Protocol
        << E::Limit << false << QString();
    // Three messages were asked for in one download and the answer names none of them, so the
    // refusal is put on the folder and not on a message.
    QTest::addRow("download, refusal of many messages")
        << Step::Download << QByteArray("UID FETCH") << QByteArray("NO Some messages could not be fetched")
        << C::Protocol << E::Folder << false << QString();
    QTest::addRow("upload, folder missing")
        << Step::Upload << QByteArray("APPEND") << QByteArray("NO [TRYCREATE] Mailbox doesn't exist")
        << C::NonExistentFolder << E::Folder << false << QString();
    QTest::addRow("upload, too big") << Step::Upload << QByteArray("APPEND")
                                     << QByteArray("NO [TOOBIG] Message too large") << C::Protocol
                                     << E::Message << false << QString();
}

void TestImapFaults::refusalIsReadIntoScope() {
    QFETCH(Step, step);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(ImapErrorCode, code);
    QFETCH(ErrorScope, scope);
    QFETCH(bool, transient);
    QFETCH(QString, alert);
    ScriptedImapServer server;
    seed(server, 3);
    server.answerWith(command, answer);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);

    const ImapError error = errorOf(*session, step, &context_);
    QCOMPARE(error.code, code);
    QCOMPARE(error.scope, scope);
    QCOMPARE(error.transient(), transient);
    // The helper has to agree with the scope in both directions, so rows without a limit check
    // that it returns false.
    QCOMPARE(isAccountLimit(error), scope == ErrorScope::Limit);
    QCOMPARE(error.alert, alert);
}

// A link that breaks in the middle of an answer: what arrived whole before is
// handed over, in request order, once; the rest fails as a lost connection.
void TestImapFaults::downloadKeepsWhatArrivedBeforeTheLinkBroke_data() {
    // With 2 per batch the five messages split into {10, 20}, {30, 40} and {50}. In the row that
    // breaks inside the second batch, the first is answered whole and 30 still arrives, which
    // gives 10, 20, 30.
    QTest::addColumn<int>("perBatch");        // messages per UID FETCH
    QTest::addColumn<int>("faultyCommand");   // fetches answered whole before the broken one
    QTest::addColumn<int>("afterResponses");  // messages of the broken answer sent before the break
    QTest::addColumn<QList<quint32>>("handed");
    QTest::addRow("one batch, after two messages") << 500 << 0 << 2 << QList<quint32>{10, 20};
    QTest::addRow("one batch, before any message") << 500 << 0 << 0 << QList<quint32>{};
    // The next batch's command is in flight when the second answer breaks.
    QTest::addRow("pipelined, inside the second batch") << 2 << 1 << 1 << QList<quint32>{10, 20, 30};
    // Two whole batches give four messages, and the break comes before 50, the only one in the
    // third.
    QTest::addRow("pipelined, at the start of the third batch")
        << 2 << 2 << 0 << QList<quint32>{10, 20, 30, 40};
}

void TestImapFaults::downloadKeepsWhatArrivedBeforeTheLinkBroke() {
    QFETCH(int, perBatch);
    QFETCH(int, faultyCommand);
    QFETCH(int, afterResponses);
    QFETCH(QList<quint32>, handed);
    ScriptedImapServer server;
    seed(server, 5);
    server.setFetchFault({Fault::Fetch::Content, Fault::Action::DropConnection, afterResponses, {}},
                         faultyCommand);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);
    session->setContentBatchLimits(perBatch, 1024 * 1024);

    QList<ContentRequest> requests;
    // Requests UIDs 10 to 50, the five seeded messages, in ascending order; the expected lists are
    // prefixes of this one.
    for (quint32 uid = 10; uid <= 50; uid += 10) requests << ContentRequest{uid, 100};
    auto op = session->fetchMessagesContentOperation(kFolder, requests);
    QList<quint32> got;
    op->setMessageHandler([&](quint32 uid, const QByteArray& bytes, bool missing) {
        got << uid;
        // A message lost with the link must not be reported as missing: that would claim the
        // server no longer has it, when it was only not received.
        QVERIFY(!missing);
        // Dividing by ten reverses the UID scheme of seed: UID 30 is message 3.
        QCOMPARE(bytes, ScriptedImapServer::message(int(uid / 10)));
    });
    const ImapError error = run<Unit>(op, &context_).first;
    QCOMPARE(error.code, ImapErrorCode::Connection);
    QCOMPARE(error.scope, ErrorScope::Connection);
    QVERIFY(error.transient());
    QCOMPARE(got, handed);
}

void TestImapFaults::listingShortOfTheCountFailsTheFolder_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("says");
    // A well-formed and successful answer that simply names no UID. Only the comparison with the
    // folder's count of 3 reveals that something is wrong.
    QTest::addRow("UID SEARCH finds none")
        << QByteArray("UID SEARCH") << QByteArray("* SEARCH\r\nOK SEARCH completed")
        << QStringLiteral("the server counts 3 messages but listed 0");
    // The check works upwards too: 40 was not seeded, and four UIDs against a count of three fail
    // just as none do.
    QTest::addRow("UID SEARCH finds one more")
        << QByteArray("UID SEARCH") << QByteArray("* SEARCH 10 20 30 40\r\nOK SEARCH completed")
        << QStringLiteral("the server counts 3 messages but listed 4");
    QTest::addRow("listing FETCH gives none") << QByteArray("FETCH") << QByteArray("OK FETCH completed")
                                              << QStringLiteral("the server counts 3 messages but listed 0");
}

void TestImapFaults::listingShortOfTheCountFailsTheFolder() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(QString, says);
    ScriptedImapServer server;
    seed(server, 3);
    server.answerWith(command, answer);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);

    // The command in the row picks the operation that sends it: FETCH belongs to the full listing
    // by sequence numbers, UID SEARCH to the listing of UIDs.
    const ImapError error =
        command == "FETCH"
            ? run<MessageListing>(session->fetchMessagesByUIDOperation(kFolder), &context_).first
            : run<UidListing>(session->fetchUidsOperation(kFolder), &context_).first;
    // The connection works and the commands ended in OK, so only this folder fails, and trying
    // again at once is not suggested.
    QCOMPARE(error.scope, ErrorScope::Folder);
    QVERIFY(!error.transient());
    // The whole text is compared, so the folder's name and both counts have to be right.
    QCOMPARE(error.text, QStringLiteral("Folder %1: %2").arg(kFolder, says));
}

// Runs the tests under a QCoreApplication: the waits in run need an event loop, but no display.
QTEST_GUILESS_MAIN(TestImapFaults)
#include "tst_imap_faults.moc"
