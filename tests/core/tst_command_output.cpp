// What a command prints reaches the terminal as text: names a server chose
// (folder names, subjects) never carry control characters or escape
// sequences through to it. Results go to standard output, errors and
// progress to the terminal's standard error, progress only when that is a
// terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include "platform/CommandOutput.h"
#include "platform/Terminal.h"

namespace out = mk::command_output;

class CommandOutputTest : public QObject {
    Q_OBJECT
  private slots:
    void controlCharactersAreShownAsStandIns_data();
    void controlCharactersAreShownAsStandIns();
    void everyErrorLineIsPrefixed();
    void progressIsDrawnOnATerminalOnly();
};

namespace {

// Runs `print` with standard output and the terminal's standard error going
// to `stdOut` and `terminal`.
template <class Print>
void capture(int stdOut, int terminal, Print print) {
    const int savedOut = ::dup(STDOUT_FILENO);
    ::dup2(stdOut, STDOUT_FILENO);
    mk::setTerminalFd(terminal);
    print();
    mk::setTerminalFd(STDERR_FILENO);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void CommandOutputTest::controlCharactersAreShownAsStandIns_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    const QString standIn(QChar::ReplacementCharacter);
    QTest::addRow("plain name") << QStringLiteral("INBOX/Ärger\tim Büro")
                                << QStringLiteral("INBOX/Ärger\tim Büro");
    QTest::addRow("screen cleared") << QStringLiteral("Work\x1b[2J\x1b[H")
                                    << "Work" + standIn + "[2J" + standIn + "[H";
    QTest::addRow("line overwritten")
        << QStringLiteral("Spam\rINBOX: 0 new") << "Spam" + standIn + "INBOX: 0 new";
    QTest::addRow("bell and NUL") << QString::fromUtf8("a\x07z\0", 4) << "a" + standIn + "z" + standIn;
    QTest::addRow("C1 CSI and DEL") << QString::fromUtf16(u"x\u009b31my\u007f")
                                    << "x" + standIn + "31my" + standIn;
}

void CommandOutputTest::controlCharactersAreShownAsStandIns() {
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QTemporaryFile stdOut, terminal;
    QVERIFY(stdOut.open() && terminal.open());
    capture(stdOut.handle(), terminal.handle(), [&] {
        out::printLine(line);
        out::printError(line);
    });
    QCOMPARE(QString::fromUtf8(contents(stdOut.fileName())), shown + "\n");
    QCOMPARE(QString::fromUtf8(contents(terminal.fileName())), "morrowkeep: " + shown + "\n");
}

void CommandOutputTest::everyErrorLineIsPrefixed() {
    QTemporaryFile stdOut, terminal;
    QVERIFY(stdOut.open() && terminal.open());
    capture(stdOut.handle(), terminal.handle(),
            [] { out::printError("no display to show the windows on.\nUse the headless options."); });
    QCOMPARE(contents(stdOut.fileName()), QByteArray());
    QCOMPARE(contents(terminal.fileName()),
             QByteArray(
                 "morrowkeep: no display to show the windows on.\nmorrowkeep: Use the headless options.\n"));
}

// Into a file the progress line draws nothing and the settled text is a
// result; on a terminal it is drawn in place and wiped before any other line.
void CommandOutputTest::progressIsDrawnOnATerminalOnly() {
    QTemporaryFile stdOut, errors;
    QVERIFY(stdOut.open() && errors.open());
    capture(stdOut.handle(), errors.handle(), [] {
        out::ProgressLine line;
        line.show("INBOX: 1 of 2");
        line.settle("INBOX: 2 new");
    });
    QCOMPARE(contents(stdOut.fileName()), QByteArray("INBOX: 2 new\n"));
    QCOMPARE(contents(errors.fileName()), QByteArray());

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    QVERIFY(tty >= 0);
    QTemporaryFile results;
    QVERIFY(results.open());
    capture(results.handle(), tty, [] {
        out::ProgressLine line;
        line.show("INBOX: 1 of 2");
        out::printError("a failure");
        line.show("INBOX: 2 of 2");
        line.settle("INBOX: 2 new");
    });
    ::close(tty);
    QByteArray drawn;
    char buffer[512];
    // Once the other end is closed and all is read, read() fails (EIO).
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
    ::close(master);
    // The terminal turns each "\n" into "\r\n".
    QCOMPARE(drawn, QByteArray("\r\x1b[KINBOX: 1 of 2\r\x1b[Kmorrowkeep: a failure\r\n"
                               "\r\x1b[KINBOX: 2 of 2\r\x1b[K"));
    QCOMPARE(contents(results.fileName()), QByteArray("INBOX: 2 new\n"));
}

QTEST_GUILESS_MAIN(CommandOutputTest)
#include "tst_command_output.moc"
