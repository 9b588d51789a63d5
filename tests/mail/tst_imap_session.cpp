// The session against a private Dovecot on 127.0.0.1. Each test starts its own
// server, so tests are independent and may run in parallel.
#include <QtTest>
#include <algorithm>
#include <mutex>
#include <random>
#include <set>

#include "core/AppSettings.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "mail/ImapSession.h"
#include "mail/PendingPassword.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TempHome.h"
#include "tests/mail/SessionRun.h"

using namespace mk::mail;
using mk::test::append;
using mk::test::DovecotServer;
using mk::test::fetchContent;
using mk::test::FetchedMessage;
using mk::test::run;
using mk::test::sessionFor;

// Drives the IMAP session through sign-in, folder listing, fetching, appending, cancelling and
// time-outs, and checks both what the caller gets and what went over the wire. A typical test
// seeds and starts a server, builds a session for it and hands an operation to a helper that waits
// for the result. Tests about timing start operations themselves and pause and resume the server
// to hold them at a known point. LogRecorder is the witness of the traffic: worker threads fill it
// while the test thread searches it. Seeding and login refusals are set up before the server
// starts.
Q_DECLARE_METATYPE(DovecotServer::Certificate)
Q_DECLARE_METATYPE(ImapErrorCode)

namespace {

// Collects what a connection logger is given, from any worker thread.
struct LogRecorder {
    struct Entry {
        int connection;
        ConnectionLogType type;
        QByteArray bytes;
    };
    // Guards entries. Each reader below takes it too, because tests poll the log while a
    // connection may still be writing to it.
    std::mutex mutex;
    QList<Entry> entries;

    // The returned function holds a bare pointer to this recorder, so the recorder must outlive
    // the session that logs to it. The tests get this by declaring the recorder before the
    // session, since locals are destroyed in reverse order.
    ConnectionLogger logger() {
        return [this](int connection, ConnectionLogType type, const QByteArray& bytes) {
            std::lock_guard lock(mutex);
            entries.append({connection, type, bytes});
        };
    }
    // Joins the bytes in order of arrival, so a text that came in two pieces is still found. With
    // several connections at work their pieces may be interleaved, and a search for a longer text
    // could then miss.
    QByteArray all(std::optional<ConnectionLogType> type = std::nullopt) {
        std::lock_guard lock(mutex);
        QByteArray out;
        for (const Entry& e : entries)
            if (!type || e.type == *type) out += e.bytes;
        return out;
    }
    // Gives the distinct connection numbers that logged something, so a connection that was opened
    // but stayed silent does not show here.
    std::set<int> connections() {
        std::lock_guard lock(mutex);
        std::set<int> out;
        for (const Entry& e : entries) out.insert(e.connection);
        return out;
    }
    bool empty() {
        std::lock_guard lock(mutex);
        return entries.isEmpty();
    }
};

// Two levels, accented letters in both and a space in the second, so one name exercises the
// decoding of folder names and the splitting of paths. The server has this folder without any
// seeding: the append test finds it empty and the folder test finds it listed.
const QString kNonAscii = QString::fromUtf8("Reçus/Été 2016");

}  // namespace

// QtTest calls the private slots as tests. A slot ending in _data runs first and fills a table,
// and the test of the same name then runs once per row, reading its values with QFETCH.
class TestImapSession : public QObject {
    Q_OBJECT
  private slots:
    void certificates_data();
    void certificates();
    void wrongPasswordFailsFirstOperation_data();
    void wrongPasswordFailsFirstOperation();
    void gmailRefusalTextsReachErrorAndLogger_data();
    void gmailRefusalTextsReachErrorAndLogger();
    void foldersListedAndSplit();
    void listingGivesUidsFlagsDatesAndMessageIds_data();
    void listingGivesUidsFlagsDatesAndMessageIds();
    void bigFolderListedWholeInOrder();
    void contentBytesIdenticalToStoredMessage();
    void appendWithFlagsReadBack();
    void batchedContentFetchDeliversEachOnceInRequestOrder();
    void cancelledOperationNeverCompletes_data();
    void cancelledOperationNeverCompletes();
    void threeOperationsRunAtOnceOnThreeConnections();
    void passwordNeverReachesTheLogger();
    void passwordHandedOverLater_data();
    void passwordHandedOverLater();
    void stalledServerTimesOut();
    void imapHostIsAnsweredInOnePlace_data();
    void imapHostIsAnsweredInOnePlace();

  private:
    // The context object handed to operations whose callbacks are wanted. It lives as long as the
    // test object, so it never ends an operation early; the cancel test makes a shorter-lived one
    // for that.
    QObject context_;
};

