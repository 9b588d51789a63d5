#include "platform/widgets/HelpText.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace mk {

namespace {

double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor blend(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb(), b = to.toRgb();
    const auto mix = [share](int x, int y) { return int(std::lround(x + (y - x) * share)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

constexpr double kLeastContrast = 4.5;
constexpr double kMostFading = 0.6;  // beyond this the help would look disabled

class HelpLabel : public QLabel {
  public:
    HelpLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setWordWrap(true);
        recolour();
    }

  protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !recolouring_) recolour();
    }

  private:
    void recolour() {
        recolouring_ = true;
        // The surroundings' colours, not this label's own (it has set its text colour).
        QPalette shown = parentWidget() ? parentWidget()->palette() : palette();
        const QColor help = helpTextColor(shown);
        shown.setColor(QPalette::WindowText, help);
        shown.setColor(QPalette::Text, help);
        setPalette(shown);
        recolouring_ = false;
    }

    bool recolouring_ = false;
};

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor helpTextColor(const QPalette& palette) {
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    // From the most faded blend back to the text colour, the first readable one.
    for (int step = 12; step > 0; --step) {
        const QColor candidate = blend(text, window, kMostFading * step / 12);
        if (contrastRatio(candidate, window) >= kLeastContrast) return candidate;
    }
    // A theme whose own text falls short: away from the window, towards black or white.
    const QColor extreme = luminance(window) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step <= 12; ++step) {
        const QColor candidate = blend(text, extreme, step / 12.0);
        if (contrastRatio(candidate, window) >= kLeastContrast) return candidate;
    }
    return extreme;
}

QLabel* helpLabel(const QString& text, QWidget* parent) { return new HelpLabel(text, parent); }

}  // namespace mk
