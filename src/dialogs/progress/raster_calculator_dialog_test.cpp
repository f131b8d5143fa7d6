/*
 * Drives the dialog through its child widgets, found by object name, and compares three outcomes:
 * the texts the widgets show, the text of a refusal box, and what the chunk's frame base holds
 * afterwards. A Calculator supplies a chunk with one three-band sensor and a dialog on reset
 * working copies; a test fills in what else it needs, calls analyzeBands and then shows the
 * dialog. Histograms come from worker threads started by show and apply, so the tests wait for
 * them before reading. Refusal boxes are modal, so their answer is arranged before the step that
 * opens them. Expected histogram ranges follow from RampRaster, whose pixels are simple functions
 * of the column.
 */
#include "dialogs/progress/raster_calculator_dialog.h"

#include "dialogs/progress/histogram_widget.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/progress/testing/progress_test_support.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "image/core/image.h"
#include "settings/testing/scratch_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

// The raster calculator as a person uses it: a formula typed with the keys and the operator
// buttons, applied, and the chunk's transform then evaluated on known band values.

namespace orb {
namespace raster_calculator_dialog_test {

// The dialog holds a bare pointer to the chunk, so the chunk is declared first: members are
// destroyed in reverse order, and the dialog, whose destructor waits for its workers, goes before
// the chunk they read.
struct Calculator {
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<RasterCalculatorDialog> dialog;

    Calculator() {
        // No QWidget may be constructed before the application object exists, so this comes ahead
        // of the dialog.
        testing::ensureApplication();
        // Pointed there once: each test then empties only the expressions it checks.
        static const bool scratchSettings = (testing::useScratchSettings(), true);
        (void)scratchSettings;
        // The scratch settings are shared by the tests of one process; without this, formulas
        // applied by an earlier test would still be in the list.
        QSettings().remove("recentRasterExpressions");
        chunk = Chunk::create();
        auto sensor = chunk->addSensor();
        sensor->setPlaneCount(1);
        // Three names on plane 0 give the bands B1 to B3 in this order, and exactly three bands is
        // also the condition for the colour matrix tab.
        sensor->setBandNames({"Red", "Green", "NIR"}, 0);
        dialog = std::make_unique<RasterCalculatorDialog>();
        auto transform = std::make_shared<ColorTransform>();
        // The tests rely on the reset values: a range of 0 to 1 and the five-stop "Heat" palette.
        transform->reset();
        dialog->transform = transform;
        auto calibration = std::make_shared<CirCalibration>();
        calibration->reset();
        dialog->calibration = calibration;
        dialog->chunk = chunk.get();
    }
    template <class T>
    T* child(const char* name) {
        // findChild gives null when no child has both this name and this type, and callers use the
        // result directly, so the object names set by the dialog must stay in step with the ones
        // used here.
        return dialog->findChild<T*>(name);
    }
    // The button is looked up by its standard role, so its label and its place in the box do not
    // matter.
    QPushButton* applyButton() {
        return child<QDialogButtonBox>("buttonBox")->button(QDialogButtonBox::Apply);
    }
};

// Builds one formula in three ways (buttons, list, keys), applies it, and then evaluates the
// transform stored in the chunk, so a formula that merely looks right in the field is not enough
// to pass.
TEST(RasterCalculatorDialog, FormulaTypedAndAppliedGivesTheBandValues) {
    Calculator c;
    ASSERT_TRUE(c.dialog->analyzeBands());
    ASSERT_EQ(c.dialog->bands().size(), 3u);
    c.dialog->show();
    auto* bands = c.child<QListWidget>("listBands");
    ASSERT_EQ(bands->count(), 3);
    EXPECT_EQ(bands->item(0)->text().toStdString(), "B1 - Red");
    EXPECT_EQ(bands->item(2)->text().toStdString(), "B3 - NIR");
    // Filling the widgets at show must not count as an edit, so Apply stays disabled until
    // something is changed.
    EXPECT_FALSE(c.applyButton()->isEnabled());

    auto* combo = c.child<QComboBox>("comboExpression");
    QLineEdit* edit = combo->lineEdit();
    edit->clear();
    // (B3 - B1) / (B3 + B1), built with the buttons, the band list and the keys.
    QTest::mouseClick(c.child<QPushButton>("buttonOpBrackets"), Qt::LeftButton);
    // The brackets button left the cursor between the parentheses, so activating the third row
    // turns "()" into "(B3)" with the cursor still before the closing one.
    bands->setCurrentRow(2);
    QTest::keyClick(bands, Qt::Key_Return);  // activates B3
    QTest::mouseClick(c.child<QPushButton>("buttonOpSub"), Qt::LeftButton);
    QTest::keyClicks(edit, "B1");
    // The cursor stands before the closing parenthesis here. Without End the next operator would
    // land inside, giving "(B3-B1/)" instead of "(B3-B1)/".
    QTest::keyClick(edit, Qt::Key_End);
    QTest::mouseClick(c.child<QPushButton>("buttonOpDiv"), Qt::LeftButton);
    QTest::keyClicks(edit, "(B3+B1)");
    EXPECT_EQ(edit->text().toStdString(), "(B3-B1)/(B3+B1)");
    EXPECT_EQ(c.child<QLabel>("labelStatusText")->text().toStdString(), "Expression valid");
    c.child<QLineEdit>("editPaletteMin")->setText("-1");
    c.child<QLineEdit>("editPaletteMax")->setText("1");
    EXPECT_TRUE(c.applyButton()->isEnabled());
    QTest::mouseClick(c.applyButton(), Qt::LeftButton);
    // A successful apply leaves nothing pending, so the button disables itself again.
    EXPECT_FALSE(c.applyButton()->isEnabled());

    const auto stored = c.chunk->frameBase()->rasterTransform();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored, c.dialog->transform);  // a copy: the dialog never edits the chunk's
    EXPECT_EQ(stored->formula, "(B3-B1)/(B3+B1)");
    EXPECT_EQ(stored->levelMin, -1.0);
    EXPECT_EQ(stored->levelMax, 1.0);
    EXPECT_FALSE(c.chunk->frameBase()->cirCalibration());  // identity: no calibration