void TestImapSession::certificates_data() {
    // The two enum types can be columns here, and be read back by QFETCH, because they are
    // declared as metatypes at the top.
    QTest::addColumn<DovecotServer::Certificate>("certificate");
    QTest::addColumn<QString>("host");
    QTest::addColumn<ImapErrorCode>("code");
    // A word the error text must contain, whatever its case. It stays empty in the rows that sign
    // in, where the test returns before looking at it.
    QTest::addColumn<QString>("reason");
    using C = DovecotServer::Certificate;
    QTest::addRow("trusted test CA, by address")
        << C::Trusted << "127.0.0.1" << ImapErrorCode::None << QString();
    QTest::addRow("trusted test CA, by name")
        << C::Trusted << "localhost" << ImapErrorCode::None << QString();
    QTest::addRow("unknown issuer") << C::UnknownIssuer << "127.0.0.1" << ImapErrorCode::Certificate
                                    << "issuer";
    QTest::addRow("wrong address") << C::WrongHost << "127.0.0.1" << ImapErrorCode::Certificate << "mismatch";
    QTest::addRow("wrong host name") << C::WrongHost << "localhost" << ImapErrorCode::Certificate
                                     << "mismatch";
    QTest::addRow("self-signed") << C::SelfSigned << "localhost" << ImapErrorCode::Certificate << "self";
}

void TestImapSession::certificates() {
    QFETCH(DovecotServer::Certificate, certificate);
    QFETCH(QString, host);
    QFETCH(ImapErrorCode, code);
    QFETCH(QString, reason);
    DovecotServer server(certificate);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogRecorder log;
    auto session = sessionFor(server);
    // Puts the row's host in place of the one sessionFor() chose. Name and address reach the same
    // server but are checked against different entries in the certificate, which is why both are
    // tried. The port travels inside the host string.
    session->setHostname(host + ':' + QString::number(server.port()));
    session->setConnectionLogger(log.logger());

    auto [error, unit] = run<Unit>(session->checkAccountOperation(), &context_);
    QCOMPARE(error.code, code);
    if (code == ImapErrorCode::None) {
        // Dovecot's answer to a good LOGIN. Finding it shows that the operation went all the way
        // to a sign-in and did not merely finish the handshake.
        QVERIFY(log.all(ConnectionLogType::Received).contains("Logged in"));
        return;
    }
    QVERIFY2(error.text.contains(reason, Qt::CaseInsensitive), qPrintable(error.text));
    QVERIFY2(error.text.contains("certificate"), qPrintable(error.text));
    // Refused during the handshake: not one IMAP byte either way, no sign-in.
    QVERIFY(log.empty());
    QVERIFY(!server.log().contains("Login:"));
}

void TestImapSession::wrongPasswordFailsFirstOperation_data() {
    QTest::addColumn<int>("kind");
    QTest::addRow("check account") << 0;
    QTest::addRow("fetch folders") << 1;
    QTest::addRow("listing") << 2;
    QTest::addRow("contents") << 3;
    QTest::addRow("append") << 4;
}

// The session signs in on demand, inside whichever operation comes first. Each row therefore makes
// a new session and starts a different kind of operation, and all five must report the refused
// sign-in in the same way.
void TestImapSession::wrongPasswordFailsFirstOperation() {
    QFETCH(int, kind);
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server, "not the password");
    ImapError error;
    switch (kind) {
        case 0:
            error = run<Unit>(session->checkAccountOperation(), &context_).first;
            break;
        case 1:
            error = run<QList<ImapFolder>>(session->fetchAllFoldersOperation(), &context_).first;
            break;
        case 2:
            error = run<MessageListing>(session->fetchMessagesByUIDOperation("INBOX"), &context_).first;
            break;
        case 3:
            // The pair is a UID and a size in bytes. No message handler is set, as the operation
            // has to fail before there is any content to deliver.
            error = run<Unit>(session->fetchMessagesContentOperation("INBOX", {{1, 100}}), &context_).first;
            break;
        case 4:
            error = append(*session, "INBOX", "Subject: x\r\n\r\nx\r\n", 0, &context_).first;
            break;
    }
    QCOMPARE(error.code, ImapErrorCode::Authentication);
    QVERIFY2(error.serverResponse.contains("Authentication failed"), qPrintable(error.serverResponse));
    QCOMPARE(error.responseCode, QStringLiteral("AUTHENTICATIONFAILED"));
}

