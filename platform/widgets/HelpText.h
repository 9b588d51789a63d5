#pragma once
#include <QColor>
#include <QString>

class QLabel;
class QPalette;
class QWidget;

namespace mk {

// The contrast ratio of two colours, 1 to 21, as the WCAG defines it.
double contrastRatio(const QColor& a, const QColor& b);

// The colour of help texts: the palette's text colour faded towards its window
// colour as far as keeps a contrast of 4.5:1 against the window, so the help
// reads quieter than the controls yet stays readable, light or dark. A theme
// whose own text falls short of that gets a help text with more contrast.
QColor helpTextColor(const QPalette& palette);

// A word-wrapped help text in helpTextColor(), following palette changes
// (a switch between light and dark themes).
QLabel* helpLabel(const QString& text, QWidget* parent);

}  // namespace mk
