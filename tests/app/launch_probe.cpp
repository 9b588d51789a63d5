// Runs one launch of the application controller with a scripted presenter and
// quits: lets tests start Morrowkeep twice in separate processes. Copied into
// an installed prefix beside the desktop program, it finds its files as that
// program does, and with an argument uses one of its commands first:
//   start-at-login   ticks Start Morrowkeep at login in the Advanced tab
//   help             Morrowkeep Help
// Every alert shown is printed on standard error as "alert: <text>: <detail>".
#include <QApplication>
#include <QCheckBox>
#include <cstdio>

#include "app/AppDelegate.h"
#include "app/Interface.h"
#include "preferences/PreferencesWindowController.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString command = app.arguments().value(1);
    mk::test::ScriptedPresenter presenter;
    presenter.answer(1000, true);  // the first-run notice, not shown again
    mk::MainInterface storyboard;
    mk::test::RecordingNotifier notifier;
    mk::AppDelegate delegate(&storyboard, presenter, notifier);
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    if (command == "start-at-login") {
        delegate.openPreference();
        auto* window = qobject_cast<mk::PreferencesWindowController*>(delegate.mainWindow());
        if (!window) return 2;
        window->advanceSelected();
        auto* box = window->advanceViewController()->findChild<QCheckBox*>("btnLaunchOnStart");
        if (!box) return 2;
        box->click();
    } else if (command == "help") {
        delegate.getHelp();
    }
    delegate.quitMorrowkeep();
    for (const mk::Alert& alert : presenter.shown)
        if (alert.messageText != "Morrowkeep Information")
            std::fprintf(stderr, "alert: %s: %s\n", qPrintable(alert.messageText),
                         qPrintable(alert.informativeText));
    return 0;
}