void TestImapSession::gmailRefusalTextsReachErrorAndLogger_data() {
    // Gmail's own words; the sign-in check recognises them in the error's server text.
    QTest::addColumn<QString>("refusal");
    QTest::addRow("invalid credentials") << "[AUTHENTICATIONFAILED] Invalid credentials (Failure)";
    QTest::addRow("web browser") << "[ALERT] Please log in via your web browser: "
                                    "https://support.google.com/mail/accounts/answer/78754 (Failure)";
    QTest::addRow("imap not enabled")
        << "[ALERT] Your account is not enabled for IMAP use. Please visit your Gmail "
           "settings page and enable your account for IMAP access. (Failure)";
}

// The fixture refuses this user with the given text even though the session holds the right
// password. The text must come through whole, because callers tell the cases apart by its wording.
void TestImapSession::gmailRefusalTextsReachErrorAndLogger() {
    QFETCH(QString, refusal);
    DovecotServer server;
    server.addLoginRefusal(server.user(), refusal);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogRecorder log;
    auto session = sessionFor(server);
    session->setConnectionLogger(log.logger());
    auto [error, unit] = run<Unit>(session->checkAccountOperation(), &context_);
    QCOMPARE(error.code, ImapErrorCode::Authentication);
    // Skips the bracket and the space after it. For "[ALERT] Please log in" the bracket is at
    // index 6, so the text starts at index 8 with "Please".
    const QString text = refusal.mid(refusal.indexOf(']') + 2);  // libetpan keeps the text after the code
    QVERIFY2(error.serverResponse.contains(text), qPrintable(error.serverResponse));
    // Takes what stands between the brackets: with "]" at index 6, mid(1, 5) gives "ALERT".
    QCOMPARE(error.responseCode, refusal.mid(1, refusal.indexOf(']') - 1));
    // The logger sees the reply as the server sent it, code and line end included, whereas the
    // error holds code and text apart.
    QVERIFY(log.all(ConnectionLogType::Received).contains(" NO " + refusal.toUtf8() + "\r\n"));
}

