/*
 * Shows alerts as message boxes and turns the clicked button into a numbered answer. Both alert
 * paths build the box with makeBox, which also fills the button list, and read it back with
 * answerOf, so that list must keep the order of the alert's titles. runModal blocks until the user
 * has answered; beginSheet returns at once and answers through its callback.
 */
#include "platform/widgets/QtPresenter.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace mk {

namespace {
QMessageBox::Icon iconFor(AlertStyle style) {
    switch (style) {
        case AlertStyle::Critical:
            return QMessageBox::Critical;
        case AlertStyle::Informational:
            return QMessageBox::Information;
        case AlertStyle::Warning:
            break;
    }
    return QMessageBox::Warning;
}

// The title says the kind of message, as the icon does.
QString titleFor(AlertStyle style) {
    switch (style) {
        case AlertStyle::Critical:
            return QStringLiteral("Morrowkeep \u2014 Error");
        case AlertStyle::Informational:
            return QStringLiteral("Morrowkeep");
        case AlertStyle::Warning:
            break;
    }
    return QStringLiteral("Morrowkeep \u2014 Warning");
}

// Escape answers as the button that declines: "Cancel" or the like, else the
// last of several (the first one acts), else the only one.
QAbstractButton* escapeButtonOf(const QStringList& titles, const QList<QAbstractButton*>& buttons) {
    // Matched by exact title. With "Delete", "Cancel", "Help" Escape answers as the second button,
    // 1001; with "Save", "Discard" nothing matches and the last one is taken.
    static const QStringList declining{QStringLiteral("Cancel"), QStringLiteral("No"),
                                       QStringLiteral("Close")};
    for (qsizetype i = 0; i < titles.size(); ++i)
        if (declining.contains(titles.at(i))) return buttons.at(i);
    return buttons.last();
}

// Builds the box; buttons keep their order so the first answers 1000.
QMessageBox* makeBox(const Alert& alert, QWidget* parent, QList<QAbstractButton*>& buttons) {
    auto* box = new QMessageBox(parent);
    box->setIcon(iconFor(alert.style));
    box->setWindowTitle(titleFor(alert.style));
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    // The answer comes from a button's position in this list, not from its role, which is the same
    // for all.
    for (const QString& title : titles) buttons << box->addButton(title, QMessageBox::AcceptRole);
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box->setEscapeButton(escapeButtonOf(titles, buttons));
    if (alert.showsSuppressionButton)
        box->setCheckBox(new QCheckBox(QStringLiteral("Do not show this message again")));
    return box;
}

AlertAnswer answerOf(QMessageBox* box, const QList<QAbstractButton*>& buttons) {
    const int index = int(buttons.indexOf(box->clickedButton()));
    // The third button has index 2 and answers 1002; -1, when no listed button was clicked, is
    // reported as the first.
    return {kAlertFirstButtonReturn + (index >= 0 ? index : 0),
            box->checkBox() && box->checkBox()->isChecked()};
}
}  // namespace

AlertAnswer QtPresenter::runModal(const Alert& alert) {
    QList<QAbstractButton*> buttons;
    QMessageBox* box = makeBox(alert, nullptr, buttons);
    box->exec();
    const AlertAnswer answer = answerOf(box, buttons);
    // Only after the answer is read, because the box owns the buttons and the check box.
    delete box;
    return answer;
}

void QtPresenter::beginSheet(const Alert& alert, QObject* window, std::function<void(AlertAnswer)> done) {
    QList<QAbstractButton*> buttons;
    QMessageBox* box = makeBox(alert, qobject_cast<QWidget*>(window), buttons);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The handler holds its own copy of the list, since the local one is gone by the time the user
    // answers.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)](int) {
        if (done) done(answerOf(box, buttons));
    });
    box->open();
}

std::optional<QString> QtPresenter::chooseFolder(const QString& title, const QString& startDir) {
    const QString dir = QFileDialog::getExistingDirectory(nullptr, title, startDir);
    // An empty path means the dialog was cancelled.
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

}  // namespace mk
