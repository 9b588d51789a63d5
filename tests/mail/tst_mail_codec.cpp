/*
 * Checks the text rules of the IMAP layer against fixed values, with no server involved: folder
 * names, flag keywords, mailbox paths, batches of content requests, and what a server says about
 * APPEND. Most checks come in pairs: a function ending in `_data` declares columns and rows, and
 * QtTest runs its partner once per row, where QFETCH reads the columns back. Column names and
 * types have to agree between the two halves. Rows share no state, so one can be added or removed
 * without touching the others.
 */
#include <QtTest>

#include "mail/ImapAppend.h"
#include "mail/ImapCommands.h"
#include "mail/ImapTypes.h"
#include "mail/ModifiedUtf7.h"

using namespace mk::mail;

class TestMailCodec : public QObject {
    Q_OBJECT
  private slots:
    void modifiedUtf7_data();
    void modifiedUtf7();
    void invalidModifiedUtf7IsKeptAsText_data();
    void invalidModifiedUtf7IsKeptAsText();
    void flagBits_data();
    void flagBits();
    void componentsFromPath_data();
    void componentsFromPath();
    void batchesBoundedByCountAndSize();
    void appendRefusals_data();
    void appendRefusals();
    void appendLimitFromCapabilities();
};

// Each row is checked in both directions, so `encoded` has to be exactly the form the encoder
// produces, not just one that decodes to the same text.
void TestMailCodec::modifiedUtf7_data() {
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<QByteArray>("encoded");
    // The first row is RFC 3501 section 5.1.3's own example.
    QTest::addRow("rfc 3501") << QString::fromUtf8("~peter/mail/日本語/台北")
                              << QByteArray("~peter/mail/&ZeVnLIqe-/&U,BTFw-");
    // `&` opens an encoded run, so a literal one is written as the empty run `&-`.
    QTest::addRow("ampersand") << QStringLiteral("A&B") << QByteArray("A&-B");
    QTest::addRow("plain ascii") << QStringLiteral("[Gmail]/All Mail") << QByteArray("[Gmail]/All Mail");
    // ç is U+00E7: its 16 bits, padded to 18, split into 0, 14 and 28, which base64 writes as
    // `AOc`, with no `=` at the end.
    QTest::addRow("latin accents") << QString::fromUtf8("Reçus/Été 2016")
                                   << QByteArray("Re&AOc-us/&AMk-t&AOk- 2016");
    // The plain letters n, c and d each end a run, so the four accented letters give four separate
    // runs.
    QTest::addRow("run of several") << QString::fromUtf8("Ünïcødé") << QByteArray("&ANw-n&AO8-c&APg-d&AOk-");
    // This run holds a `+`, which stays as in ordinary base64; the `,` that stands for `/` occurs
    // in the first row, in `&U,BTFw-`.
    QTest::addRow("cyrillic, '/' as ','")
        << QString::fromUtf8("Входящие") << QByteArray("&BBIERQQ+BDQETwRJBDgENQ-");
    // Runs hold UTF-16, so U+1F4E7 goes in as the pair D83D DCE7, whose four bytes become
    // `2D3c5w`.
    QTest::addRow("surrogate pair") << QString::fromUtf8("📧 Inbox") << QByteArray("&2D3c5w- Inbox");
    QTest::addRow("empty") << QString() << QByteArray();
}

void TestMailCodec::modifiedUtf7() {
    QFETCH(QString, decoded);
    QFETCH(QByteArray, encoded);
    QCOMPARE(encodeModifiedUtf7(decoded), encoded);
    QCOMPARE(decodeModifiedUtf7(encoded), decoded);
}

void TestMailCodec::invalidModifiedUtf7IsKeptAsText_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addRow("unterminated") << QByteArray("Re&AOc");
    QTest::addRow("bad base64") << QByteArray("Re&A*c-us");
    QTest::addRow("empty run") << QByteArray("a&");
}

// A malformed run makes the decoder give back the whole name unchanged, including the part before
// the run: `Re&AOc` stays `Re&AOc` and doesn't become `Reç`.
void TestMailCodec::invalidModifiedUtf7IsKeptAsText() {
    QFETCH(QByteArray, name);
    QCOMPARE(decodeModifiedUtf7(name), QString::fromLatin1(name));
}

void TestMailCodec::flagBits_data() {
    QTest::addColumn<QStringList>("imap");
    QTest::addColumn<int>("bits");
    QTest::addRow("none") << QStringList() << 0;
    QTest::addRow("seen") << QStringList{"\\Seen"} << 1;
    QTest::addRow("answered") << QStringList{"\\Answered"} << 2;
    QTest::addRow("flagged") << QStringList{"\\Flagged"} << 4;
    QTest::addRow("deleted") << QStringList{"\\Deleted"} << 8;
    QTest::addRow("draft") << QStringList{"\\Draft"} << 16;
    QTest::addRow("mdn sent") << QStringList{"$MDNSent"} << 32;
    QTest::addRow("forwarded") << QStringList{"$Forwarded"} << 64;
    QTest::addRow("submit pending") << QStringList{"$SubmitPending"} << 128;
    QTest::addRow("submitted") << QStringList{"$Submitted"} << 256;
    // The keywords stand in ascending order of their bits, because `imapFromFlags` is compared as
    // a list and order counts.
    QTest::addRow("several") << QStringList{"\\Seen", "\\Flagged", "$Forwarded"} << (1 | 4 | 64);
}