void TestImapSession::foldersListedAndSplit() {
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogRecorder log;
    auto session = sessionFor(server);
    // The namespace is learned from the server, so it is empty until the folders have been
    // fetched. The same call is checked again after the fetch.
    QVERIFY(!session->defaultNamespace());
    session->setConnectionLogger(log.logger());
    auto [error, folders] = run<QList<ImapFolder>>(session->fetchAllFoldersOperation(), &context_);
    QVERIFY2(!error, qPrintable(error.text));
    QStringList paths;
    for (const ImapFolder& f : folders) {
        paths << f.path;
        QCOMPARE(f.delimiter, QChar('/'));
    }
    for (const QString& expected :
         QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail", "Work/Projects/2016", kNonAscii})
        QVERIFY2(paths.contains(expected), qPrintable(paths.join(", ")));
    // Non-ASCII letters travel as modified UTF-7: "ç" is U+00E7 and becomes "&AOc-". Finding this
    // form in the log, and the plain name among the paths, proves that the session did the
    // decoding.
    QVERIFY(log.all(ConnectionLogType::Received)
                .contains("Re&AOc-us/&AMk-t&AOk- 2016"));  // decoded from the wire

    const auto ns = session->defaultNamespace();
    QVERIFY(ns);
    // With an empty prefix nothing is cut off the front of a path, so the first component below is
    // the top folder itself.
    QCOMPARE(ns->prefix, QString());
    QCOMPARE(ns->delimiter, QChar('/'));
    QCOMPARE(ns->componentsFromPath("Work/Projects/2016"), (QStringList{"Work", "Projects", "2016"}));
    QCOMPARE(ns->componentsFromPath(kNonAscii),
             (QStringList{QString::fromUtf8("Reçus"), QString::fromUtf8("Été 2016")}));
}

void TestImapSession::listingGivesUidsFlagsDatesAndMessageIds_data() {
    QTest::addColumn<QString>("folder");
    QTest::addRow("inbox") << "INBOX";
    QTest::addRow("gmail all mail") << "[Gmail]/All Mail";
    QTest::addRow("non-ascii name") << kNonAscii;
}

void TestImapSession::listingGivesUidsFlagsDatesAndMessageIds() {
    QFETCH(QString, folder);
    using S = DovecotServer;
    // One message per entry, from no flags at all to five at once. The listing is later compared
    // with these same numbers, so the fixture's flag values and the session's must be equal.
    const QList<int> flags = {0,
                              S::Seen,
                              S::Seen | S::Flagged,
                              S::Answered | S::Forwarded,
                              S::Draft | S::Deleted,
                              S::Seen | S::MDNSent | S::Submitted | S::SubmitPending};
    QList<S::Message> messages;
    const QDateTime received(QDate(2017, 3, 4), QTime(5, 6, 7), Qt::UTC);
    for (int i = 0; i < flags.size(); ++i) {
        messages << S::message(i + 1, flags[i], 100 + i);
        // Each message gets its own arrival second, 05:06:07 for the first and 05:06:08 for the
        // next, so a mix-up between neighbours shows. The arrival date also differs by months from
        // the Date header, so the two cannot be taken for each other.
        messages.last().internalDate = received.addSecs(i);
    }
    // A header folded over two lines and a message without Message-ID.
    messages[1].bytes.replace("Message-ID: <", "Message-ID:\r\n <");
    // The exact header line has to match, or replace() changes nothing. The check on messageID
    // below would then fail, as it expects an empty one for index 2.
    messages[2].bytes.replace("Message-ID: <3.seed@morrowkeep.test>\r\n", "");
    S server;
    server.seed(folder, messages);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);
    auto [error, listing] = run<MessageListing>(session->fetchMessagesByUIDOperation(folder), &context_);
    QVERIFY2(!error, qPrintable(error.text));
    QVERIFY(listing.uidValidity != 0);
    // UIDs start at 1 in a new folder, so after six messages the next one is 7.
    QCOMPARE(listing.uidNext, quint32(messages.size() + 1));
    const QList<ImapMessage>& listed = listing.messages;
    QCOMPARE(listed.size(), messages.size());
    for (int i = 0; i < listed.size(); ++i) {
        const ImapMessage& m = listed[i];
        QCOMPARE(m.uid, quint32(i + 1));
        QCOMPARE(m.flags, flags[i]);
        QCOMPARE(m.messageID, i == 2 ? QString() : QString::fromLatin1(S::messageId(i + 1)));
        const int n = i + 1;
        // Rebuilds the Date header that the fixture writes for message n. For n = 1 this is 2 May
        // 2016, 10:11, seven hours behind UTC.
        const QDateTime written(QDate(2016, 5, 1 + n % 9), QTime(10, 10 + n % 50), QTimeZone(-7 * 3600));
        QCOMPARE(m.date, written);
        // QDateTime compares points in time, so the line above would also accept the same moment
        // given in UTC. This one makes sure that the sender's offset is kept.
        QCOMPARE(m.date.offsetFromUtc(), -7 * 3600);
        QCOMPARE(m.internalDate, received.addSecs(i));
        // The size is taken after the header edits above, so the folded message counts two bytes
        // more than the fixture made it.
        QCOMPARE(m.size, quint64(messages[i].bytes.size()));
        QVERIFY(m.gmailLabels.isEmpty());  // Dovecot offers no X-GM-EXT-1
        QCOMPARE(m.gmailMessageId, quint64(0));
    }
}

// Big folders are listed in slices; every message must come once, in order.
void TestImapSession::bigFolderListedWholeInOrder() {
    DovecotServer server;
    QList<DovecotServer::Message> messages;
    for (int n = 1; n <= 4500; ++n)
        messages << DovecotServer::message(n, n % 3 ? 0 : DovecotServer::Seen, 16);
    server.seed("[Gmail]/All Mail", messages);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);
    auto [error, listing] =
        run<MessageListing>(session->fetchMessagesByUIDOperation("[Gmail]/All Mail"), &context_);
    QVERIFY2(!error, qPrintable(error.text));
    const QList<ImapMessage>& listed = listing.messages;
    QCOMPARE(listed.size(), 4500);
    for (int i = 0; i < listed.size(); ++i) {
        // Index i must hold UID i + 1 throughout. A message that is repeated, lost or out of order
        // at the edge of a slice breaks this from that place on.
        QCOMPARE(listed[i].uid, quint32(i + 1));
        QCOMPARE(listed[i].messageID, QString::fromLatin1(DovecotServer::messageId(i + 1)));
        QCOMPARE(listed[i].flags, (i + 1) % 3 ? 0 : int(MessageFlagSeen));
    }
}

