#include <malloc.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/DesktopMain.h"
#include "app/HeadlessMain.h"

int main(int argc, char** argv) {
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
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const mk::CommandLine command = mk::CommandLine::parse(arguments);
    switch (command.mode) {
        case mk::CommandLine::Mode::Help:
            std::fputs(mk::CommandLine::usage().toLocal8Bit().constData(), stdout);
            return 0;
        case mk::CommandLine::Mode::Version:
            std::fputs(mk::CommandLine::versionText().toLocal8Bit().constData(), stdout);
            return 0;
        case mk::CommandLine::Mode::Error:
            std::fprintf(stderr, "morrowkeep: %s\n%s", command.error.toLocal8Bit().constData(),
                         mk::CommandLine::usage().toLocal8Bit().constData());
            return 2;
        case mk::CommandLine::Mode::Desktop:
            if (const std::optional<QString> missing = command.missingDisplay()) {
                std::fprintf(stderr, "morrowkeep: %s\n", missing->toLocal8Bit().constData());
                return 1;
            }
            break;
        default:
            return mk::runHeadless(argc, argv, command);
    }
    return mk::runDesktop(argc, argv);
}
