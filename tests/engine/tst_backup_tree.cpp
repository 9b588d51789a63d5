/*
 * Checks the naming rules of a backup against fixed inputs: the file name made from a message id
 * and date, the month directory a date leads to, the directory of a snapshot folder, and the text
 * that reports the last backup. Qt Test runs a slot with a `_data` partner once per row and hands
 * it the columns by name through QFETCH, so a new case is a new row. The expected names are
 * prefixes, because a replaced name goes on after its `~` with text the rows leave open.
 */
#include <QTest>

#include "engine/BackupTree.h"
#include "engine/SnapshotTree.h"
#include "engine/StatusTexts.h"

using namespace mk;

class BackupTreeTest : public QObject {
    Q_OBJECT
  private slots:
    void fileNames_data();
    void fileNames();
    void replacedIdsNeverCollide();
    void missingDateFallsBack();
    void snapshotFoldersStayInsideTheTree_data();
    void snapshotFoldersStayInsideTheTree();
    void endOfRunText_data();
    void endOfRunText();
};

void BackupTreeTest::fileNames_data() {
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("expectedStart");  // of the name after "20160503-"
    QTest::addColumn<bool>("unchanged");
    QTest::addRow("plain") << "CAF=x+1@mail.gmail.com"
                           << "CAF=x+1@mail.gmail.com" << true;
    QTest::addRow("percent and spaces kept") << "a b%2F@x"
                                             << "a b%2F@x" << true;
    QTest::addRow("slash") << "a/b@x"
                           << "a_b@x~" << false;
    // Each slash turns into an underscore, and so does the leading dot; the later dots may stay,
    // since without slashes they are plain text inside one name.
    QTest::addRow("climbing out") << "../../../etc/passwd"
                                  << "_._.._.._etc_passwd~" << false;
    QTest::addRow("leading dot") << ".hidden@x"
                                 << "_hidden@x~" << false;
    QTest::addRow("control char") << QString("a\nb\x01@x") << "a_b_@x~" << false;
    QTest::addRow("very long") << QString(400, QLatin1Char('k')) << QString(180, QLatin1Char('k')) + "~"
                               << false;
    // The limit counts UTF-8 bytes, not characters: this letter takes two, so 90 of them fill the
    // same 180 bytes as the 180 letters above.
    QTest::addRow("long non-ASCII") << QString(300, QChar(0x00e9)) << QString(90, QChar(0x00e9)) + "~"
                                    << false;
}

void BackupTreeTest::fileNames() {
    QFETCH(QString, messageId);
    QFETCH(QString, expectedStart);
    QFETCH(bool, unchanged);
    const QDateTime date(QDate(2016, 5, 3), QTime(12, 0));
    const QString name = backup_tree::messageFileName(date, messageId);
    QVERIFY(name.startsWith("20160503-"));
    QVERIFY(name.endsWith(".eml"));
    // Drops the 9 characters of `20160503-` and the 4 of `.eml`, leaving the part made from the
    // id.
    const QString id = name.mid(9, name.size() - 9 - 4);
    QVERIFY2(id.startsWith(expectedStart), qPrintable(id));
    // The prefix check alone would accept an intact id with something appended; this demands
    // equality exactly where the row says so.
    QCOMPARE(id == messageId, unchanged);
    QVERIFY(!name.contains('/'));
    QVERIFY(name.toUtf8().size() <= 255);
    QCOMPARE(backup_tree::messageFileName(date, messageId), name);  // the same every run
}

void BackupTreeTest::replacedIdsNeverCollide() {
    const QDateTime date(QDate(2016, 5, 3), QTime(12, 0));
    // The first and third both become `a_b@x~`, and the last two are cut to the same 180
    // characters, so the text after `~` has to tell them apart. The third literal is split because
    // `\x01b` would be read as the single escape 0x1b.
    const QStringList ids{"a/b@x", "a_b@x",
                          "a\x01"
                          "b@x",
                          QString(200, 'z') + "1", QString(200, 'z') + "2"};
    QSet<QString> names;
    for (const QString& id : ids) names.insert(backup_tree::messageFileName(date, id));
    QCOMPARE(names.size(), ids.size());
}

void BackupTreeTest::missingDateFallsBack() {
    const QDateTime internal(QDate(2015, 1, 2), QTime(3, 4), Qt::LocalTime);
    QCOMPARE(backup_tree::filingDate(QDateTime(), internal), internal);
    QCOMPARE(backup_tree::messageDirectory("/r", backup_tree::filingDate(QDateTime(), internal)),
             QStringLiteral("/r/2015/01"));
    // With neither date usable, a valid one still has to come back, because the directory is built
    // from its year and month.
    QVERIFY(backup_tree::filingDate(QDateTime(), QDateTime()).isValid());
    QCOMPARE(backup_tree::contentDerivedId("bytes"), backup_tree::contentDerivedId("bytes"));
    QVERIFY(backup_tree::contentDerivedId("bytes") != backup_tree::contentDerivedId("bytes2"));
}

void BackupTreeTest::snapshotFoldersStayInsideTheTree_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("directory");
    QTest::addRow("top level") << "INBOX"
                               << "SnapShot/a@x/INBOX";
    QTest::addRow("nested") << "[Gmail]/Sent Mail"
                            << "SnapShot/a@x/[Gmail]/Sent Mail";
    // Taken literally this path would resolve to `SnapShot/etc`, outside the account; the first
    // `..` becomes a name beginning `_.~` and stays below `Work`.
    QTest::addRow("dot dot") << "Work/../../etc"
                             << "SnapShot/a@x/Work/_.~";
    QTest::addRow("leading delimiter") << "/Archive"
                                       << "SnapShot/a@x/Archive";
}

void BackupTreeTest::snapshotFoldersStayInsideTheTree() {
    QFETCH(QString, folder);
    QFETCH(QString, directory);
    const SnapshotTree tree("/backups", "a@x");
    // The result is relative: it starts at `SnapShot`, without the `/backups` root given to the
    // constructor.
    const QString made = tree.folderDirectory(folder);
    QVERIFY2(made.startsWith(directory), qPrintable(made));
    // The prefix can end before the last component, so the rest of the path is checked piece by
    // piece.
    for (const QString& component : made.split('/'))
        QVERIFY2(component != ".." && component != ".", qPrintable(made));
}

void BackupTreeTest::endOfRunText_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    QTest::addRow("minutes padded") << QDateTime(QDate(2016, 12, 14), QTime(9, 5))
                                    << "Last backup: Dec 14 09:05";
    QTest::addRow("two-digit day") << QDateTime(QDate(2016, 5, 3), QTime(14, 7))
                                   << "Last backup: May 03 14:07";
    QTest::addRow("midnight") << QDateTime(QDate(2017, 1, 1), QTime(0, 0)) << "Last backup: Jan 01 00:00";
}

void BackupTreeTest::endOfRunText() {
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    QCOMPARE(status_texts::lastBackup(when), text);
}

int main(int argc, char** argv) {
    // Has to come before the application object, whose constructor adopts the environment's locale
    // on Unix.
    qputenv("LC_ALL", "C");  // English month names, as a user with an English locale sees them
    QCoreApplication app(argc, argv);
    BackupTreeTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_backup_tree.moc"