void TestImapSession::contentBytesIdenticalToStoredMessage() {
    DovecotServer server;
    QList<DovecotServer::Message> messages{DovecotServer::message(1),
                                           DovecotServer::message(2, 0, 3 * 1024 * 1024)};
    // Bytes a careless client might alter: NUL, 8-bit text, a line of dots.
    messages << DovecotServer::message(3);
    messages[2].bytes += QByteArray("caf\xc3\xa9 \x01\x7f\r\n.\r\n..\r\n", 16);
    server.seed(kNonAscii, messages);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);
    for (int i = 0; i < messages.size(); ++i) {
        const FetchedMessage fetched = fetchContent(*session, kNonAscii, quint32(i + 1), &context_);
        QVERIFY2(!fetched.error, qPrintable(fetched.error.text));
        // The sizes are compared first so that a failure prints two numbers. The comparison of the
        // bytes after it can only say that they differ.
        QCOMPARE(fetched.bytes.size(), messages[i].bytes.size());
        QVERIFY(fetched.bytes == messages[i].bytes);
    }
    // A UID the folder does not hold is said to be missing, never given as empty bytes.
    const FetchedMessage none = fetchContent(*session, kNonAscii, 99, &context_);
    // An absent message is not a failure of the operation: error stays clear and the missing flag
    // alone tells the caller.
    QVERIFY2(!none.error, qPrintable(none.error.text));
    QVERIFY(none.missing);
}

void TestImapSession::appendWithFlagsReadBack() {
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);
    const QByteArray message = DovecotServer::message(7, 0, 500).bytes;
    const int flags = MessageFlagSeen | MessageFlagFlagged | MessageFlagForwarded;
    auto [error, appended] = append(*session, kNonAscii, message, flags, &context_);
    QVERIFY2(!error, qPrintable(error.text));
    QCOMPARE(appended.uid, 1u);  // Dovecot says it through UIDPLUS

    auto [listError, listing] =
        run<MessageListing>(session->fetchMessagesByUIDOperation(kNonAscii), &context_);
    QVERIFY2(!listError, qPrintable(listError.text));
    const QList<ImapMessage>& listed = listing.messages;
    QCOMPARE(listed.size(), 1);
    // The three flags must come back and no others, so a flag that the server or the session added
    // on its own would fail here.
    QCOMPARE(listed[0].flags, flags);
    const FetchedMessage fetched = fetchContent(*session, kNonAscii, listed[0].uid, &context_);
    QVERIFY(!fetched.error);
    QVERIFY(fetched.bytes == message);

    // The server's refusal of an unknown folder must reach the caller as an error, and not as an
    // appended message without a UID.
    auto [missingError, none] = append(*session, "No/Such/Folder", message, 0, &context_);
    QVERIFY(missingError);
}

void TestImapSession::batchedContentFetchDeliversEachOnceInRequestOrder() {
    DovecotServer server;
    QList<DovecotServer::Message> messages;
    for (int i = 1; i <= 23; ++i) messages << DovecotServer::message(i, 0, 50 * i);
    server.seed("[Gmail]/All Mail", messages);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogRecorder log;
    auto session = sessionFor(server);
    session->setConnectionLogger(log.logger());
    // At most 5 messages or 1 MiB per command. The messages here are small, so the count is what
    // closes a batch.
    session->setContentBatchLimits(5, 1024 * 1024);

    QList<ContentRequest> requests;
    for (quint32 uid = 1; uid <= 23; ++uid)
        requests << ContentRequest{uid, quint64(messages[int(uid) - 1].bytes.size())};
    // The fixed seed makes the shuffle repeatable on a given library. The order must differ from
    // that of the UIDs, since a server would normally answer in UID order and hide a missing
    // re-sort.
    std::shuffle(requests.begin(), requests.end(), std::mt19937(42));
    // Index 7 lies inside the second batch, which covers indexes 5 to 9. The missing message must
    // therefore be reported in its turn, between messages that do exist.
    requests.insert(7, ContentRequest{999, 10});  // no longer on the server

    auto op = session->fetchMessagesContentOperation("[Gmail]/All Mail", requests);
    QList<quint32> order;
    bool allIdentical = true, missingReported = false;
    // The handler writes to locals by reference, which is sound because run() below returns only
    // when the operation is done.
    op->setMessageHandler([&](quint32 uid, const QByteArray& bytes, bool missing) {
        order << uid;
        if (uid == 999)
            missingReported = missing && bytes.isEmpty();
        else
            allIdentical &= !missing && bytes == messages[int(uid) - 1].bytes;
    });
    auto [error, unit] = run<Unit>(op, &context_);
    QVERIFY2(!error, qPrintable(error.text));
    QList<quint32> expected;
    for (const auto& r : requests) expected << r.uid;
    // Besides the order this proves that the handler ran once for each request. Without it
    // allIdentical, which starts as true, could pass with nothing delivered.
    QCOMPARE(order, expected);
    QVERIFY(allIdentical);
    QVERIFY(missingReported);
    // 24 requests at 5 per command: 5 round trips, not 24.
    QCOMPARE(log.all(ConnectionLogType::Sent).count("UID FETCH"), 5);
}