// Checks both directions, then the lenient reading: on a copy of the list each `e` becomes `E`, so
// `\Seen` turns into `\SEEn`, and two keywords without a bit are appended. The result must still
// equal `bits`.
void TestMailCodec::flagBits() {
    QFETCH(QStringList, imap);
    QFETCH(int, bits);
    QCOMPARE(flagsFromImap(imap), bits);
    QCOMPARE(imapFromFlags(bits), imap);
    // Servers differ in case; unknown keywords are ignored.
    QCOMPARE(flagsFromImap(QStringList(imap).replaceInStrings("e", "E") << "\\Recent"
                                                                        << "Junk"),
             bits);
}

void TestMailCodec::componentsFromPath_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("components");
    QTest::addRow("nested") << ""
                            << "/"
                            << "Work/Projects/2016" << QStringList{"Work", "Projects", "2016"};
    QTest::addRow("gmail") << ""
                           << "/"
                           << "[Gmail]/All Mail" << QStringList{"[Gmail]", "All Mail"};
    QTest::addRow("non-ascii") << ""
                               << "/" << QString::fromUtf8("Reçus/Été 2016")
                               << QStringList{QString::fromUtf8("Reçus"), QString::fromUtf8("Été 2016")};
    // The prefix `INBOX.` goes first, then the rest is split at the dot, which leaves `Lists` and
    // `Qt`.
    QTest::addRow("prefix removed") << "INBOX."
                                    << "."
                                    << "INBOX.Lists.Qt" << QStringList{"Lists", "Qt"};
    // The empty piece before the first delimiter is dropped and doesn't become a nameless top
    // folder.
    QTest::addRow("leading delimiter") << ""
                                       << "/"
                                       << "/Top" << QStringList{"Top"};
}

void TestMailCodec::componentsFromPath() {
    QFETCH(QString, prefix);
    QFETCH(QString, delimiter);
    QFETCH(QString, path);
    QFETCH(QStringList, components);
    ImapNamespace ns;
    ns.prefix = prefix;
    // `at(0)` needs a non-empty string, so each row must give a delimiter.
    ns.delimiter = delimiter.at(0);
    QCOMPARE(ns.componentsFromPath(path), components);
}

void TestMailCodec::batchesBoundedByCountAndSize() {
    QList<ContentRequest> requests;
    for (quint32 uid = 1; uid <= 7; ++uid) requests << ContentRequest{uid, uid == 5 ? 50u : 10u};
    // At most 3 requests and a total size of 30. Requests 1 to 3 add up to exactly 30 and stay
    // together, so the size bound is inclusive; 4 stands alone because adding 5 would make 60.
    const auto batches = splitIntoBatches(requests, ContentBatchLimits{3, 30});
    // 1,2,3 (count) | 4 | 5 alone (larger than the bound) | 6,7
    QList<QList<quint32>> uids;
    for (const auto& batch : batches) {
        QList<quint32> b;
        for (const auto& r : batch) b << r.uid;
        uids << b;
    }
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    QCOMPARE(uids, (QList<QList<quint32>>{{1, 2, 3}, {4}, {5}, {6, 7}}));
}

void TestMailCodec::appendRefusals_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("responseCode");
    QTest::addColumn<QString>("serverResponse");
    QTest::addColumn<int>("refusal");
    const int protocol = int(ImapErrorCode::Protocol);
    QTest::addRow("rfc 7889 too big") << protocol << "TOOBIG"
                                      << "Message too large" << int(AppendRefusal::TooBig);
    QTest::addRow("over quota code") << protocol << "OVERQUOTA"
                                     << "Quota exceeded (mailbox for user is full)"
                                     << int(AppendRefusal::OverQuota);
    // Without a response code the wording alone has to lead to OverQuota.
    QTest::addRow("quota in words") << protocol << ""
                                    << "Account is over quota" << int(AppendRefusal::OverQuota);
    // `ALERT` doesn't say what went wrong, so the text decides; "exceeded" in it must not be taken
    // for a full mailbox.
    QTest::addRow("gmail bandwidth") << protocol << "ALERT"
                                     << "Account exceeded command or bandwidth limits."
                                     << int(AppendRefusal::Throttled);
    QTest::addRow("rfc 5530 unavailable") << protocol << "UNAVAILABLE"
                                          << "Try later" << int(AppendRefusal::Throttled);
    QTest::addRow("other refusal") << protocol << ""
                                   << "Invalid message" << int(AppendRefusal::Other);
    QTest::addRow("lost connection") << int(ImapErrorCode::Connection) << ""
                                     << "" << int(AppendRefusal::Other);
}

void TestMailCodec::appendRefusals() {
    QFETCH(int, code);
    QFETCH(QString, responseCode);
    QFETCH(QString, serverResponse);
    QFETCH(int, refusal);
    const ImapError error{ImapErrorCode(code), QStringLiteral("refused"), serverResponse, responseCode};
    QCOMPARE(int(classifyAppendError(error)), refusal);
    // A default-constructed error means success and must map to None, not to Other.
    QCOMPARE(classifyAppendError(ImapError{}), AppendRefusal::None);
}

void TestMailCodec::appendLimitFromCapabilities() {
    QCOMPARE(appendLimitOf({"IMAP4rev1", "APPENDLIMIT=35651584", "UIDPLUS"}), 35651584ull);
    // Zero stands for "no known limit", so callers can't read it as a limit of zero bytes.
    QCOMPARE(appendLimitOf({"IMAP4rev1", "APPENDLIMIT"}), 0ull);  // a limit per folder: not known here
    QCOMPARE(appendLimitOf({"IMAP4rev1"}), 0ull);
}

QTEST_GUILESS_MAIN(TestMailCodec)
#include "tst_mail_codec.moc"