    // Pixels (red, green, nir): the values the formula must give, 0/0 included.
    typed_image<float> pixels(4, 1, 3);
    // Traced through (B3 - B1) / (B3 + B1): 20 / 40 = 0.5, 0 / 100 = 0, 0 / 0 is NaN, -100 / 300 =
    // -1/3. Green differs from pixel to pixel and must have no effect, since the formula does not
    // use B2.
    const float kPixels[4][3] = {{10, 0, 30}, {50, 9, 50}, {0, 1, 0}, {200, 5, 100}};
    for (int x = 0; x < 4; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
            pixels.at(x, 0, ch) = kPixels[x][ch];
        }
    }
    const typed_image<float> values = stored->evaluate(Image(pixels));
    ASSERT_EQ(values.width, 4u);
    EXPECT_FLOAT_EQ(values.at(0, 0, 0), 0.5f);
    EXPECT_FLOAT_EQ(values.at(1, 0, 0), 0.0f);
    EXPECT_TRUE(std::isnan(values.at(2, 0, 0)));  // 0 / 0
    EXPECT_FLOAT_EQ(values.at(3, 0, 0), -1.0f / 3.0f);

    // The fixture emptied this list, so the entry can only come from the apply above.
    EXPECT_EQ(QSettings().value("recentRasterExpressions").toStringList().front().toStdString(),
              "(B3-B1)/(B3+B1)");
}