void TestImapSession::cancelledOperationNeverCompletes_data() {
    QTest::addColumn<QString>("how");
    QTest::addRow("cancel while queued") << "queued";
    QTest::addRow("cancel in flight") << "in flight";
    QTest::addRow("cancel all in flight") << "all";
    QTest::addRow("cancel between batches") << "batches";
    QTest::addRow("context destroyed") << "context";
    QTest::addRow("session destroyed") << "session";
}

void TestImapSession::cancelledOperationNeverCompletes() {
    QFETCH(QString, how);
    DovecotServer server;
    QList<DovecotServer::Message> messages;
    for (int i = 1; i <= 50; ++i) messages << DovecotServer::message(i);
    server.seed("INBOX", messages);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogRecorder log;
    auto session = sessionFor(server);
    // With a single connection a second operation has to queue behind the first, which the
    // "queued" row depends on.
    session->setMaximumConnections(1);
    session->setConnectionLogger(log.logger());
    // Signing in first means that a later pause catches a command under way and not the handshake
    // or the login.
    QVERIFY(!run<Unit>(session->checkAccountOperation(), &context_).first);  // signed in

    int completions = 0, handled = 0;
    // Generic in its second argument, so it fits operations with different result types. It counts
    // failures as well as successes: a cancelled operation must not report even an error.
    auto count = [&](const ImapError&, const auto&) { ++completions; };
    if (how == "queued") {
        server.pause();  // keeps the first operation busy
        auto first = session->fetchAllFoldersOperation();
        first->start(&context_, count);
        auto second = session->fetchMessagesByUIDOperation("INBOX");
        second->start(&context_, count);
        second->cancel();
        server.resume();
        // The first operation still has to finish, so cancelling its neighbour does no harm to it.
        // The count is checked again after a further wait, in case the cancelled one reports late.
        QTRY_COMPARE(completions, 1);
    } else if (how == "batches") {
        // One message per command makes 50 batches, which leaves plenty still to be sent when the
        // third message cancels the operation.
        session->setContentBatchLimits(1, 1024 * 1024);
        QList<ContentRequest> requests;
        for (quint32 uid = 1; uid <= 50; ++uid) requests << ContentRequest{uid, 100};
        auto op = session->fetchMessagesContentOperation("INBOX", requests);
        // Captures op by reference. A copy of the shared pointer, kept in the operation's own
        // handler, would make the operation hold itself alive.
        op->setMessageHandler([&](quint32, const QByteArray&, bool) {
            if (++handled == 3) op->cancel();  // from inside the handler
        });
        op->start(&context_, count);
        QTest::qWait(1500);
        QCOMPARE(handled, 3);
    } else {
        server.pause();  // the command is sent but never answered until resumed
        auto op = session->fetchMessagesByUIDOperation("INBOX");
        // A context of its own, so that the "context" row can destroy it while context_ stays
        // alive for the rest of the test.
        auto context = std::make_unique<QObject>();
        op->start(context.get(), count);
        // EXAMINE opens the folder for reading. Once it is in the log the operation is truly in
        // flight; cancelling sooner might only take it out of the queue, which another row covers.
        QTRY_VERIFY(log.all(ConnectionLogType::Sent).contains("EXAMINE"));
        if (how == "all")
            session->cancelAllOperations();
        else if (how == "context")
            context.reset();
        else if (how == "session") {
            QElapsedTimer timer;
            timer.start();
            session.reset();
            // Closing does not wait for the stalled server (the time-out is 60 s).
            QVERIFY(timer.elapsed() < 5000);
        } else
            op->cancel();
        server.resume();
    }
    // Gives a late callback time to arrive after the server has answered. The counts prove nothing
    // unless the event loop has run.
    QTest::qWait(500);
    QCOMPARE(completions, how == "queued" ? 1 : 0);
    if (!session) return;
    // The session goes on working after a cancel (on a fresh connection if needed).
    auto [error, folders] = run<QList<ImapFolder>>(session->fetchAllFoldersOperation(), &context_);
    QVERIFY2(!error, qPrintable(error.text));
    QCOMPARE(completions, how == "queued" ? 1 : 0);
}

