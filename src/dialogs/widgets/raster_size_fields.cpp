/*
 * Reads the region and pixel size edits of raster dialogs as numbers, derives pixel counts and
 * sizes from them, and writes results back as text. typedRegionBox orders the corners, which
 * pixelCounts insists on and pixelSizeForDimension takes for granted. ShownPixelSize keeps exact
 * values beside their rounded texts and compares texts later to tell a value left alone from a
 * typed one.
 */
#include "dialogs/widgets/raster_size_fields.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <cmath>

#include "dialogs/progress/small_widgets.h"
#include "dialogs/progress/typed_number.h"

namespace orb {

double typedNumber(const QLineEdit* edit, bool* ok) {
    bool parsed = false;
    const double v = typingLocale(edit).toDouble(edit->text().trimmed(), &parsed);
    if (ok != nullptr) {
        *ok = parsed;
    }
    return parsed ? v : 0;
}

QString pixelSizeText(double size) {
    return QString::number(size, 'g', 6);
}

std::array<double, 4> typedRegionBox(const std::array<QLineEdit*, 4>& edits) {
    const double x0 = typedNumber(edits[0]);
    const double y0 = typedNumber(edits[1]);
    const double x1 = typedNumber(edits[2]);
    const double y1 = typedNumber(edits[3]);
    // Any two opposite corners will do: (10, 5) and (2, 8) give {2, 5, 10, 8}.
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

bool regionHasArea(const std::array<double, 4>& box) {
    // The finite check is needed because a value that is not a number differs from everything and
    // would pass the comparisons.
    return std::all_of(box.begin(), box.end(), [](double v) { return std::isfinite(v); }) &&
           box[0] != box[2] && box[1] != box[3];
}

void showRegionBox(const std::array<QLineEdit*, 4>& edits, const std::array<double, 4>& box,
                   bool geographic) {
    const int decimals = geographic ? 6 : 3;
    for (std::size_t i = 0; i < 4; ++i) {
        edits[i]->setText(QString::number(box[i], 'f', decimals));
    }
}

bool pixelCounts(const std::array<double, 4>& box, double px, double py, std::uint64_t& width,
                 std::uint64_t& height, PixelCounting counting) {
    // The negated comparisons also refuse values that are not numbers. Past this point both
    // quotients cannot be negative, which the casts to unsigned rely on.
    if (!(box[0] <= box[2]) || !(box[1] <= box[3]) || !(px > 0) || !(py > 0)) {
        return false;
    }
    double w = (box[2] - box[0]) / px;
    double h = (box[3] - box[1]) / py;
    // Only finite quotients within the limit are sizes; casting anything else is undefined.
    if (!std::isfinite(w) || !std::isfinite(h) || w > kMaxPixelCount || h > kMaxPixelCount) {
        return false;
    }
    if (counting == PixelCounting::OnGrid) {
        for (double* side : {&w, &h}) {
            // 0.3 / 0.1 comes out just below 3 in floating point: snapped it counts 3 pixels,
            // truncated only 2. A side of 99.5 is too far from a whole count and still truncates
            // to 99.
            const double nearest = std::round(*side);
            if (std::abs(*side - nearest) < kWholePixelSnap) {
                *side = nearest;
            }
        }
    }
    width = static_cast<std::uint64_t>(w);
    height = static_cast<std::uint64_t>(h);
    return true;
}

void showPixelCounts(const std::array<double, 4>& box, double px, double py, QLineEdit* width,
                     QLineEdit* height, PixelCounting counting) {
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    if (!pixelCounts(box, px, py, w, h, counting)) {
        width->clear();
        height->clear();
        return;
    }
    width->setText(QString::number(w));
    height->setText(QString::number(h));
}

bool pixelSizeForDimension(const std::array<double, 4>& box, double mx, double my, int dimension,
                           double& px, double& py) {
    if (dimension < 1 || !(mx > 0) || !(my > 0)) {
        return false;  // no side to divide by
    }
    // Sides are compared in metres, as the scales may differ, and the pixel comes out square in
    // metres. A box of 4 by 1 units with mx 50 and my 100 measures 200 by 100 metres; for 100
    // pixels that is 2 metres each, so px is 0.04 and py 0.02.
    const double side = std::max((box[2] - box[0]) * mx, (box[3] - box[1]) * my) / dimension;
    px = side / mx;
    py = side / my;
    return true;
}

// The edits must be set by now; a default-constructed object has none. x_ and textX_ change before
// the edit does, so a slot run by its setText already finds the new x.
void ShownPixelSize::show(double x, double y) {
    x_ = x;
    y_ = y;
    textX_ = pixelSizeText(x);
    textY_ = pixelSizeText(y);
    editX_->setText(textX_);
    editY_->setText(textY_);
}

std::pair<double, double> ShownPixelSize::meant(bool* ok) const {
    // Starts as true because an axis left as shown is never parsed.
    bool okX = true;
    bool okY = true;
    const std::pair<double, double> size = {
        editX_->text() == textX_ ? x_ : typedNumber(editX_, &okX),
        editY_->text() == textY_ ? y_ : typedNumber(editY_, &okY)};
    if (ok != nullptr) {
        *ok = okX && okY;
    }
    return size;
}

bool ShownPixelSize::read(const QString& fieldX, const QString& fieldY, const NumberRange& range,
                          std::pair<double, double>& size, QString& why) const {
    double x = x_;
    double y = y_;
    // Only changed axes are parsed and held to `range`. A refused x ends the test before y is
    // read, so `why` keeps the refusal of x.
    if ((editX_->text() != textX_ && !readTypedNumber(editX_, fieldX, range, x, why)) ||
        (editY_->text() != textY_ && !readTypedNumber(editY_, fieldY, range, y, why))) {
        return false;
    }
    size = {x, y};
    return true;
}

bool ShownPixelSize::asShown() const {
    return editX_->text() == textX_ && editY_->text() == textY_;
}

bool askResolutionInMetres(QWidget* parent, QLineEdit* editX, QLineEdit* editY, double mx,
                           double my, const QString& refusal) {
    const double px = typedNumber(editX);
    const double py = typedNumber(editY);
    QInputDialog input(parent, Qt::WindowCloseButtonHint);
    input.setObjectName(QStringLiteral("inputResolutionMetres"));
    input.setWindowTitle(messageBoxTitle());
    input.setLabelText(QCoreApplication::translate("RasterSizeFields", "Resolution in metres:"));
    input.setTextEchoMode(QLineEdit::Normal);
    // Text that is no number enters this mean as 0.
    input.setTextValue(pixelSizeText((px * mx + py * my) * 0.5));
    if (input.exec() != QDialog::Accepted) {
        return false;
    }
    bool ok = false;
    const double metres = input.textValue().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(metres) || !(metres > 0)) {
        warnUser(parent, refusal);
        return false;
    }
    editX->setText(pixelSizeText(metres / mx));
    editY->setText(pixelSizeText(metres / my));
    return true;
}

}  // namespace orb
