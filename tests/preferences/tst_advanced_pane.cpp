// The Advanced pane offscreen: each control stored at once in the real settings
// file, the debug box following the log box, the first-run notice brought
// back, and launch at login as a real XDG autostart entry.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "app/AppDelegate.h"
#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Autostart.h"
#include "platform/Paths.h"
#include "platform/widgets/HelpText.h"
#include "preferences/SettingViewController.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"
#include "tests/stores/StderrCapture.h"

using namespace mk;

namespace {

// The base name of the autostart entry: entryPath() turns it into
// autostart/org.morrowkeep.MorrowkeepHelper.desktop below the configuration folder.
const QString kEntryId = QStringLiteral("org.morrowkeep.MorrowkeepHelper");

// The value as a new process would read it from the file.
QVariant stored(SettingName key) { return SettingsStore(paths::settingsFile()).objectForKey(key); }

// Imitates a new process: the shared settings store is dropped and the bus is reset, so whatever
// shows afterwards has to come from files.
void restart() {
    SettingsStore::resetStandard();
    EventBus::defaultCenter().reset();
}

// A copy of the real launcher at a path that needs quoting in a desktop entry.
QString launcherCopy(const QString& home) {
    // The blanks, double quotes, dollar sign and percent sign are the point of this path, as each
    // has to survive the quoting of an Exec line.
    const QString dir = home + "/opt/Mail \"tools\" $HOME 100%";
    if (!QDir().mkpath(dir)) return QString();
    const QString copy = dir + "/morrowkeep-launcher";
    // QFile::copy() fails when the source is missing or the target exists. Failures here return an
    // empty string, which the callers check with isEmpty().
    if (!QFile::copy(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep-launcher", copy))
        return QString();
    // The copy has to be executable, because a launcher that is not a program is refused at
    // registration.
    QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return copy;
}

}  // namespace

// Operates the Advanced pane and checks each effect where it lasts: in the settings file, which
// stored() reads through a fresh SettingsStore, and in the autostart folder. init() drops the
// shared store and the bus observers before each row, and each test then creates its own TempHome
// before it first touches the settings or builds a pane. That order matters, since the shared
// store would otherwise be opened outside the temporary home. A presenter and a launcher path are
// passed to the pane where a test covers launch at login.
class AdvancedPaneTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { restart(); }
    void loadsTheStoredBoxes_data();
    void loadsTheStoredBoxes();
    void eachBoxIsStoredAtOnce();
    void valuesStoredElsewhereShowAtOnce();
    void resetBringsTheNoticeBackAndKeepsNotificationsOff();
    void launchAtLoginWritesAndRemovesTheEntry();
    void failedRegistrationResetsTheBox_data();
    void failedRegistrationResetsTheBox();
    void helpTextsAreReadable_data();
    void helpTextsAreReadable();
};

// The QVariant columns can express "nothing stored" as an invalid value, which differs from a
// stored false or 0. Listing days show 7 when absent, and a stored 0 is raised to the minimum of
// 1.
void AdvancedPaneTest::loadsTheStoredBoxes_data() {
    QTest::addColumn<QVariant>("logging");
    QTest::addColumn<int>("debug");
    QTest::addColumn<int>("notifications");
    QTest::addColumn<QVariant>("listingDays");  // "FullListingDays" as stored
    QTest::addColumn<int>("listingDaysShown");
    QTest::addRow("nothing stored") << QVariant() << 0 << 0 << QVariant() << 7;
    QTest::addRow("log off, debug kept") << QVariant(false) << 1 << 1 << QVariant(30) << 30;
    QTest::addRow("log on with debug") << QVariant(true) << 1 << 0 << QVariant(365) << 365;
    QTest::addRow("listing days out of range") << QVariant() << 0 << 0 << QVariant(0) << 1;
}

void AdvancedPaneTest::loadsTheStoredBoxes() {
    QFETCH(QVariant, logging);
    QFETCH(int, debug);
    QFETCH(int, notifications);
    QFETCH(QVariant, listingDays);
    QFETCH(int, listingDaysShown);
    test::TempHome home;
    SettingsStore& settings = SettingsStore::standard();
    // An invalid QVariant has to leave the key absent; the later comparison with stored() relies
    // on that for the listing days.
    settings.setObject(mk::keys::LoggingMode, logging);
    settings.setInteger(mk::keys::DebbugModeState, debug);
    settings.setInteger(mk::keys::NotificationEnabled, notifications);
    settings.setObject(mk::keys::FullListingDays, listingDays);
    SettingViewController pane;
    pane.show();
    QCOMPARE(pane.txtFullListingDays()->value(), listingDaysShown);
    QCOMPARE(stored(mk::keys::FullListingDays), listingDays);  // shown, not written back
    QCOMPARE(pane.btnEnableLogging()->isChecked(), logging.toBool());
    // The log box decides only whether the debug box can be used. Its check mark comes from its
    // own setting, so "log off, debug kept" gives a box that is checked but disabled.
    QCOMPARE(pane.btnSelectDebugMode()->isEnabled(), logging.toBool());
    QCOMPARE(pane.btnSelectDebugMode()->isChecked(), debug == 1);
    QCOMPARE(pane.btnNotifications()->isChecked(), notifications == 1);
    // The fresh home holds no autostart entry, and this box shows whether there is one.
    QVERIFY(!pane.btnLaunchOnStart()->isChecked());
    QCOMPARE(pane.window()->windowTitle(), QStringLiteral("Advanced"));
    QVERIFY(pane.lblAppInfo()->text().startsWith("Morrowkeep ver. "));
}

// Values are compared through stored(), so one that the pane had changed only in memory would
// fail. There is no save step: each click has to reach the file before the next line.
void AdvancedPaneTest::eachBoxIsStoredAtOnce() {
    test::TempHome home;
    SettingViewController pane;
    pane.show();
    pane.btnEnableLogging()->click();
    QCOMPARE(stored(mk::keys::LoggingMode), QVariant(true));
    QVERIFY(pane.btnSelectDebugMode()->isEnabled());
    pane.btnSelectDebugMode()->click();
    QCOMPARE(stored(mk::keys::DebbugModeState).toInt(), 1);

    // The log off: the debug box is greyed out and keeps its state.
    pane.btnEnableLogging()->click();
    // Switching off writes an explicit false; the key is not removed.
    QCOMPARE(stored(mk::keys::LoggingMode), QVariant(false));
    QVERIFY(!pane.btnSelectDebugMode()->isEnabled());
    QVERIFY(pane.btnSelectDebugMode()->isChecked());
    QCOMPARE(stored(mk::keys::DebbugModeState).toInt(), 1);
    pane.btnEnableLogging()->click();
    QVERIFY(pane.btnSelectDebugMode()->isEnabled() && pane.btnSelectDebugMode()->isChecked());

    QVERIFY(!pane.btnNotifications()->isChecked());  // none stored: off
    pane.btnNotifications()->click();
    QCOMPARE(stored(mk::keys::NotificationEnabled).toInt(), 1);
    pane.btnNotifications()->click();
    QCOMPARE(stored(mk::keys::NotificationEnabled).toInt(), 0);

    QSpinBox* days = pane.txtFullListingDays();
    QCOMPARE(days->minimum(), 1);
    QCOMPARE(days->maximum(), 365);
    QCOMPARE(pane.findChild<QLabel*>("lblFullListingDays")->text(),
             QStringLiteral("List every folder whole every"));
    // With nothing stored the box starts at 7, so one step up stores 8.
    QTest::keyClick(days, Qt::Key_Up);
    QCOMPARE(stored(mk::keys::FullListingDays).toInt(), 8);
    // The selection makes the typed digits replace the old value instead of extending it. The new
    // value has to be stored without Enter and without leaving the box.
    days->selectAll();
    QTest::keyClicks(days, "30");
    QCOMPARE(stored(mk::keys::FullListingDays).toInt(), 30);
}

// A value another part stores while the pane is open (the first-run notice,
// another window) shows without reopening the pane, and is not written back.
void AdvancedPaneTest::valuesStoredElsewhereShowAtOnce() {
    test::TempHome home;
    SettingViewController pane;
    pane.show();
    QVERIFY(!pane.btnNotifications()->isChecked());
    QVERIFY(!pane.btnSelectDebugMode()->isEnabled());
    // The same shared store that the pane works with. Each change below is checked on the next
    // line without running the event loop, so the pane has to hear of it directly.
    SettingsStore& settings = SettingsStore::standard();
    settings.setInteger(mk::keys::NotificationEnabled, 1);
    QVERIFY(pane.btnNotifications()->isChecked());
    settings.setBool(mk::keys::LoggingMode, true);
    QVERIFY(pane.btnEnableLogging()->isChecked());
    QVERIFY(pane.btnSelectDebugMode()->isEnabled());
    settings.setInteger(mk::keys::DebbugModeState, 1);
    QVERIFY(pane.btnSelectDebugMode()->isChecked());
    // The spin box cannot show 0 and moves to 1. That change of the widget must not be taken for
    // user input, or the stored 0 would be overwritten.
    settings.setInteger(mk::keys::FullListingDays, 0);
    QCOMPARE(pane.txtFullListingDays()->value(), 1);  // shown within the box's range
    QCOMPARE(stored(mk::keys::FullListingDays).toInt(), 0);
    // Removing the key brings back the default of 7 on screen, again without storing it.
    settings.removeObjectForKey(mk::keys::FullListingDays);
    QCOMPARE(pane.txtFullListingDays()->value(), 7);
    QVERIFY(!stored(mk::keys::FullListingDays).isValid());
}

// Notifications switched off, then the notice asked for again: the next start
// shows it and notifications stay off.
void AdvancedPaneTest::resetBringsTheNoticeBackAndKeepsNotificationsOff() {
    test::TempHome home;
    SettingsStore::standard().setBool(mk::keys::AlreadyRun, true);
    SettingsStore::standard().setInteger(mk::keys::NotificationEnabled, 1);
    {
        // The inner block destroys the pane before restart() drops the store and the bus that it
        // was using.
        SettingViewController pane;
        pane.show();
        // Notifications were stored as 1, so this click turns them off before the notice is asked
        // for again.
        pane.btnNotifications()->click();
        pane.btnResetSettings()->click();
    }
    // The reset removes the key instead of storing false, so the next launch looks like a first
    // one.
    QVERIFY(!stored(mk::keys::AlreadyRun).isValid());
    restart();
    test::ScriptedPresenter presenter;
    test::RecordingNotifier notifier;
    // The presenter and the notifier are passed in by the test and declared earlier, so they
    // outlive the delegate.
    AppDelegate app(nullptr, presenter, notifier);
    app.applicationWillFinishLaunching();
    QCOMPARE(presenter.shown.size(), 1);
    QCOMPARE(presenter.shown[0].messageText, QStringLiteral("Morrowkeep Information"));
    // The notice coming back must not switch notifications on again; the 0 stored by the click has
    // to survive the launch.
    QCOMPARE(stored(mk::keys::NotificationEnabled).toInt(), 0);
}

// Goes through the whole life of the entry: written by a click, validated, found by a new pane,
// removed by a second click, and finally present but hidden.
void AdvancedPaneTest::launchAtLoginWritesAndRemovesTheEntry() {
    test::TempHome home;
    const QString launcher = launcherCopy(home.path());
    QVERIFY(!launcher.isEmpty());
    int logUpdates = 0;
    QObject listener;
    EventBus::defaultCenter().observe("TranactionLogUpdated", &listener,
                                      [&logUpdates](const QVariant&) { ++logUpdates; });
    test::ScriptedPresenter presenter;
    const QString entry = autostart::entryPath(kEntryId);
    QCOMPARE(entry, home.configHome() + "/autostart/org.morrowkeep.MorrowkeepHelper.desktop");
    {
        SettingViewController pane(nullptr, &presenter, launcher);
        test::StderrCapture log;
        pane.btnLaunchOnStart()->click();
        // One update is posted during the click itself. The second needs the event loop, so it is
        // polled for.
        QCOMPARE(logUpdates, 1);
        QTRY_COMPARE(logUpdates, 2);  // once more after the click was handled
        QVERIFY(log.text().contains("] Autolaunch enabled\n"));
    }
    QVERIFY(presenter.shown.isEmpty());
    QCOMPARE(stored(mk::keys::LaunchAtStart).toInt(), 1);
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    // Two layers of escaping meet here. Inside the quotes a double quote or dollar sign gets a
    // backslash, and the entry's string rules then double that backslash, so $HOME is written as
    // \\$HOME with two backslashes in the file. A percent sign starts a field code in Exec, so
    // 100% becomes 100%%.
    QVERIFY2(text.contains("\nExec=\"" + QFile::encodeName(home.path()) +
                           "/opt/Mail \\\\\"tools\\\\\" \\\\$HOME 100%%/morrowkeep-launcher\"\n"),
             text.constData());
    QProcess validate;
    validate.start("desktop-file-validate", {entry});
    // waitForFinished() also returns false when the program could not be started, hence the hint
    // about installing it.
    QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate is missing (scripts/install-deps)");
    QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

    // A new pane shows the entry that is there; switched off, the entry goes.
    restart();
    SettingViewController pane(nullptr, &presenter, launcher);
    QVERIFY(pane.btnLaunchOnStart()->isChecked());
    test::StderrCapture log;
    pane.btnLaunchOnStart()->click();
    QVERIFY(log.text().contains("] Autolaunch disabled\n"));
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(stored(mk::keys::LaunchAtStart).toInt(), 0);
    QVERIFY(presenter.shown.isEmpty());

    // Removed by hand or switched off by the desktop: the box tells the truth.
    QVERIFY(autostart::enable(kEntryId, "Morrowkeep Helper", launcher, nullptr));
    // file still names the entry's path, and Append keeps the existing content. By the desktop
    // entry standard, Hidden=true makes an entry count as deleted, so the box has to read the
    // content and not just test whether the file exists.
    QVERIFY(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    SettingViewController hidden(nullptr, &presenter, launcher);
    QVERIFY(!hidden.btnLaunchOnStart()->isChecked());
}

// The reason column is only a fragment of the alert's text, so paths and other details around it
// may vary.
void AdvancedPaneTest::failedRegistrationResetsTheBox_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    QTest::addRow("autostart folder cannot be made") << "autostart is a file"
                                                     << "cannot create the folder";
    QTest::addRow("entry cannot be written") << "entry is a folder"
                                             << "cannot rename into";
    QTest::addRow("launcher not installed") << "no launcher"
                                            << "is missing or is not a program";
}

// Whatever goes wrong, the result has to be the same: a log line, the box unchecked again, 0
// stored and a single alert that gives the reason.
void AdvancedPaneTest::failedRegistrationResetsTheBox() {
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    test::TempHome home;
    QString launcher = launcherCopy(home.path());
    QVERIFY(!launcher.isEmpty());
    // Root ignores permissions: a file or folder in the way is what makes writing fail.
    if (setup == "autostart is a file") {
        // Only the configuration folder is created. A plain file then takes the name autostart, so
        // no folder of that name can be made.
        QVERIFY(QDir().mkpath(home.configHome()));
        QFile block(home.configHome() + "/autostart");
        QVERIFY(block.open(QIODevice::WriteOnly));
    }
    // A file cannot be renamed onto a folder, so the entry fails at its last step. mkpath()
    // creates the autostart folder as well, which keeps the earlier step from failing first.
    if (setup == "entry is a folder") QVERIFY(QDir().mkpath(autostart::entryPath(kEntryId)));
    // Replaces the valid copy with a path where nothing exists.
    if (setup == "no launcher") launcher = home.path() + "/nowhere/morrowkeep-launcher";

    test::ScriptedPresenter presenter;
    SettingViewController pane(nullptr, &presenter, launcher);
    test::StderrCapture log;
    pane.btnLaunchOnStart()->click();
    QVERIFY(log.text().contains("] not able to set at Launch\n"));
    QVERIFY(!pane.btnLaunchOnStart()->isChecked());
    QCOMPARE(stored(mk::keys::LaunchAtStart).toInt(), 0);
    QCOMPARE(presenter.shown.size(), 1);
    QCOMPARE(presenter.shown[0].messageText, QStringLiteral("Morrowkeep could not be set to start at login"));
    QVERIFY2(presenter.shown[0].informativeText.contains(reason),
             qPrintable(presenter.shown[0].informativeText));
}

// Help texts read quieter than the controls, yet at 4.5:1 or more against the
// window, whichever palette the desktop uses, also when it changes while shown.
void AdvancedPaneTest::helpTextsAreReadable_data() {
    // The colours cover both sides of the limits used in the test. By the usual WCAG formula,
    // black on the light window gives about 18:1, and the dim text on the dark window about 6.3:1,
    // which is too little to demand a quieter colour. The low contrast theme has only about
    // 4.48:1, so help text there must stand out more than the theme's own text.
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("window");
    QTest::addRow("light") << QColor(Qt::black) << QColor(0xef, 0xef, 0xef);
    QTest::addRow("dark") << QColor(0xfc, 0xfc, 0xfc) << QColor(0x2a, 0x2e, 0x32);
    QTest::addRow("dark, dim text") << QColor(0xbb, 0xbb, 0xbb) << QColor(0x31, 0x36, 0x3b);
    QTest::addRow("low contrast theme") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white);
}

