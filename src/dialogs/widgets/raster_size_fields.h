#pragma once

// The rows every raster dialog (building the DEM and the orthomosaic, exporting rasters, KMZ
// super-overlays and orthophotos) has in common: the region typed into four edits, the pixel
// size, the total size in pixels it gives, and the "Metres..." question that turns one size in
// metres into pixel sizes in the units of a geographic system.
//
// Conventions: a region box is {xmin, ymin, xmax, ymax} in the units of the output system; the
// four region edits hold x0, y0, x1, y1 in any order. Numbers are read whole as
// dialogs/progress/typed_number.h reads a field (in the C locale a point as decimal separator and
// no group separators) and written 'g' with 6 significant digits for sizes, fixed with 6 decimals
// (geographic systems) or 3 for regions. What the rows show while the user types reads text that
// is no number as 0; what a dialog takes on OK goes through the refusing reads.
//
// Threads: the interface thread. Fails: by result, as said per function; nothing throws.

#include <QString>

#include <array>
#include <cstdint>
#include <utility>

class QLineEdit;
class QWidget;

namespace orb {

struct NumberRange;

// The largest whole pixel count shown as a total size: past it the raster could never be
// written, and a larger quotient could not be cast to 64 bits.
constexpr double kMaxPixelCount = 1e18;

// The number typed into the edit, read as typingLocale(edit) says (white space around it
// ignored); 0, with `ok` false, for text that is no number. For what is shown while typing:
// a dialog's OK reads with readTypedNumber, which refuses.
double typedNumber(const QLineEdit* edit, bool* ok = nullptr);

// A pixel size as the edits show it ('g', 6 significant digits).
QString pixelSizeText(double size);

// The box of the two corners typed into the edits (x0, y0, x1, y1); text that is no number
// reads as 0.
std::array<double, 4> typedRegionBox(const std::array<QLineEdit*, 4>& edits);

// Whether the box has a finite width and height, neither 0: a region a raster can cover.
bool regionHasArea(const std::array<double, 4>& box);

// Shows the box in the edits, x0, y0, x1, y1: 6 decimals for a geographic system, 3 otherwise.
void showRegionBox(const std::array<QLineEdit*, 4>& edits, const std::array<double, 4>& box,
                   bool geographic);

// How a side's quotient becomes a count of pixels: truncated, or as the raster exports lay
// their grid, where a side within kWholePixelSnap of a whole count has that count (a region and
// a pixel size taken from the stored grid keep their last pixel to the rounding of arithmetic).
enum class PixelCounting { Truncated, OnGrid };
inline constexpr double kWholePixelSnap = 1e-6;

// The whole numbers of pixels that cover the box at pixel size (px, py), counted as `counting`
// says. Fails: false for an empty box (xmin > xmax or ymin > ymax), a pixel size that is not a
// positive number, or a count that is not finite or exceeds kMaxPixelCount.
[[nodiscard]] bool pixelCounts(const std::array<double, 4>& box, double px, double py,
                               std::uint64_t& width, std::uint64_t& height,
                               PixelCounting counting = PixelCounting::Truncated);

// Shows pixelCounts in the two edits, or empties both where it fails.
void showPixelCounts(const std::array<double, 4>& box, double px, double py, QLineEdit* width,
                     QLineEdit* height, PixelCounting counting = PixelCounting::Truncated);

// The pixel size (px, py, in units) that makes the longer side of the box `dimension` pixels
// long, for (mx, my) metres per unit along x and y. Fails: false (px, py untouched) for a
// dimension below 1 or a scale that is not a positive number.
[[nodiscard]] bool pixelSizeForDimension(const std::array<double, 4>& box, double mx, double my,
                                         int dimension, double& px, double& py);

// The pixel size that two edits (x and y) stand for while they show an estimate rounded as
// pixelSizeText does: an axis whose edit still holds the text `show` gave it stands for the exact
// value shown, so that a size left as shown keeps every digit (6 digits of 0.123456789 would drop
// the last column or row of a raster); an axis the user changed stands for the number typed. The
// axes are independent: a typed x leaves y its own exact value, and a raster of cells that are not
// square keeps both sides.
// Borrows: the two edits (owned by their dialog, outliving this). Threads: the interface thread.
class ShownPixelSize {
  public:
    ShownPixelSize() = default;
    ShownPixelSize(QLineEdit* editX, QLineEdit* editY) : editX_(editX), editY_(editY) {}

    // Shows (x, y) in the edits and remembers them as what those texts stand for.
    void show(double x, double y);
    // The size of each axis: the value shown while its edit holds its text, else the number
    // typed (0 for text that is no number, as typedNumber reads it; `ok`, when given, is then
    // false).
    std::pair<double, double> meant(bool* ok = nullptr) const;
    // As meant, for OK: an axis the user changed must hold a number within `range`, else false
    // with the refusal naming `fieldX` or `fieldY` and the text (readTypedNumber); `size`
    // changes only on true.
    [[nodiscard]] bool read(const QString& fieldX, const QString& fieldY, const NumberRange& range,
                            std::pair<double, double>& size, QString& why) const;
    // Whether both edits still hold the texts `show` gave them.
    bool asShown() const;

  private:
    QLineEdit* editX_ = nullptr;
    QLineEdit* editY_ = nullptr;
    double x_ = 0;
    double y_ = 0;
    QString textX_;
    QString textY_;
};

// Asks "Resolution in metres:" in a text input over `parent` (titled "Kestrin Orbisculp",
// object name "inputResolutionMetres"), offering the mean of the two pixel sizes of the edits in
// metres; a positive number r then sets the edits to r / mx and r / my. False when cancelled,
// or when the answer is no positive number: a warning box shows `refusal`. The edits change
// only on true. The caller checks first that mx and my are positive.
[[nodiscard]] bool askResolutionInMetres(QWidget* parent, QLineEdit* editX, QLineEdit* editY,
                                         double mx, double my, const QString& refusal);

}  // namespace orb
