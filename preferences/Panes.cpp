/*
 * Holds the table of preferences panes and makes a pane's widget from its controller identifier.
 * Each row ends in a small factory function, so reading the table builds no widget. The factories
 * give their widgets no parent; whoever calls make takes ownership or places the widget in a
 * parent.
 */
#include "preferences/Panes.h"

#include "preferences/AccountsViewController.h"
#include "preferences/FolderViewController.h"
#include "preferences/ScheduleViewController.h"
#include "preferences/SettingViewController.h"
#include "utility/UtilityViewController.h"

namespace mk {

namespace {

QWidget* accounts(const PreferencesPane&) { return new AccountsViewController; }
QWidget* folders(const PreferencesPane&) { return new FolderViewController; }
QWidget* scheduler(const PreferencesPane&) { return new ScheduleViewController; }
QWidget* advanced(const PreferencesPane&) { return new SettingViewController; }
QWidget* utility(const PreferencesPane&) { return new UtilityViewController; }

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The row order is also the order of the tabs.
const QList<PreferencesPane>& preferencesPanes() {
    // clang-format off
    static const QList<PreferencesPane> panes{
        // item          action                  controller                  title            icon height make
        {"Account",      "accountSelected",      "AccountsViewControllerID", "Accounts",      {},  468, accounts},
        {"BackupFolder", "backupFolderSelected", "FolderViewControllerID",   "Backup Folder", {},  253, folders},
        {"Scheduler",    "schedulerSelected",    "ScheduleViewControllerID", "Scheduler",     {},  309, scheduler},
        {"Advanced",     "advanceSelected",      "SettingViewControllerID",  "Advanced",      {},  457, advanced},
        {"Utility",      "utilitySelected",      "UtilityViewControllerID",  "Utility",       {},  457, utility},
    };
    // clang-format on
    return panes;
}

QWidget* instantiatePaneWithIdentifier(const QString& identifier) {
    // The match is exact, including case.
    for (const PreferencesPane& pane : preferencesPanes())
        if (pane.controller == identifier) return pane.make(pane);
    return nullptr;
}

}  // namespace mk