void TestImapSession::threeOperationsRunAtOnceOnThreeConnections() {
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    {
        // Dovecot starts its login and auth processes on first use; pausing it
        // half-way through that start can leave a login waiting for half a minute.
        auto warmUp = sessionFor(server);
        auto [error, unit] = run<Unit>(warmUp->checkAccountOperation(), &context_);
        QVERIFY2(!error, qPrintable(error.text));
    }
    LogRecorder log;
    auto session = sessionFor(server);
    session->setConnectionLogger(log.logger());
    server.pause();  // every connection waits in its TLS handshake: all are open at once
    int completions = 0;
    int delivered = 0;
    // Keeps the four operations, and the handlers set on them, reachable until all have completed.
    QList<std::shared_ptr<FetchContentsOperation>> ops;
    for (int i = 0; i < 4; ++i) {
        ops << session->fetchMessagesContentOperation("INBOX", {{1, 100}});
        ops.last()->setMessageHandler([&](quint32, const QByteArray& bytes, bool missing) {
            // Inside a lambda QVERIFY returns from the lambda only. The failure is recorded, but
            // the test goes on and delivered stays one short.
            QVERIFY(!missing && !bytes.isEmpty());
            ++delivered;
        });
        ops.last()->start(&context_, [&](const ImapError& error, const Unit&) {
            QVERIFY2(!error, qPrintable(error.text));
            ++completions;
        });
    }
    QCOMPARE(session->connectionCount(), 3);  // the fourth waits for a free connection
    server.resume();
    // All handshakes and logins still lie ahead when the server resumes, so this waits up to 20 s
    // where QTRY_COMPARE would give up after 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(completions, 4, 20000);
    QCOMPARE(delivered, 4);
    QCOMPARE(session->connectionCount(), 3);
    // Connections are numbered from 1. The absence of a 4 shows that the last operation reused a
    // connection instead of opening another.
    QCOMPARE(log.connections(), (std::set<int>{1, 2, 3}));
}

void TestImapSession::passwordNeverReachesTheLogger() {
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogRecorder log;
    {
        auto session = sessionFor(server);
        session->setConnectionLogger(log.logger());
        QVERIFY(!run<Unit>(session->checkAccountOperation(), &context_).first);
        QVERIFY(!run<MessageListing>(session->fetchMessagesByUIDOperation("INBOX"), &context_).first);
        // The wrong password ends with the right one, so the one search for the right password
        // below would find either of them.
        auto wrong = sessionFor(server, "wrong-" + server.password());
        wrong->setConnectionLogger(log.logger());
        QVERIFY(run<Unit>(wrong->checkAccountOperation(), &context_).first);
    }
    const QByteArray everything = log.all();
    // Together with the next check this shows that both sign-ins were recorded. An empty log would
    // pass all the checks for absence.
    QVERIFY(everything.contains("Logged in"));
    QVERIFY(everything.contains("Authentication failed"));
    QVERIFY(!everything.contains(server.password().toUtf8()));
    QVERIFY(!everything.contains(" LOGIN "));  // the whole LOGIN line is private
    // The user name followed by a space is how it stands in a LOGIN command, with the password
    // next.
    QVERIFY(!everything.contains(server.user().toUtf8() + ' '));
    // Private data is not passed on under its own type either, so a logger has nothing to filter
    // out.
    QVERIFY(log.all(ConnectionLogType::SentPrivate).isEmpty());
}

void TestImapSession::passwordHandedOverLater_data() {
    QTest::addColumn<QString>("answer");
    QTest::addRow("the password") << "right";
    QTest::addRow("a wrong one") << "wrong";
    QTest::addRow("none in the secret store") << "refused";
    QTest::addRow("never: the session is closed") << "never";
}

// The connection is set up while the password is still being looked up, and
// waits for it only at LOGIN.
void TestImapSession::passwordHandedOverLater() {
    QFETCH(QString, answer);
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    LogRecorder log;
    auto session = sessionFor(server, "not the password");  // the pending one wins
    session->setConnectionLogger(log.logger());
    // Shared between the test, which will answer it, and the session, which waits on it.
    auto pending = std::make_shared<PendingPassword>();
    session->setPendingPassword(pending);
    std::optional<ImapError> result;
    auto op = session->checkAccountOperation();
    op->start(&context_, [&](const ImapError& error, const Unit&) { result = error; });
    // The server's greeting arrived over TLS before there was a password.
    QTRY_VERIFY(log.all(ConnectionLogType::Received).contains("OK"));
    QVERIFY(!result);
    if (answer == "never") {
        QElapsedTimer timer;
        timer.start();
        // Closes the session while its sign-in waits for a password that will not come. The wait
        // has to be broken off, and the short time shows that nothing sat it out.
        session.reset();
        QVERIFY(timer.elapsed() < 5000);
        QTest::qWait(200);
        QVERIFY(!result);
        return;
    }
    if (answer == "refused")
        pending->refuse("No password of alice is in the secret store.");
    else
        pending->fulfil(answer == "right" ? server.password() : QStringLiteral("not the password"));
    QTRY_VERIFY(result);
    if (answer == "right") {
        // Success proves that the pending password was used, because the one given to the session
        // itself is wrong.
        QVERIFY2(!*result, qPrintable(result->text));
        return;
    }
    // A refused lookup and a refused login carry the same error code, so callers need to handle
    // one case. Only the second has a response code from the server; the first has the text given
    // to refuse().
    QCOMPARE(result->code, ImapErrorCode::Authentication);
    if (answer == "refused")
        QCOMPARE(result->text, QStringLiteral("No password of alice is in the secret store."));
    else
        QCOMPARE(result->responseCode, QStringLiteral("AUTHENTICATIONFAILED"));
}

