#include "preferences/Panes.h"

#include <QLabel>
#include <QVBoxLayout>

#include "preferences/AccountsViewController.h"
#include "preferences/FolderViewController.h"
#include "preferences/SettingViewController.h"

namespace mk {

namespace {

QWidget* accounts(const PreferencesPane&) { return new AccountsViewController; }

// Stands in for a pane whose controls are not built yet.
QWidget* placeholder(const PreferencesPane& pane) {
    auto* widget = new QWidget;
    widget->setObjectName(pane.controller);
    auto* label = new QLabel(pane.title, widget);
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(widget);
    layout->addWidget(label);
    return widget;
}

}  // namespace

const QList<PreferencesPane>& preferencesPanes() {
    // clang-format off
    static const QList<PreferencesPane> panes{
        // item          action                  controller                  title            icon height make
        {"Account",      "accountSelected",      "AccountsViewControllerID", "Accounts",      {},  468, accounts},
        {"BackupFolder", "backupFolderSelected", "FolderViewControllerID",   "Backup Folder", {},  253, [](auto&) -> QWidget* { return new FolderViewController; }},
        {"Scheduler",    "schedulerSelected",    "ScheduleViewControllerID", "Scheduler",     {},  309, placeholder},
        {"Advanced",     "advanceSelected",      "SettingViewControllerID",  "Advanced",      {},  457, [](auto&) -> QWidget* { return new SettingViewController; }},
        {"Utility",      "utilitySelected",      "UtilityViewControllerID",  "Utility",       {},  457, placeholder},
    };
    // clang-format on
    return panes;
}

QWidget* instantiatePaneWithIdentifier(const QString& identifier) {
    for (const PreferencesPane& pane : preferencesPanes())
        if (pane.controller == identifier) return pane.make(pane);
    return nullptr;
}

}  // namespace mk
