// The search window offscreen: results, the offline reading pane,
// attachments, the desktop hand-offs and export.
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTcpServer>
#include <QtTest>

#include "core/BackupLocations.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/widgets/Desktop.h"
#include "search/IndexFiller.h"
#include "search/SearchIndex.h"
#include "searchui/OfflineTextBrowser.h"
#include "searchui/SearchCatchUp.h"
#include "searchui/SearchResultsModel.h"
#include "searchui/SearchWindow.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

namespace {

QString fixtureDir() { return qEnvironmentVariable("MORROWKEEP_SOURCE_DIR") + "/tests/search/mailbox"; }

// A failed QVERIFY returns from this helper only: the test is marked as failed, but its caller
// carries on. The file is closed on return, so its contents can be read straight after.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// initTestCase fills the index at its default path, and the windows, which are handed no index,
// show what is in it. The first three tests share that mailbox; the last two use homes of their
// own, and catchUpInTheBackground also resets the process-wide settings and shared index before
// and after.
class SearchWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> home_;
    // The absolute path of the folder with the messages, against which the desktop hand-offs are
    // compared.
    QString messages_;
    QTcpServer server_;  // where the hostile message's remote resources point
    // Raised through a signal, so it changes only when the event loop runs; a test must process
    // events before it trusts a zero.
    int connections_ = 0;

    int rowOf(SearchWindow& w, const QString& subject) {
        for (int r = 0; r < w.resultsModel()->rowCount(); ++r)
            if (w.resultsModel()->hit(r).subject == subject) return r;
        return -1;
    }

  private slots:
    void initTestCase() {
        home_ = std::make_unique<test::TempHome>();
        // No port is given, so the system picks a free one, and the URL in the message can be
        // built only after this call.
        QVERIFY(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] { ++connections_; });
        const QString url = QString("http://127.0.0.1:%1").arg(server_.serverPort());
        const QString root = home_->path() + "/backup";
        messages_ = root + "/Morrowkeep/a@example.com/2022/02";
        QVERIFY(QDir().mkpath(messages_));
        for (const QString& name : QDir(fixtureDir()).entryList({"*.eml"}))
            QVERIFY(QFile::copy(fixtureDir() + "/" + name, messages_ + "/" + name));
        // Every way HTML mail pulls from a server: images, a background, style sheets, an iframe.
        const QString html =
            QString(
                "<html><head><link rel=stylesheet href='%1/s.css'><style>@import url(%1/i.css);"
                "</style></head><body background='%1/bg.png'><p>Tracked newsletter</p>"
                "<img src='%1/pixel.png' width=1 height=1><iframe src='%1/frame'></iframe>"
                "<script src='%1/x.js'></script><a href='%1/click'>link</a></body></html>")
                .arg(url);
        writeFile(
            messages_ + "/m08-tracking.eml",
            "From: News <news@example.com>\nSubject: Newsletter\nDate: Mon, 01 Jan 2024 12:00:00 +0000\n"
            "Content-Type: text/html; charset=utf-8\n\n" +
                html.toUtf8());
        QString error;
        auto index = SearchIndex::open(SearchIndex::defaultPath(), &error);
        QVERIFY2(index, qPrintable(error));
        const std::atomic_bool stop = false;
        // No message index is given, so the catch-up brings in no labels from one; the loop below
        // adds folders and labels by hand.
        QVERIFY(search_filling::catchUp(root, QString(), *index, stop).complete);
        // The labels the fixture states, as the message index would give them.
        QFile labels(fixtureDir() + "/labels.tsv");
        QVERIFY(labels.open(QIODevice::ReadOnly));
        for (const QString& line : QString::fromUtf8(labels.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList row = line.split('\t');
            // A row without the third column is skipped whole, so its message gets no folder
            // either.
            if (row.size() < 3 || line.startsWith('#')) continue;
            const QString path = messages_ + "/" + row[0];
            QVERIFY(index->addFolders({{path, row[1]}}, nullptr, &error));
            QVERIFY(index->setLabels(path, row[2].split(',', Qt::SkipEmptyParts), &error));
        }
    }

    void resultsNewestFirst() {
        SearchWindow w;
        w.show();
        w.queryField()->setText("alice");
        w.runQuery();
        // Seven of the eight messages: the newsletter does not mention alice.
        QCOMPARE(w.resultsModel()->rowCount(), 7);
        QCOMPARE(w.resultsModel()->data(w.resultsModel()->index(0, SearchResultsModel::Subject)).toString(),
                 "Lunch tomorrow?");
        QVERIFY(w.statusLine()->text().contains("7 messages"));
        // A refused query must also empty the table, or the seven rows of the last one would stand
        // under an error message.
        w.queryField()->setText("before:never");
        w.runQuery();
        QCOMPARE(w.resultsModel()->rowCount(), 0);
        QVERIFY(w.statusLine()->text().contains("not a date"));
    }