void AdvancedPaneTest::helpTextsAreReadable() {
    QFETCH(QColor, text);
    QFETCH(QColor, window);
    test::TempHome home;
    // The palette belongs to the whole application and would carry over into the next row, so it
    // is kept here and put back at the end.
    const QPalette before = QApplication::palette();
    SettingViewController pane;
    pane.show();
    QPalette palette = before;
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Window, window);
    QApplication::setPalette(palette);  // a theme switch while the pane shows
    // The notes are found by their shared object name. Adding or removing a help text in the pane
    // means changing the count below.
    const QList<QLabel*> notes = pane.findChildren<QLabel*>(QStringLiteral("helpText"));
    QCOMPARE(notes.size(), 6);
    for (const QLabel* note : notes) {
        // A disabled label would be drawn in the palette's Disabled colours, so the quieter look
        // has to come from the chosen colour.
        QVERIFY(note->isEnabled());
        // Asks for the role that the label really draws with, which need not be WindowText.
        const QColor shown = note->palette().color(note->foregroundRole());
        const double contrast = contrastRatio(shown, note->palette().color(QPalette::Window));
        QVERIFY2(contrast >= 4.5, qPrintable(QString("%1: %2:1").arg(note->text()).arg(contrast)));
        // Quieter than the controls' text when that has contrast to spare.
        if (contrastRatio(text, window) > 7) QVERIFY(shown != text);
    }
    QApplication::setPalette(before);
}

QTEST_MAIN(AdvancedPaneTest)
#include "tst_advanced_pane.moc"