void TestImapSession::stalledServerTimesOut() {
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto session = sessionFor(server);
    session->setTimeout(1);
    // Signs in while the server still answers, so that the stall below hits a command on an open
    // connection.
    QVERIFY(!run<Unit>(session->checkAccountOperation(), &context_).first);
    server.pause();  // answers nothing from now on, the connection stays open
    auto [error, folders] = run<QList<ImapFolder>>(session->fetchAllFoldersOperation(), &context_, 10000);
    QCOMPARE(error.code, ImapErrorCode::Timeout);
    // A stalled handshake on a new connection times out as well.
    auto fresh = sessionFor(server);
    fresh->setTimeout(1);
    QCOMPARE(run<Unit>(fresh->checkAccountOperation(), &context_, 10000).first.code, ImapErrorCode::Timeout);
    server.resume();
}

// Every session takes its server from app_settings::imapHost(), the one
// place that reads $MORROWKEEP_IMAP_HOST (trimmed) and the stored "HostName";
// the session reads "host:port" from it. "@" stands for the test server.
void TestImapSession::imapHostIsAnsweredInOnePlace_data() {
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("reached");
    const QString nowhere = QStringLiteral("127.0.0.1:9");
    QTest::addRow("environment") << "@" << QString() << true;
    QTest::addRow("environment with spaces") << " @ " << QString() << true;
    QTest::addRow("HostName stored") << QString() << "@" << true;
    // The stored address would fail, so reaching the server shows that the environment was
    // preferred.
    QTest::addRow("environment wins") << "@" << nowhere << true;
    QTest::addRow("HostName where nothing answers") << QString() << nowhere << false;
}

void TestImapSession::imapHostIsAnsweredInOnePlace() {
    QFETCH(QString, environment);
    QFETCH(QString, stored);
    QFETCH(bool, reached);
    // Set up before the settings are touched, so that the test works on a temporary home. The
    // reset on the next line then drops any store already loaded.
    mk::test::TempHome home;
    mk::SettingsStore::resetStandard();
    QCOMPARE(mk::app_settings::imapHost(), QStringLiteral("imap.gmail.com"));  // nothing set
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // An empty column leaves the setting unset. Otherwise "@" becomes the server's address, while
    // a value without "@" is stored as it stands.
    if (!stored.isEmpty())
        mk::SettingsStore::standard().setString(mk::keys::HostName,
                                                stored.replace("@", server.hostAndPort()));
    if (!environment.isEmpty())
        qputenv("MORROWKEEP_IMAP_HOST", environment.replace("@", server.hostAndPort()).toUtf8());
    // As the sign-in check, the backup and the restore make theirs.
    ImapAsyncSession session;
    session.setHostname(mk::app_settings::imapHost());
    // The port inside the host name must hold against this one, although it is set later. The rows
    // that reach the test server depend on that.
    session.setPort(993);
    session.setUsername(server.user());
    session.setPassword(server.password());
    session.setTimeout(5);
    const ImapError error = run<Unit>(session.checkAccountOperation(), &context_).first;
    // The variable and the store belong to the whole process. They are put back before the check,
    // because a failing QVERIFY2 returns at once and would leave them to later tests.
    qunsetenv("MORROWKEEP_IMAP_HOST");
    mk::SettingsStore::resetStandard();
    // The two must be opposites: an error where the server should not be reached, and none where
    // it should.
    QVERIFY2(bool(error) != reached, qPrintable(error.text));
}

// The session needs an event loop for its callbacks but no display, so a core application is
// enough. The moc include that follows is needed because the Q_OBJECT class is declared in a
// source file.
QTEST_GUILESS_MAIN(TestImapSession)
#include "tst_imap_session.moc"