    // Showing a message with remote images, styles and frames makes no
    // request: the local server sees no connection.
    void readingPaneStaysOffline() {
        SearchWindow w;
        w.show();
        w.queryField()->setText("newsletter");
        w.runQuery();
        QCOMPARE(w.resultsModel()->rowCount(), 1);
        w.resultsView()->selectRow(0);
        QTRY_VERIFY(w.readingPane()->toPlainText().contains("Tracked newsletter"));
        // Painting lays the document out, which is when images are asked for.
        w.grab();
        // This gives the zero at the end its meaning: the page did ask for its resources and was
        // turned down. Without it, a pane that never laid out the page would pass too.
        QTRY_VERIFY(w.readingPane()->refused() > 0);
        QVERIFY(!w.readingPane()->toPlainText().contains("x.js"));
        // Clicking the link follows nothing either.
        QUrl opened;
        setUrlOpener([&](const QUrl& u) {
            opened = u;
            return true;
        });
        // The signal is emitted directly, which tests what the window does with a click without
        // having to find the link on screen.
        emit w.readingPane()->anchorClicked(
            QUrl(QString("http://127.0.0.1:%1/click").arg(server_.serverPort())));
        // Gives the event loop a turn, so that a connection made by now would be noticed.
        QCoreApplication::processEvents();
        QVERIFY(opened.isEmpty());
        QVERIFY(!server_.hasPendingConnections());
        QCOMPARE(connections_, 0);
    }

    void attachmentsAndExport() {
        SearchWindow w;
        w.show();
        QStringList asked;
        QString answer;
        // Takes the place of the file dialog, which would block the test. answer is captured by
        // reference, so each assignment below decides what the next save or export is told.
        w.chooseSaveFile = [&](const QString& title, const QString& suggested) {
            asked << title + ":" + suggested;
            return answer;
        };
        w.queryField()->setText("has:attachment");
        w.runQuery();
        QCOMPARE(w.resultsModel()->rowCount(), 1);
        w.resultsView()->selectRow(0);
        QCOMPARE(w.attachmentList()->count(), 1);
        QCOMPARE(w.attachmentList()->item(0)->text(), QString::fromUtf8("Verträge.pdf"));
        answer = home_->path() + "/saved.pdf";
        // The buttons are looked up by object name; with another name findChild gives null and the
        // click crashes.
        w.findChild<QPushButton*>("saveAttachment")->click();
        QFile saved(answer);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().startsWith("%PDF-1.4"));

        QUrl opened;
        setUrlOpener([&](const QUrl& u) {
            opened = u;
            return true;
        });
        w.findChild<QPushButton*>("openInMailClient")->click();
        QCOMPARE(opened, QUrl::fromLocalFile(messages_ + "/m04-attachment.eml"));
        w.findChild<QPushButton*>("showInFolder")->click();
        // The same opener serves both buttons: the first hands over the message file, this one the
        // folder it lies in.
        QCOMPARE(opened, QUrl::fromLocalFile(messages_));