// Goes through the refusals one after another on the same dialog, each time checking that the
// chunk still has no transform, and ends with the two edits that replace text: clearing the
// formula and inserting a function over a selection.
TEST(RasterCalculatorDialog, RefusesInvalidFormulasAndEmptyRanges) {
    Calculator c;
    ASSERT_TRUE(c.dialog->analyzeBands());
    c.dialog->show();
    auto* edit = c.child<QComboBox>("comboExpression")->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, "B1 +");
    EXPECT_EQ(c.child<QLabel>("labelStatusText")->text().toStdString(), "Expression invalid");
    QString message;
    // Must be arranged first: the press below does not return until the message box it opens has
    // been answered.
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    // OK goes through accept, where the other refusals here call apply directly; both must store
    // nothing.
    testing::press(*c.dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(message.toStdString(), "Please enter a valid expression");
    EXPECT_TRUE(c.dialog->isVisible());  // OK does not close on an invalid formula
    EXPECT_FALSE(c.chunk->frameBase()->rasterTransform());

    // Completes the text to "B1 + B2", which parses, so the next refusal can only be about the
    // range.
    QTest::keyClicks(edit, " B2");
    c.child<QLineEdit>("editPaletteMin")->setText("1");
    // Equal ends are the boundary case: the minimum must lie strictly below the maximum.
    c.child<QLineEdit>("editPaletteMax")->setText("1");  // Auto without data gives 1..1
    // Emptied so that the check after apply sees the second refusal and not the text left by the
    // first.
    message.clear();
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    EXPECT_FALSE(c.dialog->apply());
    EXPECT_FALSE(message.isEmpty());
    EXPECT_FALSE(c.chunk->frameBase()->rasterTransform());  // nothing stored

    // An empty formula clears the transform's switch and removes the chunk's transform.
    edit->clear();
    EXPECT_FALSE(c.child<QCheckBox>("checkEnableTransform")->isEnabled());
    // The minimum is still 1, so this makes the range 1 to 2, and the apply below depends on the
    // empty formula alone.
    c.child<QLineEdit>("editPaletteMax")->setText("2");
    EXPECT_TRUE(c.dialog->apply());
    EXPECT_FALSE(c.chunk->frameBase()->rasterTransform());

    // "sqrt" with B1 selected replaces the selection, the cursor between the parentheses.
    QTest::keyClicks(edit, "B1");
    edit->selectAll();
    QTest::mouseClick(c.child<QPushButton>("buttonOpSqrt"), Qt::LeftButton);
    EXPECT_EQ(edit->text().toStdString(), "sqrt()");
    // Position 5 is just after "sqrt(", so the keys typed next become the argument without the
    // cursor being moved.
    EXPECT_EQ(edit->cursorPosition(), 5);
    QTest::keyClicks(edit, "B1");
    EXPECT_EQ(c.child<QLabel>("labelStatusText")->text().toStdString(), "Expression valid");
}

// The palette's range and its stops read whole as typed: "abc" once ran the palette from 0 and
// a stop's typo became a stop at 0. Each is refused naming the field and the text, and the
// chunk's transform and the stop keep what they had.
TEST(RasterCalculatorDialog, RangeAndStopsThatAreNoNumbersAreRefusedNamingThem) {
    Calculator c;
    ASSERT_TRUE(c.dialog->analyzeBands());
    c.dialog->show();
    c.child<QComboBox>("comboExpression")->lineEdit()->setText("B1");
    // One round of the range check: the two texts as typed and the exact message expected.
    struct Range {
        const char* min;
        const char* max;
        std::string refusal;  // empty: applied
    };
    // The accepted row has to stay last, because the rows before it expect a chunk without a
    // transform. The refused texts cover a word, an empty field, a number with a trailing letter,
    // an infinity, and 1e999, which overflows a double; " -1 " shows that surrounding blanks are
    // allowed.
    const Range kRanges[] = {
        {"abc", "2", "Range minimum: \"abc\" is not a number."},
        {"", "2", "Range minimum: \"\" is not a number."},
        {"-1", "2x", "Range maximum: \"2x\" is not a number."},
        {"-1", "inf", "Range maximum: \"inf\" is not a number."},
        {"-1", "1e999", "Range maximum: \"1e999\" is not a number."},
        {" -1 ", "2", ""},
    };
    for (const Range& r : kRanges) {
        SCOPED_TRACE(std::string(r.min) + " to " + r.max);
        testing::typeInto(c.child<QLineEdit>("editPaletteMin"), r.min);
        testing::typeInto(c.child<QLineEdit>("editPaletteMax"), r.max);
        QString message;
        if (!r.refusal.empty()) {
            testing::answerNextMessageBox(QMessageBox::Ok, &message);
        }
        EXPECT_EQ(c.dialog->apply(), r.refusal.empty());
        EXPECT_EQ(message.toStdString(), r.refusal);
        const auto stored = c.chunk->frameBase()->rasterTransform();
        // Apply is all or nothing: one bad end of the range keeps the valid formula "B1" from
        // being stored too.
        EXPECT_EQ(stored != nullptr, r.refusal.empty());  // nothing stored before
        if (stored) {
            EXPECT_EQ(stored->levelMin, -1);
            EXPECT_EQ(stored->levelMax, 2);
        }
    }

    auto* colors = c.child<QListWidget>("listColors");
    // Row 1 is edited below, so the list needs at least two stops.
    ASSERT_GT(colors->count(), 1);
    const double before = colors->item(1)->data(Qt::DisplayRole).toDouble();
    // 1e39 fits a double but exceeds the largest float, about 3.40282e+38, so a check for a finite
    // double alone would let it through.
    for (const char* typed : {"x", "", "0.3.4", "1e39"}) {  // a stop is stored as a float
        SCOPED_TRACE(typed);
        colors->setCurrentRow(1);
        colors->editItem(colors->item(1));  // as a double click on the value does
        // The view makes the inline editor a child of its viewport. Exactly one must be found,
        // which also means that the editor of the previous round is gone by now.
        auto editors = colors->viewport()->findChildren<QLineEdit*>();
        ASSERT_EQ(editors.size(), 1);
        QString message;
        testing::answerNextMessageBox(QMessageBox::Ok, &message);
        testing::typeInto(editors.front(), typed);
        QTest::keyClick(editors.front(), Qt::Key_Return);
        // The view commits the typed text through a queued call, so the box opens only once events
        // run; the wait runs them until the message has been recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !message.isEmpty(); }));
        EXPECT_EQ(message.toStdString(),
                  std::string("Palette value: \"") + typed +
                      "\" is not a number from -3.40282e+38 to 3.40282e+38.");
        // A refused value must leave the stop at its old number, not at 0 or at the part of the
        // text that could be read.
        EXPECT_EQ(colors->item(1)->data(Qt::DisplayRole).toDouble(), before);
    }
}

