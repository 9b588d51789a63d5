/*
 * Selects the clicked section of a date or time field through an event filter on the line edit
 * inside it. The filter is a child of the field, so it is destroyed with it.
 */
#include "platform/widgets/SectionTyping.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QLineEdit>

namespace mk {

namespace {

class SectionSelector : public QObject {
  public:
    SectionSelector(QDateTimeEdit* edit, QLineEdit* line) : QObject(edit), edit_(edit), line_(line) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A drag that selected text keeps its selection.
        if (watched == line_ && event->type() == QEvent::MouseButtonRelease && !line_->hasSelectedText())
            edit_->setSelectedSection(edit_->currentSection());
        // Never consumes the event, so the line edit still handles its own mouse release.
        return false;
    }

  private:
    QDateTimeEdit* edit_;
    QLineEdit* line_;
};

}  // namespace

void selectSectionOnClick(QDateTimeEdit* edit) {
    auto* line = edit->findChild<QLineEdit*>();
    if (!line) return;
    line->installEventFilter(new SectionSelector(edit, line));
}

}  // namespace mk