        w.queryField()->setText("in:anywhere");
        w.runQuery();
        answer = home_->path() + "/all.mbox";
        w.findChild<QPushButton*>("exportMbox")->click();
        QFile mbox(answer);
        QVERIFY(mbox.open(QIODevice::ReadOnly));
        // The pattern has no line break in front, so the entry at the start of the file counts as
        // well: seven fixtures and the newsletter.
        QCOMPARE(mbox.readAll().count("From MAILER-DAEMON "), 8);
        QCOMPARE(asked, QStringList({QString::fromUtf8("Save Attachment:Verträge.pdf"),
                                     "Export to mbox:Morrowkeep.mbox"}));
        // Runs only when the variable names a file to save the picture to; otherwise the test ends
        // here.
        if (const QString shot = qEnvironmentVariable("MORROWKEEP_SCREENSHOT"); !shot.isEmpty()) {
            w.resize(1000, 680);
            w.queryField()->setText("alice -from:bob");
            w.runQuery();
            w.resultsView()->selectRow(3);
            QCoreApplication::processEvents();
            QVERIFY(w.grab().save(shot));
        }
    }

    // The model reads only the pages a view shows, whatever the result count.
    void resultsAreReadLazily() {
        test::TempHome home;
        QString error;
        auto index = SearchIndex::open(home.path() + "/many.sqlite", &error);
        QVERIFY(index);
        QList<IndexEntry> entries;
        for (int i = 0; i < 20000; ++i) {
            IndexEntry e;
            e.path = QString("/m/%1.eml").arg(i);
            e.document.subject = QString("message %1").arg(i);
            // One second apart and rising, so with the newest first, row 0 is message 19999 and
            // row 19999 is message 0.
            e.document.date = QDateTime::fromSecsSinceEpoch(1600000000 + i);
            e.document.plain = "common";
            entries << e;
        }
        QVERIFY(index->add(entries, &error));
        QList<qint64> ids;
        QVERIFY(index->search("common", 0, &ids, &error));
        QCOMPARE(ids.size(), 20000);
        SearchResultsModel model;
        model.setResults(index.get(), ids);
        QTableView view;
        // Fixed heights keep the header from sizing rows by their contents, which would read rows
        // far outside the view.
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.setModel(&model);
        view.resize(600, 400);
        view.show();
        QCoreApplication::processEvents();
        view.grab();
        QCOMPARE(model.data(model.index(0, SearchResultsModel::Subject)).toString(), "message 19999");
        // Counts the reads of the first painting and of the line above; the 20000 ids are known,
        // but their rows are not loaded.
        QVERIFY(model.pagesRead() <= 2);
        view.scrollToBottom();
        view.grab();
        QCOMPARE(model.data(model.index(19999, SearchResultsModel::Subject)).toString(), "message 0");
        // The total since the start: at most two pages for the top and two for the bottom, with
        // nothing read for the rows scrolled past.
        QVERIFY2(model.pagesRead() <= 4, qPrintable(QString::number(model.pagesRead())));
    }

    // A backup the index does not hold is indexed in the background: the
    // window shows how far it got, and one stopped (the app quit) goes on
    // when started again.
    void catchUpInTheBackground() {
        test::TempHome home;
        // Settings and shared index belong to the whole process and were in use with the first
        // home. They are reset after the new one is made, so that they are set up again from
        // there.
        SettingsStore::resetStandard();
        SharedIndex::resetSharedInstance();
        const QString root = home.path() + "/backup";
        const QString dir = root + "/Morrowkeep/b@example.com/2021/05";
        QVERIFY(QDir().mkpath(dir));
        const int count = 1200;
        for (int i = 0; i < count; ++i)
            writeFile(dir + QString("/m%1.eml").arg(i, 4, 10, QChar('0')),
                      QString("Subject: number %1\n\nplatypus\n").arg(i).toUtf8());
        backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(root)});
        SettingsStore::standard().setString(keys::BackUpFilePath, root);

        SearchCatchUp& catchUp = SearchCatchUp::shared();
        // Set up before start(), so the first report cannot be missed.
        QSignalSpy progress(&catchUp, &SearchCatchUp::progress);
        QVERIFY(catchUp.start());
        QTRY_VERIFY(!progress.isEmpty());
        catchUp.stop();  // as when quitting
        // stop() has to wait for the work to end: no event loop runs between the two lines.
        QVERIFY(!catchUp.running());
        {
            SearchWindow w;
            // A new spy, made before the catch-up starts again, so its first entry belongs to this
            // run and not to the one that was stopped.
            QSignalSpy ended(&catchUp, &SearchCatchUp::ended);
            w.show();
            w.startCatchUp();  // goes on where it stopped
            QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 60000);
            // The signal carries the error text, and an empty one means the run ended well.
            QCOMPARE(ended.first().at(0).toString(), QString());
            QTRY_COMPARE(w.statusLine()->text(), "The index is up to date");
            w.queryField()->setText("platypus");
            w.runQuery();
            // All 1200, though they were indexed in two runs: none is lost or doubled where the
            // first one stopped.
            QCOMPARE(w.resultsModel()->rowCount(), count);
        }
        // Caught up: starting again reads nothing.
        QSignalSpy again(&catchUp, &SearchCatchUp::progress);
        QVERIFY(catchUp.start());
        QTRY_VERIFY(!catchUp.running());
        QCOMPARE(again.size(), 0);
        // Before the local home goes at the end of the test, so the shared index does not outlive
        // the folder its file is in.
        SharedIndex::resetSharedInstance();
        SettingsStore::resetStandard();
    }
};

// Widgets need a full QApplication, which this macro creates, unlike the one in the index test.
QTEST_MAIN(SearchWindowTest)
#include "tst_search_window.moc"