// A failed analysis ends in a message box and a false result, not in an exception, which is why a
// box has to be answered here even though the dialog itself is not shown.
TEST(RasterCalculatorDialog, WithoutAChunkIsNotShown) {
    Calculator c;
    c.dialog->chunk = nullptr;
    QString message;
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    EXPECT_FALSE(c.dialog->analyzeBands());
    EXPECT_EQ(message.toStdString(), "Null chunk");
}

// Follows one palette through its whole life: exported, edited by hand, replaced by an import,
// stored in the chunk, and finally emptied stop by stop.
TEST(RasterCalculatorDialog, EditsImportsAndExportsThePalette) {
    Calculator c;
    ASSERT_TRUE(c.dialog->analyzeBands());
    QTemporaryDir folder;
    QString chosen;
    // The lambda holds chosen by reference, so assigning chosen steers the next import or export
    // click. The chooser is shared by all dialogs and refers to locals of this test, so the old
    // one is put back at the end.
    const auto old = RasterCalculatorDialog::setFileChooser([&](QWidget*, bool) { return chosen; });
    c.dialog->show();
    auto* presets = c.child<QComboBox>("comboColorPresets");
    auto* colors = c.child<QListWidget>("listColors");
    EXPECT_EQ(presets->currentText().toStdString(), "Heat");  // the reset transform's palette
    ASSERT_EQ(colors->count(), 5);

    chosen = folder.filePath("heat.clr");
    QTest::mouseClick(c.child<QToolButton>("buttonColorsExport"), Qt::LeftButton);
    QFile written(chosen);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts);
    // One header line and the five stops, each written as value, red, green, blue: the first stop
    // is blue at 0, the last red at 1.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines.front().toStdString(), "ColorMap 1 1");
    EXPECT_EQ(lines[1].toStdString(), "0 0 0 255");
    EXPECT_EQ(lines.back().toStdString(), "1 255 0 0");
    EXPECT_FALSE(c.applyButton()->isEnabled());  // exporting is no edit

    // A value typed into the list switches the preset to "Custom".
    colors->setCurrentRow(1);
    colors->editItem(colors->item(1));  // as a double click on the value does
    auto editors = colors->viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(editors.size(), 1);
    QLineEdit* editor = editors.front();
    // With the old number selected, the typed "0.3" replaces it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, "0.3");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the view commits a line edit's value queued
    EXPECT_DOUBLE_EQ(colors->item(1)->data(Qt::DisplayRole).toDouble(), 0.3);
    EXPECT_EQ(presets->currentText().toStdString(), "Custom");
    EXPECT_TRUE(c.applyButton()->isEnabled());

    // Import: a header with 2 and 1 is a palette, one with 3 and 1 is refused.
    auto writeFile = [&](const char* name, const char* text) {
        QFile f(folder.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    chosen = writeFile("two.clr", "ColorMap 2 1\n-1 0 0 0\n1 255 255 255\n");
    QTest::mouseClick(c.child<QToolButton>("buttonColorsImport"), Qt::LeftButton);
    ASSERT_EQ(colors->count(), 2);
    chosen = writeFile("bad.clr", "ColorMap 3 1\n0 1 2 3\n");
    QString message;
    testing::answerNextMessageBox(QMessageBox::Ok, &message);
    QTest::mouseClick(c.child<QToolButton>("buttonColorsImport"), Qt::LeftButton);
    EXPECT_EQ(message.toStdString(), "Can't load color palette");
    // The refused import must leave the two stops of the previous one in place.
    EXPECT_EQ(colors->count(), 2);

    c.child<QLineEdit>("editPaletteMin")->setText("-1");
    // The formula may not be empty here, because an empty one removes the chunk's transform and
    // there would be no stored palette to look at.
    c.child<QComboBox>("comboExpression")->lineEdit()->setText("B1");
    ASSERT_TRUE(c.dialog->apply());
    const auto stored = c.chunk->frameBase()->rasterTransform();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->palette.size(), 2u);
    EXPECT_EQ(stored->palette[0].value, -1.0f);
    EXPECT_EQ(stored->palette[1].red, 255);

    // Removing every stop leaves an empty list and disables the remove button.
    auto* remove = c.child<QToolButton>("buttonColorsRemove");
    // The remove button works on the current row, so row 0 is selected again before each click;
    // the two stops take two clicks.
    while (colors->count() > 0) {
        colors->setCurrentRow(0);
        QTest::mouseClick(remove, Qt::LeftButton);
    }
    EXPECT_FALSE(remove->isEnabled());
    RasterCalculatorDialog::setFileChooser(old);
}

