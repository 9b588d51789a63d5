#pragma once

class QDateTimeEdit;

namespace mk {

// Lets a click into a date or time field be followed by typing: the section
// clicked (the hours, the minutes, ...) is selected, so the digits typed
// replace it instead of being refused because the section is already full.
void selectSectionOnClick(QDateTimeEdit* edit);

}  // namespace mk
