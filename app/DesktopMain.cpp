#include "app/DesktopMain.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/Interface.h"
#include "core/AppSettings.h"
#include "platform/CommandOutput.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/Paths.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/widgets/QtPresenter.h"

namespace mk {

namespace {
// Qt ends a GUI start-up that finds no usable display with a fatal message
// and an abort ("Reinstalling the application may fix this problem"); say
// what is wrong and exit instead. Its warnings before that (which display it
// tried) go to standard error as they are.
void startUpMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    command_output::printError(QStringLiteral("the desktop could not be reached.\n") +
                               CommandLine::headlessHint());
    ::_exit(1);
}
}  // namespace

int runDesktop(int& argc, char** argv) {
    qInstallMessageHandler(startUpMessage);
    QApplication application(argc, argv);
    QApplication::setApplicationName(app_settings::bundleName());
    QApplication::setApplicationVersion(app_settings::versionString());
    QApplication::setDesktopFileName(app_settings::appId());
    // The desktop entry's icon name, as the installed theme has it; the copy
    // built into the program where the theme has none (a build tree). The
    // prefix's own icons count too, where the desktop does not look (/opt).
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << paths::iconThemeDir());
    QApplication::setWindowIcon(QIcon::fromTheme(
        app_settings::appId(), QIcon(QStringLiteral(":/desktop/%1.png").arg(app_settings::appId()))));
    QApplication::setQuitOnLastWindowClosed(false);  // a tray app keeps running with no window
    installQtMessageHandler();

    SingleInstance instance(app_settings::appId());
    if (!instance.claim()) {
        command_output::printLine(
            QStringLiteral("Morrowkeep is already running; it has been brought forward."));
        return 0;
    }

    QtPresenter dialogs;
    setPresenter(&dialogs);
    MainInterface storyboard;
    DesktopNotifier notifier;
    setNotifier(&notifier);
    AppDelegate delegate(&storyboard, dialogs, notifier);
    storyboard.setBackupNowHandler([&delegate] { delegate.getBackUpNow(); });
    // Without a notification server the tray icon's balloon says it instead.
    notifier.setFallback([&delegate](const QString& title, const QString& text) {
        if (delegate.statusBarItem()->isVisible()) delegate.statusBarItem()->showMessage(title, text);
    });
    delegate.listenForReopen(instance);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    // A logout, `kill` or Ctrl-C quits as the Quit command does. Until the
    // event loop runs, quit() does nothing, so a signal that comes while a
    // notice of the launch is up closes the notice and ends the launch.
    QuitSignals quit;
    bool loopRunning = false;
    bool quitBeforeLoop = false;
    QTimer closeNotices;  // also the ones shown after the signal
    closeNotices.setInterval(50);
    auto closeNotice = [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->done(QDialog::Rejected);
    };
    QObject::connect(&closeNotices, &QTimer::timeout, closeNotice);
    QObject::connect(&quit, &QuitSignals::quitRequested, &delegate, [&] {
        if (loopRunning) {
            delegate.quitMorrowkeep();
            return;
        }
        quitBeforeLoop = true;
        closeNotices.start();
        closeNotice();
    });

    delegate.applicationWillFinishLaunching();
    if (!quitBeforeLoop) delegate.applicationDidFinishLaunching();
    if (quitBeforeLoop) {
        closeNotices.stop();
        delegate.applicationWillTerminate();
        setNotifier(nullptr);
        setPresenter(nullptr);
        return 0;
    }
    delegate.showStatusItem();
    QTimer::singleShot(0, &delegate, [&loopRunning] { loopRunning = true; });
    const int code = QApplication::exec();
    setNotifier(nullptr);
    setPresenter(nullptr);
    return code;
}

}  // namespace mk
