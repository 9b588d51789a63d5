#include "app/ProcessMain.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/CommandLine.h"
#include "app/HeadlessMain.h"
#include "platform/CommandOutput.h"
#include "platform/Paths.h"

namespace mk {

namespace {

void prepareProcess() {
    // A peer closing a TLS connection must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Account passwords live in this process's memory: no core dump, no ptrace by other users' tools.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Message bodies pass between the connections' threads, the main thread
    // and the writer's: glibc's default per-thread arenas and its rising mmap
    // threshold keep their freed memory and let a full backup's footprint
    // swell. Large blocks are mapped and given back on free, two arenas serve all.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_ARENA_MAX, 2);
    // The default trim threshold (128 KB) hands the heap's top back after
    // nearly every message and faults it in again for the next: a third of a
    // full backup's CPU time. Up to 16 MB of free heap stays with the process.
    ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace

int processMain(int argc, char** argv, DesktopStart startDesktop) {
    prepareProcess();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine command = CommandLine::parse(arguments);
    switch (command.mode) {
        case CommandLine::Mode::Help:
            std::fputs(CommandLine::usage().toLocal8Bit().constData(), stdout);
            return 0;
        case CommandLine::Mode::Version:
            std::fputs(CommandLine::versionText().toLocal8Bit().constData(), stdout);
            return 0;
        case CommandLine::Mode::Error:
            command_output::printError(command.error + QLatin1Char('\n') + CommandLine::seeHelp());
            return 2;
        case CommandLine::Mode::Desktop:
            if (const std::optional<QString> missing = command.missingDisplay()) {
                command_output::printError(*missing);
                return 1;
            }
            return startDesktop(argc, argv);
        default:
            return runHeadless(argc, argv, command);
    }
}

int execDesktop(int&, char** argv) {
    // The headless commands run in this lean executable; only the tray
    // application needs the widget libraries, so it lives in its own.
    const QString program = paths::desktopProgram();
    const QByteArray path = QFile::encodeName(program);
    ::execv(path.constData(), argv);
    std::fprintf(stderr, "morrowkeep: the tray application (%s) could not be started: %s\n", path.constData(),
                 std::strerror(errno));
    return 1;
}

}  // namespace mk