// One level of w x 1 pixels whose first band runs 0, 1, 2 ... (three bands, all with data).
class RampRaster : public RasterRegionSource {
  public:
    // The width is the number of columns, so with 1000 the first band runs from 0 to 999.
    explicit RampRaster(int w) : w_(w) {}
    ImageDataType dataType() const override { return ImageDataType::F32; }
    int channelCount() const override { return 3; }
    int levelCount() const override { return 1; }
    int64_t width(int) const override { return w_; }
    int64_t height(int) const override { return 1; }
    // Fills the image and the mask at the size asked for. The rows are all alike, so y does not
    // enter the values.
    void readRegion(int, int64_t x, int64_t y, int64_t width, int64_t height, Image& image,
                    Image& mask) override {
        typed_image<float> pixels(static_cast<size_t>(width), static_cast<size_t>(height), 3);
        typed_image<unsigned char> valid(static_cast<size_t>(width), static_cast<size_t>(height),
                                         1);
        for (int64_t j = 0; j < height; ++j) {
            for (int64_t i = 0; i < width; ++i) {
                for (int ch = 0; ch < 3; ++ch) {
                    // Adding the region's own x makes the value depend on the column in the whole
                    // raster: a region starting at 300 has 300, 400 and 500 in its first pixel,
                    // the same as when everything is read at once.
                    pixels.at(size_t(i), size_t(j), ch) = static_cast<float>(x + i + 100 * ch);
                }
                // A nonzero mask value marks a pixel with data, so the histograms leave none out
                // for lack of it.
                valid.at(size_t(i), size_t(j), 0) = 255;
            }
        }
        (void)y;
        image = Image(pixels);
        mask = Image(valid);
    }

  private:
    int w_;
};

