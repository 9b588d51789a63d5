// Every window on a 1366x768 screen at 200% (683x384 in the windows' own
// units, the test's environment sets it up): each pane and tab fits the
// screen's available area, title bar included, the windows stay resizable,
// and a large font makes the Advanced pane scroll instead of clipping its texts.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QtTest>

#include "preferences/PreferencesWindowController.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"
#include "utility/UtilityWindowController.h"

using namespace mk;

namespace {

QString describe(const QWidget* window) {
    const QRect f = window->frameGeometry();
    return QStringLiteral("%1: frame %2,%3 %4x%5, minimum %6x%7 in %8x%9")
        .arg(window->windowTitle())
        .arg(f.x())
        .arg(f.y())
        .arg(f.width())
        .arg(f.height())
        .arg(window->minimumWidth())
        .arg(window->minimumHeight())
        .arg(window->screen()->availableGeometry().width())
        .arg(window->screen()->availableGeometry().height());
}

// Inside the available area, and free to be made larger and smaller there.
bool fits(const QWidget* window) {
    const QRect area = window->screen()->availableGeometry();
    return area.contains(window->frameGeometry()) && window->minimumWidth() <= area.width() &&
           window->minimumHeight() <= area.height() && window->maximumHeight() > window->minimumHeight() &&
           window->maximumWidth() > window->minimumWidth();
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT
  private slots:
    void theScreenIsSmallAndScaled();
    void preferencesPanesFit_data();
    void preferencesPanesFit();
    void utilityTabsFit_data();
    void utilityTabsFit();
    void largeFontScrollsTheAdvancedPane();

  private:
    test::TempHome home_;
    test::ScriptedPresenter presenter_;
};

// The rest means something only on the screen it is meant for.
void SmallScreenTest::theScreenIsSmallAndScaled() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    QCOMPARE(screen->geometry().size() * 2, QSize(1366, 768));
    QCOMPARE(screen->availableGeometry().size(), QSize(683, 384));
}

void SmallScreenTest::preferencesPanesFit_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QPoint>("placed");  // where the window was before it showed
    for (const PreferencesPane& pane : preferencesPanes()) {
        QTest::addRow("%s", qPrintable(pane.item)) << pane.item << QPoint(40, 30);
        QTest::addRow("%s, placed above the screen", qPrintable(pane.item)) << pane.item << QPoint(0, -300);
        QTest::addRow("%s, placed off the right edge", qPrintable(pane.item))
            << pane.item << QPoint(600, 300);
    }
}

void SmallScreenTest::preferencesPanesFit() {
    QFETCH(QString, item);
    QFETCH(QPoint, placed);
    PreferencesWindowController controller;
    controller.window()->move(placed);
    controller.showWindow();
    QWidget* window = controller.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY2(fits(window), qPrintable(describe(window)));
    // Chosen by pointer, as on the toolbar.
    for (QAction* tab : controller.preferencesToolbar()->actions())
        if (tab->data().toString() == item) tab->trigger();
    QCOMPARE(controller.selectedItem()->data().toString(), item);
    QVERIFY2(fits(window), qPrintable(describe(window)));
    // The pane is whole, scrolled to when the window is smaller than it.
    QWidget* pane = controller.contentView();
    QVERIFY(pane->isVisible());
    QVERIFY(pane->width() >= pane->minimumSizeHint().width());
    QVERIFY(pane->height() >= pane->minimumSizeHint().height());
}

void SmallScreenTest::utilityTabsFit_data() {
    QTest::addColumn<int>("tab");
    QTest::addRow("restore") << 0;
    QTest::addRow("snapshots") << 1;
    QTest::addRow("logs") << 2;
}

void SmallScreenTest::utilityTabsFit() {
    QFETCH(int, tab);
    UtilityWindowController controller(nullptr, &presenter_);
    controller.showWindow();
    QWidget* window = controller.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY2(fits(window), qPrintable(describe(window)));
    const QList<QAction*> items{controller.restoreToolbarItem(), controller.snapShotToolbarItem(),
                                controller.logToolbarItem()};
    items.at(tab)->trigger();
    QVERIFY2(fits(window), qPrintable(describe(window)));
}

// Twice the font: the help texts wrap to their full height and the pane scrolls.
void SmallScreenTest::largeFontScrollsTheAdvancedPane() {
    const QFont before = QApplication::font();
    QFont large = before;
    if (before.pointSizeF() > 0)
        large.setPointSizeF(before.pointSizeF() * 2);
    else
        large.setPixelSize(before.pixelSize() * 2);
    QApplication::setFont(large);
    PreferencesWindowController controller;
    controller.showWindow();
    controller.advanceSelected();
    QWidget* window = controller.window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY2(fits(window), qPrintable(describe(window)));
    QWidget* pane = controller.contentView();
    auto* area = qobject_cast<QScrollArea*>(pane->parentWidget()->parentWidget());
    QVERIFY(area);
    QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
    const QList<QLabel*> texts = pane->findChildren<QLabel*>();
    QVERIFY(!texts.isEmpty());
    for (const QLabel* text : texts) {
        if (text->text().isEmpty()) continue;
        const int needed = text->wordWrap() ? text->heightForWidth(text->width()) : text->sizeHint().height();
        QVERIFY2(text->height() >= needed && text->width() >= text->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2x%3, needs height %4")
                                .arg(text->text())
                                .arg(text->width())
                                .arg(text->height())
                                .arg(needed)));
    }
    QApplication::setFont(before);
}

QTEST_MAIN(SmallScreenTest)
#include "tst_small_screen.moc"
