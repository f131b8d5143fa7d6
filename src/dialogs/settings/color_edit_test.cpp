/*
 * Tests the swatch and the chooser button through real clicks, with a scripted chooser in place of
 * the platform dialog. Each test makes its own form with a label, a button and the ColorEdit that
 * joins them.
 */
#include "dialogs/settings/color_edit.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "dialogs/settings/testing/settings_test_support.h"

// The colour chooser pair as a person uses it: a click on "Select...", a colour chosen, kept or
// cancelled in the chooser (scripted), the swatch read back.

namespace orb {
namespace color_edit_test {

// A base class because bases are constructed before members: the application has to exist before
// Pair's QWidget is made.
struct Application {
    Application() { testing::ensureSettingsApplication(); }
};

struct Pair : Application {
    Pair() {
        swatch = new QLabel(&form);
        button = new QPushButton(QStringLiteral("Select..."), &form);
        edit = new ColorEdit(swatch, button, &form);
    }
    // The scripted chooser is static and refers to the test's locals, so it is taken out when the
    // pair goes.
    ~Pair() { ColorEdit::setChooser({}); }
    QWidget form;
    QLabel* swatch;
    QPushButton* button;
    ColorEdit* edit;
};

TEST(ColorEdit, SwatchShowsTheOpaqueColourByName) {
    Pair p;
    p.edit->setColor(Rgba8{128, 128, 128, 255});
    EXPECT_EQ(p.swatch->text(), QStringLiteral("#808080"));
    EXPECT_EQ(p.swatch->palette().color(QPalette::Window), QColor(128, 128, 128));
    // The alpha of 40 leaves no trace in the name: 255, 0 and 16 give ff, 00 and 10.
    p.edit->setColor(Rgba8{255, 0, 16, 40});
    EXPECT_EQ(p.swatch->text(), QStringLiteral("#ff0010"));
}

TEST(ColorEdit, OnlyADifferentChoiceStoresItOpaqueAndSignals) {
    struct Case {
        const char* what;
        QColor chosen;  // what the chooser gives back
        bool changes;
    };
    const Case cases[] = {
        {"cancelled", QColor(), false},
        {"the same colour", QColor(10, 20, 30), false},
        {"another colour", QColor(200, 100, 50), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        QColor initial;
        ColorEdit::setChooser([&](const QColor& start) {
            initial = start;
            return c.chosen;
        });
        // The alpha of 77 tells the two outcomes apart: it survives a cancel or an equal colour
        // and becomes 255 with a new one, while the chooser is offered 255 each time.
        p.edit->setColor(Rgba8{10, 20, 30, 77});
        QSignalSpy modified(p.edit, &ColorEdit::modified);
        QTest::mouseClick(p.button, Qt::LeftButton);
        EXPECT_EQ(initial, QColor(10, 20, 30));
        EXPECT_EQ(initial.alpha(), 255);
        EXPECT_EQ(modified.count(), c.changes ? 1 : 0);
        const Rgba8 held = p.edit->color();
        if (c.changes) {
            EXPECT_EQ(held, (Rgba8{200, 100, 50, 255}));
            // 200, 100 and 50 are c8, 64 and 32 in hex.
            EXPECT_EQ(p.swatch->text(), QStringLiteral("#c86432"));
        } else {
            EXPECT_EQ(held, (Rgba8{10, 20, 30, 77}));  // the stored alpha survives
        }
    }
}

}  // namespace color_edit_test
}  // namespace orb
