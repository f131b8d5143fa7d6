#include "dialogs/widgets/raster_size_fields.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/progress/testing/progress_test_support.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

// The rows the raster dialogs share: the region typed into edits, the total size in pixels at
// a pixel size (every limit just inside and just outside), the size that makes the longer side
// a given number of pixels, and the "Metres..." question answered as a person would.

namespace orb {
namespace raster_size_fields_test {

using testing::ApplicationFirst;

// A widget with the edits of the rows, made once the application exists.
struct Edits {
    Edits() {
        for (auto& e : region) {
            e = new QLineEdit(&parent);
        }
    }
    ApplicationFirst application;
    QWidget parent;
    std::array<QLineEdit*, 4> region{};
    QLineEdit* width = new QLineEdit(&parent);
    QLineEdit* height = new QLineEdit(&parent);
    QLineEdit* sizeX = new QLineEdit(&parent);
    QLineEdit* sizeY = new QLineEdit(&parent);
};

TEST(RasterSizeFields, TheTypedRegionIsTheBoxOfItsCornersAndShowsAgain) {
    Edits e;
    struct Number {
        const char* text;
        double value;
        bool ok;
    };
    for (const Number& n :
         // A comma is no group separator: "1,000" may be a decimal one, and is no number here.
         {Number{" 2.5 ", 2.5, true}, Number{"1,000", 0, false}, Number{"1,5", 0, false},
          Number{"abc", 0, false}, Number{"", 0, false}}) {
        SCOPED_TRACE(n.text);
        e.width->setText(n.text);
        bool ok = !n.ok;
        EXPECT_EQ(typedNumber(e.width, &ok), n.value);
        EXPECT_EQ(ok, n.ok);
    }
    const char* typed[] = {"10.5", " 4 ", "-2", "x"};  // corners in any order; "x" reads 0
    for (std::size_t i = 0; i < 4; ++i) {
        e.region[i]->setText(typed[i]);
    }
    EXPECT_EQ(typedRegionBox(e.region), (std::array<double, 4>{-2, 0, 10.5, 4}));
    showRegionBox(e.region, {1.25, 2, 3, 4.5}, true);
    EXPECT_EQ(e.region[0]->text(), "1.250000");
    EXPECT_EQ(e.region[3]->text(), "4.500000");
    showRegionBox(e.region, {1.25, 2, 3, 4.5}, false);
    EXPECT_EQ(e.region[0]->text(), "1.250");
    EXPECT_TRUE(regionHasArea({0, 0, 1, 1}));
    EXPECT_FALSE(regionHasArea({0, 0, 0, 1}));
    EXPECT_FALSE(regionHasArea({0, 0, 1, std::numeric_limits<double>::infinity()}));
}

TEST(RasterSizeFields, PixelCountsStopAtTheLimitAndAtSizesThatAreNoSizes) {
    Edits e;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::array<double, 4> box;
        double px, py;
        const char* width;  // "" when no total is shown
        const char* height;
    };
    const Case cases[] = {
        {"whole pixels, truncated", {0, 0, 10, 5}, 3, 2, "3", "2"},
        {"at the limit", {0, 0, kMaxPixelCount, 1}, 1, 1, "1000000000000000000", "1"},
        {"past the limit", {0, 0, kMaxPixelCount * 1.001, 1}, 1, 1, "", ""},
        {"a zero pixel size", {0, 0, 10, 5}, 0, 1, "", ""},
        {"a negative pixel size", {0, 0, 10, 5}, 1, -1, "", ""},
        {"no number", {0, 0, 10, 5}, nan, 1, "", ""},
        {"an empty box", {1, 0, 0, 5}, 1, 1, "", ""},
        {"a zero-width box", {0, 0, 0, 5}, 1, 1, "0", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e.width->setText("stale");
        e.height->setText("stale");
        showPixelCounts(c.box, c.px, c.py, e.width, e.height);
        EXPECT_EQ(e.width->text(), c.width);
        EXPECT_EQ(e.height->text(), c.height);
    }
}

// Counted on the exports' grid, a side a hair short of a whole count keeps its last pixel, as
// the export writes it; one short by more than the snap, or a plain fraction, is truncated.
TEST(RasterSizeFields, CountedOnTheGridASideAHairShortOfWholeKeepsItsLastPixel) {
    struct Case {
        const char* name;
        double side;  // in pixels of size 1
        std::uint64_t truncated;
        std::uint64_t onGrid;
    };
    const Case cases[] = {
        {"whole", 804, 804, 804},
        {"short by rounding", 804 - 1e-9, 803, 804},
        {"just inside the snap", 804 - 0.9e-6, 803, 804},
        {"just outside the snap", 804 - 1.1e-6, 803, 803},
        {"over by rounding", 804 + 1e-9, 804, 804},
        {"a fraction", 803.5, 803, 803},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto [counting, expected] : {std::pair{PixelCounting::Truncated, c.truncated},
                                                std::pair{PixelCounting::OnGrid, c.onGrid}}) {
            std::uint64_t w = 0;
            std::uint64_t h = 0;
            ASSERT_TRUE(pixelCounts({0, 0, c.side, c.side}, 1, 1, w, h, counting));
            EXPECT_EQ(w, expected);
            EXPECT_EQ(h, expected);
        }
    }
}

TEST(RasterSizeFields, TheDimensionSetsTheLongerSide) {
    // 200 m by 100 m at 2 m per unit along x and 1 m along y: 100 pixels on the longer side
    // are 2 m each, 1 unit along x and 2 along y.
    double px = -1;
    double py = -1;
    ASSERT_TRUE(pixelSizeForDimension({0, 0, 100, 100}, 2, 1, 100, px, py));
    EXPECT_DOUBLE_EQ(px, 1);
    EXPECT_DOUBLE_EQ(py, 2);
    for (const auto& [mx, my, dimension] :
         {std::tuple{2.0, 1.0, 0}, std::tuple{0.0, 1.0, 100}, std::tuple{2.0, -1.0, 100}}) {
        px = py = -1;
        EXPECT_FALSE(pixelSizeForDimension({0, 0, 100, 100}, mx, my, dimension, px, py));
        EXPECT_EQ(px, -1);
        EXPECT_EQ(py, -1);
    }
    ASSERT_TRUE(pixelSizeForDimension({0, 0, 100, 100}, 2, 1, 1, px, py));  // just inside
    EXPECT_DOUBLE_EQ(px, 100);
}

// An estimate of cells that are not square, shown in 6 digits: each axis left as shown stands for
// its own exact size, never the other's; an axis typed stands for its number, a typed text equal
// to the shown one again for the exact size, text that is no number for 0, said as no number.
TEST(RasterSizeFields, EachPixelSizeLeftAsShownKeepsItsOwnExactValue) {
    constexpr double kX = 0.123456789;
    constexpr double kY = 0.0987654321;
    Edits e;
    ShownPixelSize shown(e.sizeX, e.sizeY);
    shown.show(kX, kY);
    ASSERT_EQ(e.sizeX->text(), "0.123457");
    ASSERT_EQ(e.sizeY->text(), "0.0987654");
    struct Case {
        const char* name;
        const char* typedX;  // null: left as shown
        const char* typedY;
        double x;
        double y;
        bool asShown;
        bool numbers = true;  // both edits stand for numbers
    };
    const Case cases[] = {
        {"both left", nullptr, nullptr, kX, kY, true},
        {"x typed", "0.2", nullptr, 0.2, kY, false},
        {"y typed", nullptr, "0.3", kX, 0.3, false},
        {"both typed", "0.2", "0.3", 0.2, 0.3, false},
        {"x typed back as shown", "0.123457", nullptr, kX, kY, true},
        {"x no number", "abc", nullptr, 0, kY, false, false},
        {"y no number", nullptr, "", kX, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.show(kX, kY);
        if (c.typedX != nullptr) {
            testing::typeInto(e.sizeX, c.typedX);
        }
        if (c.typedY != nullptr) {
            testing::typeInto(e.sizeY, c.typedY);
        }
        bool numbers = false;
        const auto [x, y] = shown.meant(&numbers);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(shown.asShown(), c.asShown);
    }
    // A new estimate is what the texts stand for from then on.
    shown.show(2 * kX, 2 * kY);
    EXPECT_EQ(shown.meant(), std::make_pair(2 * kX, 2 * kY));
}

// The question offers the mean of both sizes in metres; a positive answer sets both edits in
// units, anything else leaves them and a refusal is shown.
TEST(RasterSizeFields, MetresAreAskedAndTurnedIntoUnits) {
    Edits e;
    struct Case {
        const char* typed;  // null: cancelled
        bool refused;
        const char* sizeX;
        const char* sizeY;
    };
    const Case cases[] = {{"10", false, "0.1", "0.2"},
                          {"0", true, "2", "4"},
                          {"-3", true, "2", "4"},
                          {"abc", true, "2", "4"},
                          {nullptr, false, "2", "4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "cancelled");
        e.sizeX->setText("2");
        e.sizeY->setText("4");
        QString offered;
        QString refusal;
        testing::onNextModal<QInputDialog>([&](QInputDialog& modal) {
            auto* input = &modal;
            EXPECT_EQ(input->objectName(), "inputResolutionMetres");
            EXPECT_EQ(input->windowTitle(), "Kestrin Orbisculp");
            EXPECT_EQ(input->labelText(), "Resolution in metres:");
            offered = input->textValue();
            if (c.typed == nullptr) {
                input->reject();
                return;
            }
            if (c.refused) {
                testing::answerNextMessageBox(QMessageBox::Ok, &refusal);
            }
            input->setTextValue(c.typed);
            input->accept();
        });
        const bool set = askResolutionInMetres(&e.parent, e.sizeX, e.sizeY, 100, 50, "No metres");
        EXPECT_EQ(offered, "200");  // (2 * 100 + 4 * 50) / 2
        EXPECT_EQ(set, c.typed != nullptr && !c.refused);
        EXPECT_EQ(refusal, c.refused ? "No metres" : "");
        EXPECT_EQ(e.sizeX->text(), c.sizeX);
        EXPECT_EQ(e.sizeY->text(), c.sizeY);
    }
}

}  // namespace raster_size_fields_test
}  // namespace orb
