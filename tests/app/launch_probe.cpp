// Runs one launch of the application controller with a scripted presenter and
// quits: lets tests start Morrowkeep twice in separate processes.
#include <QApplication>

#include "app/AppDelegate.h"
#include "app/Interface.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    mk::test::ScriptedPresenter presenter;
    mk::MainInterface storyboard;
    mk::test::RecordingNotifier notifier;
    mk::AppDelegate delegate(&storyboard, presenter, notifier);
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    delegate.quitMorrowkeep();
    return 0;
}
