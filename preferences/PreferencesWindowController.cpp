#include "preferences/PreferencesWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QLayout>
#include <QMainWindow>
#include <QStackedWidget>
#include <QToolBar>

#include "core/EventBus.h"
#include "core/Names.h"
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
    addTab(QStringLiteral("accountSelected"), QStringLiteral("Accounts"), QStringLiteral("Account"),
           &PreferencesWindowController::accountSelected);
    addTab(QStringLiteral("backupFolderSelected"), QStringLiteral("Backup Folder"),
           QStringLiteral("BackupFolder"), &PreferencesWindowController::backupFolderSelected);
    addTab(QStringLiteral("schedulerSelected"), QStringLiteral("Scheduler"), QStringLiteral("Scheduler"),
           &PreferencesWindowController::schedulerSelected);
    addTab(QStringLiteral("advanceSelected"), QStringLiteral("Advanced"), QStringLiteral("Advanced"),
           &PreferencesWindowController::advanceSelected);
    addTab(QStringLiteral("utilitySelected"), QStringLiteral("Utility"), QStringLiteral("Utility"),
           &PreferencesWindowController::utilitySelected);

    auto* spacer = new QWidget(preferencesToolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    preferencesToolbar_->addWidget(spacer);
    toolbarBackupNow_ = new QAction(this);
    toolbarBackupNow_->setObjectName(QStringLiteral("toolbarBackupNow"));
    setFace(toolbarBackupNow_, QStringLiteral("Backup Now"), QStringLiteral("playButton"));
    connect(toolbarBackupNow_, &QAction::triggered, this, &PreferencesWindowController::BackupClick);
    preferencesToolbar_->addAction(toolbarBackupNow_);

    content_ = new ContentStack(mainWindow_);
    noContent_ = new QWidget(content_);
    content_->addWidget(noContent_);
    mainWindow_->setCentralWidget(content_);
    mainWindow_->resize(680, kAccountHeight);
    setWindow(mainWindow_);

    // Window loaded.
    for (QAction* tab : tabs_->actions())
        if (tab->data().toString() == QLatin1String("Account")) tab->setChecked(true);
    EventBus& bus = EventBus::defaultCenter();
    bus.observe(events::ToolBarStatusChnage, this,
                [this](const QVariant& payload) { statusChange(payload); });
    bus.observe(events::ToolBarEnableChange, this,
                [this](const QVariant& payload) { enableChange(payload); });
}

PreferencesWindowController::~PreferencesWindowController() = default;

QAction* PreferencesWindowController::addTab(const QString& name, const QString& title,
                                             const QString& identifier,
                                             void (PreferencesWindowController::*slot)()) {
    auto* tab = new QAction(title, tabs_);
    tab->setObjectName(name);
    tab->setData(identifier);  // the toolbar item's identifier
    tab->setCheckable(true);
    connect(tab, &QAction::triggered, this, slot);
    preferencesToolbar_->addAction(tab);
    return tab;
}

QAction* PreferencesWindowController::selectedItem() const { return tabs_->checkedAction(); }

QWidget* PreferencesWindowController::contentView() const {
    QWidget* shown = content_->currentWidget();
    return shown == noContent_ ? nullptr : shown;
}

template <class Pane>
Pane* PreferencesWindowController::paneFor(QPointer<Pane>& field, const QString& identifier) {
    if (!field) {
        QWidget* made = instantiatePaneWithIdentifier(identifier);
        // Only a controller of the tab's own class is taken.
        field = qobject_cast<Pane*>(made);
        if (!field) delete made;
        if (field) content_->addWidget(field);
    }
    return field;
}

void PreferencesWindowController::show(QWidget* pane, int height) {
    content_->setCurrentWidget(pane ? pane : noContent_);
    content_->updateGeometry();
    // The layout's limits follow the new pane before the window is resized.
    if (QLayout* layout = mainWindow_->layout()) {
        layout->invalidate();
        layout->activate();
    }
    // The window keeps its left and top edges and its width; its bottom edge moves.
    const QRect frame = mainWindow_->geometry();
    mainWindow_->setGeometry(frame.x(), frame.y(), frame.width(), height);
    mainWindow_->update();
}

void PreferencesWindowController::accountSelected() {
    tabs_->actions().at(0)->setChecked(true);
    show(paneFor(accountViewController_, QStringLiteral("AccountsViewControllerID")), kAccountHeight);
}

void PreferencesWindowController::backupFolderSelected() {
    tabs_->actions().at(1)->setChecked(true);
    show(paneFor(folderViewController_, QStringLiteral("FolderViewControllerID")), kBackupFolderHeight);
}

void PreferencesWindowController::schedulerSelected() {
    tabs_->actions().at(2)->setChecked(true);
    show(paneFor(schedulerViewController_, QStringLiteral("ScheduleViewControllerID")), kSchedulerHeight);
}

void PreferencesWindowController::advanceSelected() {
    tabs_->actions().at(3)->setChecked(true);
    show(paneFor(advanceViewController_, QStringLiteral("SettingViewControllerID")), kAdvanceHeight);
}

void PreferencesWindowController::utilitySelected() {
    tabs_->actions().at(4)->setChecked(true);
    show(paneFor(utilityViewController_, QStringLiteral("UtilityViewControllerID")), kUtilityHeight);
}

void PreferencesWindowController::showWindow() {
    if (!contentView()) accountSelected();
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