TEST(RasterCalculatorDialog, AutoRangeSpansTheValueHistogram) {
    Calculator c;
    auto stored = std::make_shared<ColorTransform>();
    stored->reset();
    stored->formula = "B1";
    // The value histogram is taken from the formula stored in the chunk, not from the dialog's
    // working copy, so the chunk needs it before the dialog is shown.
    c.chunk->setRasterTransform(stored);
    c.dialog->transform = makeColorTransform(*stored);
    // Set before show, which starts the workers that read the raster.
    c.dialog->raster = std::make_shared<RampRaster>(1000);
    ASSERT_TRUE(c.dialog->analyzeBands());
    c.dialog->show();
    auto* autoButton = c.child<QPushButton>("buttonRangeAuto");
    // Auto becomes available once the value worker has finished, so its state serves as the signal
    // that the histogram is there.
    ASSERT_TRUE(testing::waitUntil([&] { return autoButton->isEnabled(); }));
    const Histogram h = c.dialog->valueHistogram();
    ASSERT_FALSE(h.bins.empty());
    QTest::mouseClick(autoButton, Qt::LeftButton);
    const double lo = c.child<QLineEdit>("editPaletteMin")->text().toDouble();
    const double hi = c.child<QLineEdit>("editPaletteMax")->text().toDouble();
    // The field holds the percentile as rounded text, so the comparison allows a thousandth of the
    // upper end.
    EXPECT_NEAR(lo, h.percentile(0.001), 1e-3 * std::abs(hi));
    EXPECT_NEAR(hi, h.percentile(0.999), 1e-3 * std::abs(hi));
    // Of a thousand evenly spread values the 0.1 % and 99.9 % points lie near 1 and 998; the
    // limits 20 and 950 leave room for the width of the bins.
    EXPECT_LT(lo, 20.0);  // the values run 0 .. 999
    EXPECT_GT(hi, 950.0);
    EXPECT_TRUE(c.applyButton()->isEnabled());
}

TEST(RasterCalculatorDialog, AutoWithoutDataKeepsTheRange) {
    Calculator c;  // no raster: the histogram stays empty and its percentiles coincide
    ASSERT_TRUE(c.dialog->analyzeBands());
    c.dialog->show();
    auto* autoButton = c.child<QPushButton>("buttonRangeAuto");
    // The button is enabled after a run without data as well, so the wait ends here too.
    ASSERT_TRUE(testing::waitUntil([&] { return autoButton->isEnabled(); }));
    QTest::mouseClick(autoButton, Qt::LeftButton);
    // These are the ends of the reset transform's range; taking over two equal percentiles would
    // have left an empty range.
    EXPECT_EQ(c.child<QLineEdit>("editPaletteMin")->text().toStdString(), "0");
    EXPECT_EQ(c.child<QLineEdit>("editPaletteMax")->text().toStdString(), "1");
}

// The colour calibration is offered for three-band imagery only, as the first and current tab.
TEST(RasterCalculatorDialog, TheCirTabIsOfferedForThreeBandsOnly) {
    // One set of band names and whether the matrix tab is expected for it.
    struct Case {
        std::vector<std::string> bands;  // of the one sensor; empty: no sensor
        bool offered;
    };
    const Case kCases[] = {
        {{"Red", "Green", "NIR"}, true}, {{"Red", "Green", "Blue", "NIR"}, false}, {{}, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bands.size());
        Calculator calc;
        if (c.bands.empty()) {
            calc.chunk = Chunk::create();
            // The assignment above may have destroyed the old chunk, so the dialog's bare pointer
            // has to be moved to the new one before anything uses it.
            calc.dialog->chunk = calc.chunk.get();
        } else {
            // Replaces the fixture's names on the same plane, so four names make four bands.
            calc.chunk->sensors()[0]->setBandNames(c.bands, 0);
        }
        ASSERT_TRUE(calc.dialog->analyzeBands());
        calc.dialog->show();
        auto* tabs = calc.child<QTabWidget>("tabWidget");
        bool found = false;
        for (int i = 0; i < tabs->count(); ++i) {
            // Looks through the pages the tab widget really holds: the tab must be taken out for
            // other imagery, not just greyed out.
            found = found || tabs->widget(i)->objectName() == "tab_3";
        }
        EXPECT_EQ(found, c.offered);
        EXPECT_EQ(tabs->currentWidget()->objectName() == "tab_3", c.offered);
    }
}

// Returns the text of the matrix field at row r and column col, for example "editCir02" for row 0,
// column 2. The temporary Latin-1 bytes live until the end of the full expression, so the pointer
// stays valid during the lookup.
QString cir(Calculator& c, int r, int col) {
    return c.child<QLineEdit>(QString("editCir%1%2").arg(r).arg(col).toLatin1().constData())
        ->text();
}

