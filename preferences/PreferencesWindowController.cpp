#include "preferences/PreferencesWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QLayout>
#include <QMainWindow>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <algorithm>

#include "core/EventBus.h"
#include "core/Names.h"
#include "platform/widgets/PaneKeys.h"
#include "platform/widgets/WindowFit.h"
#include "preferences/AccountsViewController.h"
#include "preferences/NamedImages.h"

namespace mk {

namespace {

// A stack that is only as large as the pane it shows, so a small pane lets the
// window shrink to its height.
class ContentStack : public QStackedWidget {
  public:
    using QStackedWidget::QStackedWidget;
    QSize sizeHint() const override { return currentWidget() ? currentWidget()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override {
        return currentWidget() ? currentWidget()->minimumSizeHint() : QSize();
    }
};

// A pane scrolls when the window is smaller than it (a small screen, a large
// scale or font) rather than squeezing its texts.
QScrollArea* scrolling(QWidget* pane) {
    auto* area = new QScrollArea;
    area->setObjectName(pane->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);  // Tab goes to the pane's controls
    area->setWidget(pane);
    return area;
}

void setFace(QAction* item, const QString& label, const QString& image) {
    item->setText(label);
    item->setIcon(namedImage(image));
    item->setProperty(kImageNameProperty, image);
}

}  // namespace

PreferencesWindowController::PreferencesWindowController(std::function<void()> backupNow, QObject* parent)
    : WindowController(parent), backupNow_(std::move(backupNow)) {
    mainWindow_ = new QMainWindow;
    mainWindow_->setObjectName(QStringLiteral("PrefrenceWindow"));
    mainWindow_->setWindowTitle(QStringLiteral("Morrowkeep Preferences"));
    preferencesToolbar_ = mainWindow_->addToolBar(QStringLiteral("Preferences"));
    preferencesToolbar_->setObjectName(QStringLiteral("preferencesToolbar"));
    preferencesToolbar_->setMovable(false);
    preferencesToolbar_->setFloatable(false);
    preferencesToolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    preferencesToolbar_->toggleViewAction()->setEnabled(false);

    tabs_ = new QActionGroup(this);
    tabs_->setExclusive(true);
    for (const PreferencesPane& pane : preferencesPanes()) addTab(pane);

    auto* spacer = new QWidget(preferencesToolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    preferencesToolbar_->addWidget(spacer);
    toolbarBackupNow_ = new QAction(this);
    toolbarBackupNow_->setObjectName(QStringLiteral("toolbarBackupNow"));
    setFace(toolbarBackupNow_, QStringLiteral("Backup Now"), QStringLiteral("playButton"));
    connect(toolbarBackupNow_, &QAction::triggered, this, &PreferencesWindowController::BackupClick);
    preferencesToolbar_->addAction(toolbarBackupNow_);
    if (QWidget* button = preferencesToolbar_->widgetForAction(toolbarBackupNow_))
        button->setFocusPolicy(Qt::TabFocus);

    content_ = new ContentStack(mainWindow_);
    noContent_ = new QWidget(content_);
    content_->addWidget(noContent_);
    mainWindow_->setCentralWidget(content_);
    mainWindow_->resize(680, preferencesPanes().first().height);
    setWindow(mainWindow_);
    addPaneCycleKeys(mainWindow_, [this](int step) { selectNext(step); });

    // Window loaded.
    tabs_->actions().first()->setChecked(true);
    EventBus& bus = EventBus::defaultCenter();
    bus.observe(events::ToolBarStatusChnage, this,
                [this](const QVariant& payload) { statusChange(payload); });
    bus.observe(events::ToolBarEnableChange, this,
                [this](const QVariant& payload) { enableChange(payload); });
}

PreferencesWindowController::~PreferencesWindowController() = default;

void PreferencesWindowController::addTab(const PreferencesPane& pane) {
    auto* tab = new QAction(pane.title, tabs_);
    tab->setObjectName(pane.action);
    tab->setData(pane.item);  // the toolbar item's identifier
    if (!pane.icon.isEmpty()) setFace(tab, pane.title, pane.icon);
    tab->setCheckable(true);
    connect(tab, &QAction::triggered, this, [this, item = pane.item] { select(item); });
    preferencesToolbar_->addAction(tab);
    // Alt+1 for the first pane, Alt+2 for the next, ...; the buttons are reached with Tab too.
    makePaneItemReachable(preferencesToolbar_, tab, int(tabs_->actions().size()), pane.title);
}

void PreferencesWindowController::selectNext(int step) {
    const QList<PreferencesPane>& panes = preferencesPanes();
    const QAction* chosen = selectedItem();
    qsizetype at = 0;
    for (qsizetype i = 0; i < panes.size(); ++i)
        if (chosen && panes.at(i).item == chosen->data().toString()) at = i;
    select(panes.at((at + step + panes.size()) % panes.size()).item);
}

QAction* PreferencesWindowController::selectedItem() const { return tabs_->checkedAction(); }

QWidget* PreferencesWindowController::contentView() const {
    const auto* area = qobject_cast<QScrollArea*>(content_->currentWidget());
    return area ? area->widget() : nullptr;
}

void PreferencesWindowController::select(const QString& item) {
    const QList<PreferencesPane>& panes = preferencesPanes();
    const auto registered = std::find_if(panes.cbegin(), panes.cend(),
                                         [&item](const PreferencesPane& p) { return p.item == item; });
    if (registered == panes.cend()) return;
    for (QAction* tab : tabs_->actions())
        if (tab->data().toString() == item) tab->setChecked(true);
    QPointer<QWidget>& made = panes_[item];
    if (!made) {
        made = registered->make(*registered);
        if (made) content_->addWidget(scrolling(made));
    }
    // The title names the pane, whichever pane it is.
    mainWindow_->setWindowTitle(registered->title);
    show(made, registered->height);
}

void PreferencesWindowController::show(QWidget* pane, int height) {
    content_->setCurrentWidget(pane ? pane->parentWidget()->parentWidget() : noContent_);
    content_->updateGeometry();
    // The layout's limits follow the new pane before the window is resized.
    QLayout* layout = mainWindow_->layout();
    if (layout) {
        layout->invalidate();
        layout->activate();
    }
    // The pane's own height when its texts need more than the registered one
    // (a large font); what the screen has no room for scrolls.
    if (pane && layout) {
        const int chrome = layout->minimumSize().height() - content_->minimumSizeHint().height();
        const int width = content_->width() > 0 ? content_->width() : mainWindow_->width();
        const int paneHeight = pane->hasHeightForWidth() ? pane->heightForWidth(width) : -1;
        height = std::max({height, chrome + pane->minimumSizeHint().height(), chrome + paneHeight});
    }
    // The window keeps its left and top edges and its width; its bottom edge
    // moves, as far as the screen has room.
    fitToScreen(mainWindow_, QSize(mainWindow_->width(), height));
    mainWindow_->update();
}

void PreferencesWindowController::showWindow() {
    if (!contentView()) select(preferencesPanes().first().item);
    WindowController::showWindow();
}

void PreferencesWindowController::BackupClick() {
    // The button never greys out; while a run is being set up it just does nothing.
    if (actionStatus_ == QLatin1String("enable") && backupNow_) backupNow_();
}

void PreferencesWindowController::statusChange(const QVariant& payload) {
    const auto action = EventBus::actionOf(payload);
    if (!action) return;
    if (*action == QLatin1String("stop"))
        setFace(toolbarBackupNow_, QStringLiteral("Backup Now"), QStringLiteral("playButton"));
    else
        setFace(toolbarBackupNow_, QStringLiteral("Stop Backup"), QStringLiteral("stopButton"));
}

void PreferencesWindowController::enableChange(const QVariant& payload) {
    const auto action = EventBus::actionOf(payload);
    if (!action) return;
    actionStatus_ = *action == QLatin1String("enable") ? QStringLiteral("enable") : QStringLiteral("disable");
}

}  // namespace mk
