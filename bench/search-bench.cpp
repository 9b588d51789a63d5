// Search benchmark: generates N messages (default 100,000) as a backup tree,
// indexes them with the catch-up the app uses, and prints indexing speed,
// the index's size against the .eml bytes, and the time of ten queries
// (median and 95th percentile of 30 runs each: the ids of every match, newest
// first, and the first screenful of rows).
//   morrowkeep-search-bench [--messages N] [--dir DIR] [--keep]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "search/IndexFiller.h"
#include "search/SearchIndex.h"

using namespace mk;

namespace {

// A vocabulary with a few very common words and a long tail, as mail has.
QStringList vocabulary() {
    // These 41 words must stay at the front: text() favours low indexes, and several of the
    // benchmark's queries look for them.
    QStringList words = QStringLiteral(
                            "the and to of a in for is on that with this you it be are from at as your have "
                            "meeting invoice project report budget review contract schedule update team "
                            "customer payment order shipping delivery account password travel hotel flight")
                            .split(QLatin1Char(' '));
    // A generator of its own with a fixed seed gives the same words in each run, so a query for a
    // made-up word also fits a tree kept from an earlier run.
    QRandomGenerator g(7);
    for (int i = 0; i < 20000; ++i) {
        QString w;
        // 3 to 10 letters.
        const int n = 3 + int(g.bounded(8));
        for (int k = 0; k < n; ++k) w += QChar(u'a' + g.bounded(26));
        words << w;
    }
    return words;
}

QString text(QRandomGenerator& g, const QStringList& words, int count) {
    QString s;
    for (int i = 0; i < count; ++i) {
        // Squared: low indexes (the common words) come up far more often.
        const double r = g.generateDouble();
        // The draw is cubed, and with 20041 words 0.5 gives index 2505 while 0.1 gives index 20,
        // the last of the very common words. The first word, "the", comes up for draws below about
        // 0.037, roughly one word in 27.
        s += words[int(r * r * r * (words.size() - 1))];
        // A line break follows every fourteenth word, so bodies have lines as mail does.
        s += (i % 14 == 13) ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return s;
}

// Builds one complete message as raw bytes. The random choices come from the caller's generator,
// so adding or removing a draw here changes all messages that follow.
QByteArray message(QRandomGenerator& g, const QStringList& words, int i, const QDateTime& date) {
    const QStringList people = {"alice", "bob",   "carol", "dan",  "erin",
                                "frank", "grace", "heidi", "ivan", "judy"};
    const QString from = people[int(g.bounded(people.size()))];
    const QString to = people[int(g.bounded(people.size()))];
    QByteArray m;
    // The headers Gmail adds to every message; they make up much of a mailbox's bytes.
    m += "Delivered-To: " + to.toUtf8() + "@example.com\r\n";
    for (int hop = 0; hop < 3; ++hop)
        m += "Received: from mail" + QByteArray::number(hop) + ".example.net (mail.example.net [192.0.2." +
             QByteArray::number(hop + 1) + "])\r\n        by mx.google.com with ESMTPS id x" +
             QByteArray::number(g.generate(), 16) + "\r\n        for <" + to.toUtf8() + "@example.com>; " +
             date.toString(Qt::RFC2822Date).toUtf8() + "\r\n";
    m += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=20230601; "
         "h=to:subject:date:from;\r\n"
         "        bh=" +
         QByteArray::number(g.generate64(), 36) + "=; b=" + QByteArray(200, 'A' + char(g.bounded(26))) +
         "\r\n";
    m += "From: " + from.toUtf8() + " <" + from.toUtf8() + "@example.net>\r\n";
    m += "To: " + to.toUtf8() + " <" + to.toUtf8() + "@example.com>\r\n";
    // A subject has 3 to 8 words; simplified() takes off the space that text() leaves at the end,
    // and would also remove a line break that would otherwise split the header.
    m += "Subject: " + text(g, words, 3 + int(g.bounded(6))).simplified().toUtf8() + "\r\n";
    m += "Date: " + date.toString(Qt::RFC2822Date).toUtf8() + "\r\n";
    m += "Message-ID: <bench" + QByteArray::number(i) + "@example.net>\r\nMIME-Version: 1.0\r\n";
    const QByteArray body = text(g, words, 150 + int(g.bounded(400))).toUtf8();
    // Of ten messages, about six are plain text, three carry the body as both text and HTML, and
    // one has an attachment.
    const int kind = int(g.bounded(10));
    if (kind < 6) {
        m += "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    } else if (kind < 9) {
        m += "Content-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\nContent-Type: text/plain; "
             "charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
             body + "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + body +
             "</p></body></html>\r\n--alt--\r\n";
    } else {
        // The attachment has 4096 to 64095 random bytes, and base64 adds a third: 4096 bytes
        // become 5464 characters. It adds to the .eml bytes that the index size is compared with.
        QByteArray blob(4096 + int(g.bounded(60000)), '\0');
        for (char& c : blob) c = char(g.bounded(256));
        m += "Content-Type: multipart/mixed; boundary=mix\r\n\r\n--mix\r\nContent-Type: text/plain\r\n\r\n" +
             body + "\r\n--mix\r\nContent-Type: application/pdf; name=report" + QByteArray::number(i) +
             ".pdf\r\nContent-Disposition: attachment; filename=report" + QByteArray::number(i) +
             ".pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" + blob.toBase64() + "\r\n--mix--\r\n";
    }
    return m;
}

// User and system time of the whole process, all threads included. The figure is a running total,
// so callers take the difference of two readings.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 fileBytes(const QString& path) {
    qint64 total = 0;
    // SQLite may keep recent data in the -wal and -shm files beside the database, so they count as
    // well. QFileInfo gives size 0 for a file that does not exist.
    for (const char* suffix : {"", "-wal", "-shm"}) total += QFileInfo(path + QLatin1String(suffix)).size();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Line buffering shows each result as soon as it is printed, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments();
    int count = 100000;
    QString dir;
    bool keep = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--messages" && i + 1 < args.size())
            count = args[++i].toInt();
        else if (args[i] == "--dir" && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == "--keep")
            keep = true;
    }
    QTemporaryDir temporary;
    // Concerns only the temporary folder. A folder given with --dir is not removed in either case.
    temporary.setAutoRemove(!keep);
    if (dir.isEmpty()) dir = temporary.path();
    const QString root = dir + "/backup";
    const QString tree = root + "/Morrowkeep/bench@example.com";
    // An existing tree wins over --messages: count is set to 0 below, which skips the generating
    // loop.
    const bool reuse = QFileInfo::exists(tree);
    if (reuse) {
        // A tree generated before (--dir DIR --keep): only the index is made afresh.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dir + "/Morrowkeep-search.sqlite" + QLatin1String(suffix));
        count = 0;
    } else {
        std::printf("generating %d messages in %s\n", count, qPrintable(root));
    }
    // The fixed seed makes two runs with the same count generate the same messages, so their
    // figures can be compared.
    QRandomGenerator g(42);
    const QStringList words = vocabulary();
    qint64 emlBytes = 0;
    const QDateTime start(QDate(2012, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        // Message i falls within hour i after the start, so the dates rise with i. The default
        // 100000 messages reach into May 2023, and the query for 2015 needs more than 26304
        // messages before it finds anything.
        const QDateTime date = start.addSecs(qint64(i) * 3600 + g.bounded(3600));
        const QString folder = tree + date.toString("/yyyy/MM");
        QDir().mkpath(folder);
        // The running number keeps names apart, as about 24 messages share a day.
        QFile f(folder + QString("/%1-%2.eml").arg(date.toString("yyyyMMdd")).arg(i));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        const QByteArray m = message(g, words, i, date);
        emlBytes += m.size();
        f.write(m);
    }
    // The generating loop did not run, so the bytes for the size comparison are added up from the
    // files on disk.
    if (reuse)
        for (QDirIterator it(tree, {"*.eml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            it.next();
            emlBytes += it.fileInfo().size();
        }
    // Timing starts from a cold index; the files are in the page cache as after a backup.
    const QString indexPath = dir + "/Morrowkeep-search.sqlite";
    QString error;
    auto index = SearchIndex::open(indexPath, &error);
    if (!index) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Never set, so the catch-up runs until it is done or fails.
    const std::atomic_bool stop = false;
    QElapsedTimer t;
    t.start();
    const double cpuBefore = cpuSeconds();
    const auto result = search_filling::catchUp(root, QString(), *index, stop);
    const double seconds = t.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    if (!result.complete) {
        std::fprintf(stderr, "catch-up failed: %s\n", qPrintable(result.error));
        return 1;
    }
    index.reset();  // checkpoints the WAL into the file
    // Opened again so that the size and the queries are taken from an index that was closed once,
    // not from the connection that filled it.
    index = SearchIndex::open(indexPath, &error);
    const qint64 indexBytes = fileBytes(indexPath);
    std::printf("indexing:   %lld messages in %.1f s = %.0f messages/s\n", result.indexed, seconds,
                result.indexed / seconds);
    // On a shared machine the wall time says as much about the neighbours;
    // the CPU time is what indexing costs.
    std::printf("cpu:        %.1f s user+system = %.2f ms a message, %.0f messages per CPU second\n", cpu,
                1000 * cpu / result.indexed, result.indexed / cpu);
    std::printf("size:       index %.1f MB, .eml files %.1f MB: %.1f%%\n", indexBytes / 1e6, emlBytes / 1e6,
                100.0 * indexBytes / emlBytes);
    // The list covers single words, several words, a phrase, the search operators, a rare made-up
    // word and, last, the most common word of all.
    const QStringList queries = {"invoice",
                                 "meeting project",
                                 "\"project report\"",
                                 "from:alice",
                                 "to:bob subject:the",
                                 "budget -review",
                                 "has:attachment",
                                 "after:2015/01/01 before:2016/01/01 payment",
                                 words.value(5000),
                                 "the"};
    std::printf("%-45s %9s %9s %9s %9s\n", "query (30 runs each)", "matches", "p50 ms", "p95 ms", "cpu ms");
    for (const QString& q : queries) {
        QList<double> times;
        qsizetype matches = 0;
        const double queryCpu = cpuSeconds();
        for (int run = 0; run < 30; ++run) {
            QElapsedTimer qt;
            qt.start();
            QList<qint64> ids;
            // A limit of 0 asks for every match, so the time includes collecting all ids and not
            // only those shown.
            if (!index->search(q, 0, &ids, &error)) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(q), qPrintable(error));
                return 1;
            }
            // The rows are dropped; the call is here so that the time includes loading the first
            // 50 results.
            index->hits(ids.mid(0, 50));
            times << qt.nsecsElapsed() / 1e6;
            matches = ids.size();
        }
        std::sort(times.begin(), times.end());
        // Of the 30 sorted times, index 15 is the median and index 28, from 28.5 cut down, the
        // 95th percentile, which is the second slowest run. The CPU column is the mean of the
        // runs, not a percentile.
        std::printf("%-45s %9lld %9.1f %9.1f %9.1f\n", qPrintable(q), qint64(matches),
                    times[times.size() / 2], times[int(times.size() * 0.95)],
                    1000 * (cpuSeconds() - queryCpu) / times.size());
    }
    return 0;
}