// The ratio histograms of B3/B1 and B3/B2 arrive on their widgets (drawn in their colours);
// Auto sets the cutoffs at their 99.9 % percentiles and subtracts band 3; applied, the matrix
// reaches the chunk and the value histogram is taken through it; Reset and Apply remove it.
TEST(RasterCalculatorDialog, TheColorMatrixFromTheRatioCutoffs) {
    Calculator c;
    auto stored = std::make_shared<ColorTransform>();
    stored->reset();
    stored->formula = "B1";
    c.chunk->setRasterTransform(stored);
    c.dialog->transform = makeColorTransform(*stored);
    c.dialog->raster = std::make_shared<RampRaster>(1000);  // B1 = x, B2 = x + 100, B3 = x + 200
    ASSERT_TRUE(c.dialog->analyzeBands());
    c.dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.dialog.get()));
    auto* autoButton = c.child<QPushButton>("buttonCirAuto");
    ASSERT_TRUE(testing::waitUntil([&] { return autoButton->isEnabled(); }));
    // The ratio and the value histogram have separate workers that finish in no fixed order, so
    // each needs its own wait.
    ASSERT_TRUE(testing::waitUntil([&] { return !c.dialog->isUpdatingHistogram(); }));
    const Histogram red = c.dialog->redRatioHistogram();
    const Histogram green = c.dialog->greenRatioHistogram();
    ASSERT_FALSE(red.bins.empty());
    ASSERT_FALSE(green.bins.empty());
    // Brute force: B3/B1 runs from 1199/999 up to 201 (x = 0 has no ratio), B3/B2 from 1.1 to 3.
    EXPECT_GE(red.min, 1199.0 / 999 - 1);
    EXPECT_LE(red.max, 202);
    // At x = 0 the ratio B3 / B2 is 200 / 100 = 2 and at x = 999 it is 1199 / 1099, about 1.09, so
    // both limits leave slack around the real values.
    EXPECT_GE(green.min, 0.5);
    EXPECT_LE(green.max, 3.5);
    auto* widget = c.child<QWidget>("histogramRedRatio");
    const QImage shot = widget->grab().toImage();
    int filled = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // Counts exact matches of the fill colour, so blended pixels at the edges do not
            // contribute; one full match is enough.
            filled += shot.pixelColor(x, y) == QColor(255, 105, 105) ? 1 : 0;
        }
    }
    EXPECT_GT(filled, 0) << "the red ratio histogram is drawn in its fill colour";

    QTest::mouseClick(autoButton, Qt::LeftButton);
    const double r = red.percentile(0.999), g = green.percentile(0.999);
    // Compared with a relative tolerance because the field shows the cutoff rounded to a limited
    // number of digits.
    EXPECT_NEAR(cir(c, 0, 0).toDouble(), r, 1e-5 * r);
    EXPECT_NEAR(cir(c, 1, 1).toDouble(), g, 1e-5 * g);
    // The fields Auto must set besides the two cutoffs, which are null here and were checked
    // above. The result is (r, 0, -1), (0, g, -1), (0, 0, 1): band 3 is subtracted from the first
    // two outputs and passes through unchanged itself.
    const char* kRest[][3] = {{nullptr, "0", "-1"}, {"0", nullptr, "-1"}, {"0", "0", "1"}};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            if (kRest[row][col] != nullptr) {
                EXPECT_EQ(cir(c, row, col), kRest[row][col]) << row << col;
            }
        }
    }
    c.child<QLineEdit>("editPaletteMin")->setText("-1");
    c.child<QLineEdit>("editPaletteMax")->setText("1");
    ASSERT_TRUE(c.dialog->apply());
    const auto calibration = c.chunk->frameBase()->cirCalibration();
    ASSERT_TRUE(calibration);
    EXPECT_NE(calibration, c.dialog->calibration);  // a copy
    // The stored coefficients are row by row, so m[0] is (0, 0) and m[2] is (0, 2), the -1 that
    // subtracts band 3.
    EXPECT_NEAR(calibration->coeffs.m[0], r, 1e-5 * r);
    EXPECT_EQ(calibration->coeffs.m[2], -1);
    // B1 through the matrix is r x - (x + 200): from -200 upwards.
    ASSERT_TRUE(testing::waitUntil([&] { return !c.dialog->isUpdatingHistogram(); }));
    const Histogram value = c.dialog->valueHistogram();
    ASSERT_FALSE(value.bins.empty());
    // Plain B1 does not go below 0, so a minimum under -150 shows that the matrix was applied
    // before the formula.
    EXPECT_LT(value.min, -150);

    QTest::mouseClick(c.child<QPushButton>("buttonCirReset"), Qt::LeftButton);
    EXPECT_EQ(cir(c, 0, 0), "1");
    EXPECT_EQ(cir(c, 0, 2), "0");
    // Reset changes the fields alone; the chunk keeps its calibration until this apply finds an
    // identity and removes it.
    ASSERT_TRUE(c.dialog->apply());
    EXPECT_FALSE(c.chunk->frameBase()->cirCalibration());
}

