// What a command prints reaches the terminal as text: names a server chose
// (folder names, subjects) never carry control characters or escape
// sequences through to it.
#include <fcntl.h>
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
};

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
    const int savedOut = ::dup(STDOUT_FILENO);
    ::dup2(stdOut.handle(), STDOUT_FILENO);
    mk::setTerminalFd(terminal.handle());
    out::printLine(line);
    out::printError(line);
    mk::setTerminalFd(STDERR_FILENO);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);

    QFile printed(stdOut.fileName()), told(terminal.fileName());
    QVERIFY(printed.open(QIODevice::ReadOnly) && told.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(printed.readAll()), shown + "\n");
    QCOMPARE(QString::fromUtf8(told.readAll()), "morrowkeep: " + shown + "\n");
}

QTEST_GUILESS_MAIN(CommandOutputTest)
#include "tst_command_output.moc"
