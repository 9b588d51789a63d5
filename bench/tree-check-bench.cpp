// What the start of an unchanged re-run spends on the backup tree: a tree of
// --messages files (default 100,000) in --months month folders (default 240)
// under a temporary folder, recorded in a fresh index and stamped as a run
// leaves it; then the check is timed --rounds times (default 20), and once
// each with one month folder changed and with no stamps kept. Then what a
// damaged index costs: the page check every backup start makes, and the
// rebuild of a fresh index from the tree (each file a small message).
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "core/MessageIndex.h"
#include "engine/BackupTree.h"
#include "engine/IndexRepair.h"
#include "engine/TreeStamps.h"

using namespace mk;

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// One check as a run's start does it; milliseconds, or -1 on failure.
double timedCheck(const QString& root, const QString& account, const QString& indexPath, qsizetype* gone) {
    QElapsedTimer timer;
    timer.start();
    QString error;
    std::unique_ptr<MessageIndex> index = MessageIndex::open(indexPath, &error);
    const qint64 openNs = timer.nsecsElapsed();
    TreeStamps tree(root, account);
    if (!index || !tree.check(*index, &error)) {
        std::fprintf(stderr, "check failed: %s\n", qPrintable(error));
        return -1;
    }
    *gone = tree.gone().size();
    // The index is opened by every run anyway: only the check is counted.
    return double(timer.nsecsElapsed() - openNs) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the figures in order with the log lines
    const QStringList args = app.arguments();
    const int messages = option(args, "--messages", 100000);
    const int months = std::max(1, option(args, "--months", 240));
    const int rounds = std::max(1, option(args, "--rounds", 20));
    const QString account = QStringLiteral("alice@example.com");

    QTemporaryDir dir;
    const QString root = dir.filePath("Backups");
    const QString indexPath = dir.filePath("Morrowkeep.sqlite");
    const QString accountDirectory = backup_tree::accountRoot(QString(), account).mid(1);
    QString error;
    {
        std::unique_ptr<MessageIndex> index = MessageIndex::open(indexPath, &error);
        if (!index) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        QList<FolderInfo> records;
        for (int n = 0; n < messages; ++n) {
            const int month = n % months;
            const QString folder = QStringLiteral("%1/%2/%3")
                                       .arg(accountDirectory)
                                       .arg(2000 + month / 12)
                                       .arg(month % 12 + 1, 2, 10, QLatin1Char('0'));
            if (n < months) QDir().mkpath(root + '/' + folder);
            FolderInfo r(account, QStringLiteral("INBOX"), QStringLiteral("%1@bench").arg(n), 0);
            r.path = QStringLiteral("%1/20000101-%2@bench.eml").arg(folder).arg(n);
            const int fd =
                ::open(QFile::encodeName(root + '/' + r.path).constData(), O_CREAT | O_WRONLY, 0600);
            if (fd < 0) {
                std::perror("open");
                return 1;
            }
            const QByteArray message = "Message-ID: <" + QByteArray::number(n) +
                                       "@bench>\r\nSubject: bench\r\n\r\nA small message body.\r\n";
            if (::write(fd, message.constData(), size_t(message.size())) != message.size()) {
                std::perror("write");
                return 1;
            }
            ::close(fd);
            r.size = message.size();
            records.append(r);
        }
        if (!index->addRecords(records, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // Stamped as the end of a run leaves the tree (no stamps yet: every folder is read).
        TreeStamps first(root, account);
        if (!first.check(*index, &error) || !first.end(*index, true, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    QList<double> unchanged;
    qsizetype gone = 0;
    for (int i = 0; i < rounds; ++i) {
        const double ms = timedCheck(root, account, indexPath, &gone);
        if (ms < 0 || gone != 0) return 1;
        unchanged << ms;
    }
    std::printf(
        "tree check, unchanged, %d files in %d month folders: median %.2f ms, min %.2f ms (%d rounds)\n",
        messages, months, median(unchanged), *std::min_element(unchanged.cbegin(), unchanged.cend()), rounds);

    // One month folder with three files deleted: it is read, and held against its records.
    const QString firstMonth = root + '/' + accountDirectory + "/2000/01";
    const QStringList names = QDir(firstMonth).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < 3 && i < names.size(); ++i) QFile::remove(firstMonth + '/' + names.at(i));
    const double oneChanged = timedCheck(root, account, indexPath, &gone);
    std::printf("tree check, one month folder changed: %.2f ms, %lld file(s) found gone\n", oneChanged,
                static_cast<long long>(gone));

    // The end of a run that wrote files: every month folder stamped anew.
    {
        std::unique_ptr<MessageIndex> index = MessageIndex::open(indexPath, &error);
        TreeStamps tree(root, account);
        if (!index || !tree.check(*index, &error)) return 1;
        QElapsedTimer timer;
        timer.start();
        if (!tree.beginWriting(*index, &error) || !tree.end(*index, false, &error)) return 1;
        std::printf("stamping at the end of a run that wrote files: %.2f ms\n",
                    double(timer.nsecsElapsed()) / 1e6);
    }

    // No stamps (the first run into this backup folder, or after a run that was killed): every folder is
    // read.
    {
        std::unique_ptr<MessageIndex> index = MessageIndex::open(indexPath, &error);
        if (!index || !index->replaceDirectoryStamps(account, root, {}, &error)) return 1;
    }
    const double noStamps = timedCheck(root, account, indexPath, &gone);
    std::printf("tree check, no stamps kept: %.2f ms, %lld file(s) found gone\n", noStamps,
                static_cast<long long>(gone));

    // Every backup start reads every page of the index once.
    {
        std::unique_ptr<MessageIndex> index = MessageIndex::open(indexPath, &error);
        if (!index) return 1;
        QList<double> checks;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (index->checkPages(&error) != IndexProblem::None) {
                std::fprintf(stderr, "check failed: %s\n", qPrintable(error));
                return 1;
            }
            checks << double(timer.nsecsElapsed()) / 1e6;
        }
        std::printf("index page check, %d records: median %.2f ms\n", messages, median(checks));
    }
    // A damaged index rebuilt from the tree: every file read once (header and digest).
    {
        const QString freshPath = dir.filePath("Rebuilt.sqlite");
        std::unique_ptr<MessageIndex> fresh = MessageIndex::open(freshPath, &error);
        if (!fresh) return 1;
        const std::atomic_bool stop{false};
        qint64 files = 0;
        QElapsedTimer timer;
        timer.start();
        if (!index_repair::rebuildFromTree(*fresh, root, {account}, stop, &files, &error)) {
            std::fprintf(stderr, "rebuild failed: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("index rebuilt from the tree: %lld files in %.0f ms\n", static_cast<long long>(files),
                    double(timer.nsecsElapsed()) / 1e6);
    }
    return 0;
}