// Dragging a cutoff on a ratio histogram writes its coefficient; a matrix field that is no
// number is refused at apply and nothing is stored; Auto without ratio data keeps the matrix.
TEST(RasterCalculatorDialog, CutoffsAndMatrixEntries) {
    Calculator c;
    c.dialog->raster = std::make_shared<RampRaster>(1000);
    ASSERT_TRUE(c.dialog->analyzeBands());
    c.dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.dialog.get()));
    auto* autoButton = c.child<QPushButton>("buttonCirAuto");
    ASSERT_TRUE(testing::waitUntil([&] { return autoButton->isEnabled(); }));
    auto* green = c.dialog->findChild<HistogramWidget*>("histogramGreenRatio");
    // A click sets the cutoff where it lands. The position comes from the widget's real size,
    // which is why the window had to be exposed first.
    QTest::mouseClick(green, Qt::LeftButton, {}, QPoint(green->width() / 2, green->height() / 2));
    ASSERT_TRUE(green->hasSelection());
    EXPECT_NEAR(cir(c, 1, 1).toDouble(), green->firstValue(), 1e-5 * std::abs(green->firstValue()));
    EXPECT_TRUE(c.applyButton()->isEnabled());

    struct Case {
        const char* text;
        bool refused;
    };
    const Case kCases[] = {{"abc", true}, {"", true}, {"inf", true}, {"0.5", false}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.text);
        // Cleared so that what is found after apply was stored in this round.
        c.chunk->setCirCalibration(nullptr);
        auto* field = c.child<QLineEdit>("editCir01");
        field->setFocus();
        field->selectAll();
        // Empties the field by a key press, which matters for the "" case: there the next line
        // types nothing and the field has to stay empty.
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, k.text);
        // A valid range, so that a refusal can only come from the matrix field.
        c.child<QLineEdit>("editPaletteMin")->setText("0");
        c.child<QLineEdit>("editPaletteMax")->setText("1");
        QString message;
        if (k.refused) {
            testing::answerNextMessageBox(QMessageBox::Ok, &message);
        }
        EXPECT_EQ(c.dialog->apply(), !k.refused);
        EXPECT_EQ(message.isEmpty(), !k.refused);
        const auto stored = c.chunk->frameBase()->cirCalibration();
        EXPECT_EQ(static_cast<bool>(stored), !k.refused);
        if (stored) {
            // m[1] is row 0, column 1, the coefficient edited in editCir01.
            EXPECT_EQ(stored->coeffs.m[1], 0.5);
        }
    }

    Calculator bare;  // no raster: empty ratio histograms
    ASSERT_TRUE(bare.dialog->analyzeBands());
    bare.dialog->show();
    auto* bareAuto = bare.child<QPushButton>("buttonCirAuto");
    ASSERT_TRUE(testing::waitUntil([&] { return bareAuto->isEnabled(); }));
    QTest::mouseClick(bareAuto, Qt::LeftButton);
    EXPECT_EQ(cir(bare, 0, 0), "1");
    EXPECT_EQ(cir(bare, 0, 2), "0");
    // An Auto that found no data is no edit either: the identity stays and there is nothing to
    // apply.
    EXPECT_FALSE(bare.applyButton()->isEnabled());
}

}  // namespace raster_calculator_dialog_test
}  // namespace orb
