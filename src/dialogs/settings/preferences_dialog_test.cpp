/*
 * Drives PreferencesDialog through its child widgets, found by object name, and checks what
 * reaches the settings store, the global view style and the scripted shell that stands in for the
 * program's services. A Fixture resets the view style, names the languages and holds the shell,
 * whose answers a test scripts before open() builds and shows the dialog or before the click that
 * asks for them. Input then arrives as clicks, keys and typed text, and the results are read back
 * from the widgets, the store and the shell. Tests that check the destructor's work or open a
 * second dialog call close() first, because the stereo preview is put back on destruction.
 */
#include "dialogs/settings/preferences_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "commands/export/model_export_command.h"
#include "commands/processing/processing_settings.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/color_edit.h"
#include "dialogs/settings/dialog_settings.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "gui/model_view/model_view_settings.h"
#include "gui/renderer/view_style.h"
#include "tasks/reconstruction_tasks.h"

// The preferences dialog as a person uses it: clicks on its check boxes, tabs and buttons, typing
// into its fields, keys on its sliders and combo boxes, OK, Apply and Cancel; the settings store,
// the view style and the scripted 3D view checked afterwards.

namespace orb {
namespace preferences_dialog_test {

// State for one test. The view style is global and an apply changes it, so the constructor puts
// the defaults back; otherwise a grid plane applied by one test would show up in the next.
struct Fixture {
    Fixture() {
        viewStyle() = ViewStyle();
        // The order matters to the key presses: "de" is row 0 and "en" row 1, so one Key_Up moves
        // from the default English to German.
        scope.shell->languages = {QStringLiteral("de"), QStringLiteral("en")};
    }
    // Uses show() and not exec(), which would block in its own event loop. Call close() before
    // opening again: the assignment builds the new dialog before it deletes the old one, whose
    // destructor would then set the view's stereo state after the new dialog had read it.
    PreferencesDialog& open() {
        dialog = std::make_unique<PreferencesDialog>();
        dialog->show();
        return *dialog;
    }
    template <class T>
    T* child(const char* name) {
        // The lookup matches both the type and the object name, so renaming a control in the
        // dialog breaks the tests here. ASSERT_NE cannot be used in a function that returns a
        // value, so a missing control is reported by name and null is returned.
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Finds the button by its role, which keeps the tests independent of its translated text.
    QPushButton* button(QDialogButtonBox::StandardButton which) {
        return child<QDialogButtonBox>("buttonBox")->button(which);
    }
    // Page numbers follow the tab order from 0: 1 is OpenCL and 2 is Advanced. Changing the index
    // emits the tab signal, which on the first visit to page 1 fills the device list.
    void showTab(int index) { child<QTabWidget>("tabWidget")->setCurrentIndex(index); }
    void type(const char* name, const QString& text) { testing::typeInto(*dialog, name, text); }
    // Destroys the dialog, unlike QWidget::close(), which would hide it. The destructor, and with
    // it the return of the stereo preview, runs at this point.
    void close() { dialog.reset(); }
    // A temporary QSettings is enough: objects on the same file within one process share their
    // pending values, so a write is seen here without a sync().
    static QVariant stored(const char* key) { return QSettings().value(key); }

    // Must stay declared before the dialog. Members are destroyed in reverse order, so the shell
    // still exists when the dialog's destructor puts the stereo mode back through it.
    testing::ShellScope scope;
    std::unique_ptr<PreferencesDialog> dialog;
};

// An OpenCL device with fixed figures, so that the text of its list row can be checked exactly.
OpenCLDevices::Device device(const char* name) {
    OpenCLDevices::Device d;
    d.name = name;
    d.computeUnits = 20;
    d.maxClockFrequency = 1500;
    // 6 GiB plus a remainder below one megabyte, to show that the list prints whole megabytes:
    // 6144. The cast comes before the shift because 6 << 30 does not fit a 32-bit int.
    d.globalMemSize = (std::uint64_t(6) << 30) + 12345;
    return d;
}

TEST(PreferencesDialog, AnEmptyStoreShowsTheDefaults) {
    Fixture f;
    f.open();
    // English is chosen although "de" comes first in the list, so the default does not come from
    // the row order.
    EXPECT_EQ(f.child<QComboBox>("comboLanguage")->currentData().toString(), "en");
    EXPECT_EQ(f.child<QComboBox>("comboDefaultView")->currentText(), "Model");
    EXPECT_FALSE(f.child<QCheckBox>("checkLogEnable")->isChecked());
    EXPECT_FALSE(f.child<QLineEdit>("editLogPath")->isEnabled());
    EXPECT_EQ(f.child<QSlider>("sliderCompression")->value(), 6);
    EXPECT_EQ(f.child<QLabel>("labelCompression")->text(), "6");
    EXPECT_TRUE(f.child<QCheckBox>("checkUpdates")->isChecked());
    EXPECT_EQ(f.child<QSpinBox>("spinNetworkPort")->value(), 5840);
    EXPECT_FALSE(f.child<QSpinBox>("spinNetworkPort")->isEnabled());
    EXPECT_FALSE(f.child<QCheckBox>("checkDistributeBuildDem")->isChecked());
    EXPECT_EQ(f.child<QSpinBox>("spinGridLineCount")->value(), 40);
    EXPECT_EQ(f.child<QSpinBox>("spinGridCellSize")->value(), 50);
    EXPECT_EQ(f.child<QComboBox>("comboGridCellUnit")->currentText(), "pixels");
    EXPECT_EQ(f.child<QComboBox>("comboGridPlane")->currentText(), "XY");
    // The default alpha of 32 is (255 - 32) / 255 = 87.45 % transparent, shown as 87. Going back,
    // 87 % would give trunc(0.13 x 255) = 33, which is why an untouched slider keeps the loaded
    // alpha.
    EXPECT_EQ(f.child<QLabel>("labelGridTransparency")->text(), "87%");
    EXPECT_EQ(f.child<QLabel>("labelBboxTransparency")->text(), "87%");
    EXPECT_EQ(f.child<QLabel>("labelBboxColor2")->text(), "#ff0000");
    // The view has a colour of its own, but none was stored: grey.
    EXPECT_EQ(f.child<QLabel>("labelBackgroundColor")->text(), "#808080");
    // The live view's stereo state, not the store's.
    EXPECT_EQ(f.child<QSlider>("sliderStereoBase")->value(), 50);
    // The label shows the parallax, which is the slider position divided by 50: 50 / 50 = 1.0.
    EXPECT_EQ(f.child<QLabel>("labelStereoBase")->text(), "1.0");
    // Filling the controls while loading must not count as an edit.
    EXPECT_FALSE(f.button(QDialogButtonBox::Apply)->isEnabled());
    EXPECT_EQ(f.dialog->windowTitle(), "Orbisculp Preferences");
}

TEST(PreferencesDialog, OkStoresEverySettingAndTheNextDialogShowsThem) {
    Fixture f;
    // Without this the scripted view refuses stereo mode 1, and the combo box falls back to mode
    // 0.
    f.scope.shell->hardwareStereo = true;
    f.open();
    QTest::keyClick(f.child<QComboBox>("comboLanguage"), Qt::Key_Up);  // en -> de
    QTest::keyClick(f.child<QComboBox>("comboDefaultView"), Qt::Key_Up);
    QTest::keyClick(f.child<QComboBox>("comboStereoMode"), Qt::Key_Down);
    QTest::keyClick(f.child<QSlider>("sliderStereoBase"), Qt::Key_Left);  // 49: 0.98
    testing::click(f.child<QCheckBox>("checkLogEnable"));
    f.type("editLogPath", "/tmp/run.log");
    // End jumps to the slider's maximum, which is compression level 9.
    QTest::keyClick(f.child<QSlider>("sliderCompression"), Qt::Key_End);
    for (const char* box :
         {"checkKeepDepth", "checkAbsolutePaths", "checkUpdates", "checkVBO", "checkStripCameraExt",
          "checkLoadXMPOrientation", "checkLoadXMPAccuracy", "checkNetworkEnable",
          "checkDistributeMatchPhotos", "checkDistributeBuildOrthomosaic"}) {
        // A click toggles: checkUpdates starts checked and ends up stored as 0, the others in the
        // list start unchecked and end up as 1. checkNetworkEnable has to be clicked before the
        // host, port and path are typed below, because the network fields are disabled until then.
        testing::click(f.child<QCheckBox>(box));
    }
    f.type("editNetworkHost", "server.example");
    testing::typeInto(f.child<QSpinBox>("spinNetworkPort"), "6000");
    f.type("editNetworkPath", "/srv/orbisculp");
    QTest::keyClick(f.child<QSlider>("sliderGridTransparency"), Qt::Key_Home);  // 0 %: 255
    QTest::keyClick(f.child<QComboBox>("comboGridCellUnit"), Qt::Key_Down);
    QTest::keyClick(f.child<QComboBox>("comboGridPlane"), Qt::Key_End);
    testing::typeInto(f.child<QSpinBox>("spinGridLineCount"), "12");
    // Replaces the modal colour dialog, which would wait for a person. Red, green and blue differ,
    // so the swapped byte order of the stored background colour can be told from that of the text
    // colour.
    ColorEdit::setChooser([](const QColor&) { return QColor(1, 2, 3); });
    testing::click(f.child<QPushButton>("buttonTextColor"));
    testing::click(f.child<QPushButton>("buttonBackgroundColor"));
    // The chooser is static and would outlive this dialog, so it is cleared for the tests that
    // follow.
    ColorEdit::setChooser({});
    testing::click(f.button(QDialogButtonBox::Ok));
    // OK closes the window but leaves the object alive. Destroying it here lets the mode and
    // parallax checks below prove that the destructor keeps applied values.
    f.close();

    // The map orders its keys by pointer address, not by text. That does no harm, since it is only
    // walked through and not searched.
    const std::map<const char*, QVariant> expected = {
        {"main/language", "de"},
        {"main/log_enable", 1},
        {"main/log_path", "/tmp/run.log"},
        {"main/stereo_mode", 1},
        {"main/stereo_base", "0.98"},
        {"main/check_updates", 0},
        {"main/default_view", 1},
        {"main/enable_vbo", 1},
        {"main/strip_camera_ext", 1},
        {"main/load_xmp_orientation", 1},
        {"main/load_xmp_accuracy", 1},
        {"main/project_keep_depth_maps", 1},
        {"main/project_absolute_paths", 1},
        {"main/project_compression", 9},
        {"main/network/host", "server.example"},
        {"main/network/port", 6000},
        {"main/network/root_path", "/srv/orbisculp"},
        {"main/network/enable", 1},
        {"main/network/parallel_match_photos", 1},
        {"main/network/parallel_align_cameras", 0},
        {"main/network/parallel_build_orthomosaic", 1},
        {"main/grid_alpha", 255},
        {"main/grid_line_count", 12},
        {"main/grid_pixels", false},
        {"main/grid_plane", 2},
        {"main/bbox_alpha", 32},  // slider untouched: the loaded alpha is kept
        {"main/text_color", 0xff010203u},
        {"main/background_color", 0xff030201u},  // RGB word, through the view
    };
    for (const auto& [key, value] : expected) {
        // Comparing as text evens out integer types but still tells the stored forms apart: a
        // boolean reads "false" and an integer reads "0", so main/grid_pixels must really be
        // stored as a boolean.
        EXPECT_EQ(Fixture::stored(key).toString(), value.toString()) << key;
    }
    EXPECT_FALSE(QSettings().contains("main/opencl_mask"));  // the page was never shown
    // Exactly one entry: a single OK loads the new translation once.
    EXPECT_EQ(f.scope.shell->translationsLoaded, std::vector<QString>{"de"});
    EXPECT_EQ(f.scope.shell->defaultView, 1);
    EXPECT_TRUE(f.scope.shell->vbo);
    EXPECT_EQ(f.scope.shell->mode, 1);  // applied, so the destructor kept it
    EXPECT_DOUBLE_EQ(f.scope.shell->parallax, 0.98);
    EXPECT_EQ(viewStyle().gridPlane, 2);
    EXPECT_EQ(viewStyle().gridAlpha, 255);

    // Round trip: the next dialog shows what was stored.
    f.open();
    EXPECT_EQ(f.child<QComboBox>("comboLanguage")->currentData().toString(), "de");
    EXPECT_EQ(f.child<QComboBox>("comboDefaultView")->currentData().toInt(), 1);
    EXPECT_EQ(f.child<QComboBox>("comboStereoMode")->currentData().toInt(), 1);
    // The stored text "0.98" must lead back to position 49. Since 0.98 x 50 may fall just beside
    // 49 in floating point, this also guards against losing a step on the way.
    EXPECT_EQ(f.child<QSlider>("sliderStereoBase")->value(), 49);
    EXPECT_TRUE(f.child<QLineEdit>("editLogPath")->isEnabled());
    EXPECT_EQ(f.child<QLineEdit>("editLogPath")->text(), "/tmp/run.log");
    EXPECT_EQ(f.child<QSlider>("sliderCompression")->value(), 9);
    EXPECT_FALSE(f.child<QCheckBox>("checkUpdates")->isChecked());
    EXPECT_TRUE(f.child<QCheckBox>("checkVBO")->isChecked());
    EXPECT_TRUE(f.child<QCheckBox>("checkLoadXMPAccuracy")->isChecked());
    EXPECT_EQ(f.child<QLineEdit>("editNetworkHost")->text(), "server.example");
    EXPECT_TRUE(f.child<QLineEdit>("editNetworkHost")->isEnabled());
    EXPECT_EQ(f.child<QSpinBox>("spinNetworkPort")->value(), 6000);
    EXPECT_TRUE(f.child<QCheckBox>("checkDistributeBuildOrthomosaic")->isChecked());
    EXPECT_FALSE(f.child<QCheckBox>("checkDistributeBuildDem")->isChecked());
    EXPECT_EQ(f.child<QLabel>("labelGridTransparency")->text(), "0%");
    EXPECT_EQ(f.child<QSpinBox>("spinGridLineCount")->value(), 12);
    EXPECT_EQ(f.child<QComboBox>("comboGridCellUnit")->currentIndex(), 1);
    EXPECT_EQ(f.child<QComboBox>("comboGridPlane")->currentIndex(), 2);
    EXPECT_EQ(f.child<QLabel>("labelTextColor")->text(), "#010203");
    EXPECT_EQ(f.child<QLabel>("labelBackgroundColor")->text(), "#010203");
    EXPECT_FALSE(f.button(QDialogButtonBox::Apply)->isEnabled());
}

TEST(PreferencesDialog, CancelStoresNothingAndPutsTheStereoPreviewBack) {
    Fixture f;
    f.scope.shell->hardwareStereo = true;
    f.open();
    QTest::keyClick(f.child<QComboBox>("comboStereoMode"), Qt::Key_Down);
    QTest::keyClick(f.child<QSlider>("sliderStereoBase"), Qt::Key_End);
    EXPECT_EQ(f.scope.shell->mode, 1);  // previewed at once
    // End puts the slider at 99, its maximum, and the view receives 99 / 50 = 1.98 while the
    // dialog is still open.
    EXPECT_DOUBLE_EQ(f.scope.shell->parallax, 99 / 50.0);
    testing::click(f.child<QCheckBox>("checkUpdates"));
    f.type("editNetworkHost", "elsewhere");
    // Visits the OpenCL page as well, since filling the device list must not lead to a write when
    // the dialog is cancelled.
    f.showTab(1);
    testing::click(f.button(QDialogButtonBox::Cancel));
    // The preview is still on the view after Cancel; the mode and parallax checks below depend on
    // the destructor having run.
    f.close();
    EXPECT_TRUE(QSettings().allKeys().isEmpty()) << QSettings().allKeys().join(",").toStdString();
    EXPECT_EQ(f.scope.shell->mode, 0);
    EXPECT_DOUBLE_EQ(f.scope.shell->parallax, 1.0);
    EXPECT_EQ(f.scope.shell->viewSettingsSaved, 0);
}

// The shell's hardwareStereo keeps its default here, so the view turns mode 1 down and the combo
// box must return to 0 instead of showing a mode that is not in effect.
TEST(PreferencesDialog, HardwareStereoRefusedByTheViewShowsTheModeItTook) {
    Fixture f;
    f.open();
    QTest::keyClick(f.child<QComboBox>("comboStereoMode"), Qt::Key_Down);
    EXPECT_EQ(f.child<QComboBox>("comboStereoMode")->currentData().toInt(), 0);
}

TEST(PreferencesDialog, EveryControlEnablesApplyAndApplyDisablesIt) {
    Fixture f;
    f.open();
    auto* apply = f.button(QDialogButtonBox::Apply);
    for (const char* box : {"checkLoadXMPAccuracy", "checkKeepDepth", "checkDistributeBuildDem"}) {
        SCOPED_TRACE(box);
        // From the second round on, this relies on the apply of the round before having disabled
        // the button.
        EXPECT_FALSE(apply->isEnabled());
        testing::click(f.child<QCheckBox>(box));
        EXPECT_TRUE(apply->isEnabled());
        testing::click(apply);
        EXPECT_FALSE(apply->isEnabled());
    }
    EXPECT_EQ(Fixture::stored("main/project_keep_depth_maps").toInt(), 1);
}

TEST(PreferencesDialog, OpenCLPageSuggestsCoresAndStoresTheMask) {
    Fixture f;
    f.scope.shell->devices = {device("GPU A"), device("GPU B")};
    f.open();
    f.showTab(1);
    auto* list = f.child<QListWidget>("listDevices");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "GPU A (20 Cores @ 1500 MHz, 6144 MB)");
    // Active cores over processors; the scripted shell reports 8 processors, and with nothing
    // stored none is inactive.
    EXPECT_EQ(f.child<QLabel>("labelCores")->text(), "8/8");
    EXPECT_FALSE(f.button(QDialogButtonBox::Apply)->isEnabled());  // showing is no edit
    for (int row = 0; row < 2; ++row) {
        list->item(row)->setCheckState(Qt::Checked);  // as a click on the check mark does
    }
    // Checking a device sets one core aside for it, so two checked devices move the slider from 8
    // to 6.
    EXPECT_EQ(f.child<QSlider>("sliderCores")->value(), 6);
    EXPECT_EQ(f.child<QLabel>("labelCores")->text(), "6/8");
    testing::click(f.button(QDialogButtonBox::Ok));
    EXPECT_EQ(Fixture::stored("main/opencl_cores_inactive").toInt(), 2);
    // Row n is bit n of the mask: rows 0 and 1 give 1 + 2 = 3. The cores are stored as the
    // inactive count, 8 - 6 = 2.
    EXPECT_EQ(Fixture::stored("main/opencl_mask").toUInt(), 3u);
}

TEST(PreferencesDialog, StoredMaskAndCoresAreShownWithinTheirRange) {
    struct Case {
        // One stored pair of values and what the page must show for it. The active count is 8 less
        // the inactive one, held within 0 to 8: 9 gives 0 and -3 gives 8. Mask 5 is binary 101,
        // hence rows 0 and 2.
        const char* what;
        int inactive;
        unsigned mask;
        int devices;
        int active;                // slider shown
        std::vector<int> checked;  // rows shown checked
    };
    const Case cases[] = {
        {"mask 5 checks the first and the third", 0, 5, 3, 8, {0, 2}},
        {"more inactive than processors", 9, 0, 1, 0, {}},
        {"negative inactive", -3, 0, 1, 8, {}},
        {"just inside the processor count", 8, 0, 1, 0, {}},
        // The 33rd device has no bit: bit 0 must not check it along with the first.
        {"a device past the 32nd", 1, 1, 33, 7, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // Both keys must be in the store before the OpenCL page is first shown, as that visit is
        // when its controls are filled.
        QSettings().setValue("main/opencl_cores_inactive", c.inactive);
        QSettings().setValue("main/opencl_mask", c.mask);
        for (int i = 0; i < c.devices; ++i) {
            f.scope.shell->devices.push_back(device("GPU"));
        }
        f.open();
        f.showTab(1);
        EXPECT_EQ(f.child<QSlider>("sliderCores")->value(), c.active);
        auto* list = f.child<QListWidget>("listDevices");
        std::vector<int> checked;
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->checkState() == Qt::Checked) {
                checked.push_back(row);
            }
        }
        EXPECT_EQ(checked, c.checked);
        if (c.devices > 32) {
            // A 32-bit mask has no bit 32, and shifting by 32 is undefined in C++; on common
            // processors it wraps round to bit 0. Row 32 therefore offers no check mark, and OK
            // must store the mask unchanged.
            EXPECT_FALSE(list->item(32)->flags() & Qt::ItemIsUserCheckable);
            testing::click(f.button(QDialogButtonBox::Ok));
            EXPECT_EQ(Fixture::stored("main/opencl_mask").toUInt(), 1u);
        }
    }
}

// The cases separate truncation from rounding: 50 % gives 127.5, stored as 127, and 86 % gives
// 35.7, stored as 35. None of them is 87, the loaded position, where the old alpha of 32 would be
// kept.
TEST(PreferencesDialog, TransparencyPercentMapsToOpacityByTruncation) {
    for (const auto& [percent, alpha] :
         std::vector<std::pair<int, int>>{{0, 255}, {50, 127}, {100, 0}, {86, 35}}) {
        SCOPED_TRACE(percent);
        Fixture f;
        f.open();
        auto* slider = f.child<QSlider>("sliderBboxTransparency");
        slider->setFocus();
        // Home gives a known start at 0, from which each Key_Right adds one per cent, so the loop
        // count equals the percentage.
        QTest::keyClick(slider, Qt::Key_Home);
        for (int i = 0; i < percent; ++i) {
            QTest::keyClick(slider, Qt::Key_Right);
        }
        EXPECT_EQ(f.child<QLabel>("labelBboxTransparency")->text(), QString::number(percent) + "%");
        testing::click(f.button(QDialogButtonBox::Ok));
        EXPECT_EQ(Fixture::stored("main/bbox_alpha").toInt(), alpha);
    }
}

TEST(PreferencesDialog, ResetAllRemovesTheListedGroupsOnlyAfterYes) {
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        Fixture f;
        QSettings settings;
        for (const char* key :
             {"main/project_compression", "main/opencl_mask", "csv/x", "kmz/y", "points/z"}) {
            settings.setValue(key, 3);
        }
        // These lie outside the groups being reset, and "other" has no group at all, so they must
        // survive a Yes too.
        for (const char* key : {"folders/default", "recentFileList/a", "recentCRS/b", "other"}) {
            settings.setValue(key, "kept");
        }
        settings.sync();
        f.scope.shell->answerYes = yes;
        f.open();
        EXPECT_EQ(f.child<QSlider>("sliderCompression")->value(), 3);
        f.showTab(2);
        testing::click(f.child<QPushButton>("buttonResetAll"));
        // The question comes up once whichever answer is scripted; the answer decides what the
        // checks below expect.
        EXPECT_EQ(f.scope.shell->questions, 1);
        QSettings after;
        EXPECT_EQ(after.contains("main/project_compression"), !yes);
        EXPECT_EQ(after.contains("csv/x"), !yes);
        EXPECT_EQ(after.contains("kmz/y"), !yes);
        EXPECT_EQ(after.contains("points/z"), !yes);
        for (const char* key : {"folders/default", "recentFileList/a", "recentCRS/b", "other"}) {
            EXPECT_EQ(after.value(key).toString(), "kept") << key;
        }
        // After a Yes the controls are loaded again from the emptied store, so the default of 6
        // replaces the stored 3. After a No the 3 stays.
        EXPECT_EQ(f.child<QSlider>("sliderCompression")->value(), yes ? 6 : 3);
        // Reloading counts as loading, not as editing, so Apply stays disabled after a reset.
        EXPECT_EQ(f.button(QDialogButtonBox::Apply)->isEnabled(), false);
    }
}

TEST(PreferencesDialog, BrowseButtonsFillTheirFieldUnlessCancelled) {
    Fixture f;
    f.open();
    // The path field is disabled until logging is switched on, so this click has to come before
    // the typing.
    testing::click(f.child<QCheckBox>("checkLogEnable"));
    f.type("editLogPath", "/kept.txt");
    testing::click(f.child<QPushButton>("buttonLogBrowse"));  // cancelled: empty answer
    EXPECT_EQ(f.child<QLineEdit>("editLogPath")->text(), "/kept.txt");
    f.scope.shell->chosenFile = "/var/log/orbisculp.txt";
    testing::click(f.child<QPushButton>("buttonLogBrowse"));
    EXPECT_EQ(f.child<QLineEdit>("editLogPath")->text(), "/var/log/orbisculp.txt");
    testing::click(f.child<QCheckBox>("checkNetworkEnable"));
    f.scope.shell->chosenFolder = "/srv/root";
    // The control is a QToolButton; findChild also matches a base class, so QAbstractButton finds
    // it.
    testing::click(f.child<QAbstractButton>("buttonNetworkBrowse"));
    EXPECT_EQ(f.child<QLineEdit>("editNetworkPath")->text(), "/srv/root");
}

TEST(PreferencesDialog, LanguageChangeRetranslatesAndKeepsTheGridChoices) {
    Fixture f;
    f.open();
    // Both choices are moved off their defaults, since a retranslation that lost them would fall
    // back to row 0 and otherwise pass unnoticed.
    f.child<QComboBox>("comboGridCellUnit")->setCurrentIndex(1);
    f.child<QComboBox>("comboGridPlane")->setCurrentIndex(2);
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and the checks can follow directly.
    QCoreApplication::sendEvent(f.dialog.get(), &change);
    EXPECT_EQ(f.child<QComboBox>("comboGridCellUnit")->currentText(), "meters");
    EXPECT_EQ(f.child<QComboBox>("comboGridPlane")->currentText(), "YZ");
    // Still three planes: the items are given new titles in place, not appended a second time.
    EXPECT_EQ(f.child<QComboBox>("comboGridPlane")->count(), 3);
    EXPECT_EQ(f.child<QComboBox>("comboDefaultView")->itemText(3), "Tiled Model");
    EXPECT_EQ(f.dialog->windowTitle(), "Orbisculp Preferences");
}

TEST(PreferencesDialog, WithoutAViewOrLanguagesTheDialogStillApplies) {
    Fixture f;
    f.scope.shell->view = false;
    f.scope.shell->languages.clear();
    QSettings().setValue("main/language", "fr");
    f.open();
    EXPECT_EQ(f.child<QComboBox>("comboLanguage")->count(), 0);
    // With no 3D view there is no parallax to read, so the slider stays at 0 instead of the 50
    // seen with a view.
    EXPECT_EQ(f.child<QSlider>("sliderStereoBase")->value(), 0);
    EXPECT_FALSE(f.child<QCheckBox>("checkVBO")->isChecked());
    testing::click(f.button(QDialogButtonBox::Ok));
    EXPECT_EQ(Fixture::stored("main/language").toString(), "");
    EXPECT_EQ(f.scope.shell->translationsLoaded, std::vector<QString>{""});
    // The colours and grid settings are saved through the view, so without one that save is
    // skipped and the background key is not created.
    EXPECT_EQ(f.scope.shell->viewSettingsSaved, 0);
    EXPECT_FALSE(QSettings().contains("main/background_color"));
}

// After a restart (the store read afresh from its file, where every value is text) the dialog
// shows what OK stored, and the libraries that read these settings read the same values: the
// dense cloud, matching, model export and project saving commands and the view style.
TEST(PreferencesDialog, AfterARestartTheDialogAndTheReadersFindWhatOkStored) {
    Fixture f;
    f.open();
    testing::click(f.child<QCheckBox>("checkKeepDepth"));
    testing::click(f.child<QCheckBox>("checkAbsolutePaths"));
    testing::click(f.child<QCheckBox>("checkStripCameraExt"));
    testing::click(f.child<QCheckBox>("checkNetworkEnable"));
    testing::click(f.child<QCheckBox>("checkDistributeMatchPhotos"));
    testing::click(f.child<QCheckBox>("checkUpdates"));
    // Level 0 is a useful probe: a reader that took zero for a missing value would show the
    // default of 6.
    QTest::keyClick(f.child<QSlider>("sliderCompression"), Qt::Key_Home);
    QTest::keyClick(f.child<QSlider>("sliderStereoBase"), Qt::Key_Left);  // 49: 0.98
    QTest::keyClick(f.child<QComboBox>("comboGridCellUnit"), Qt::Key_Down);
    testing::click(f.button(QDialogButtonBox::Ok));
    f.close();

    // Forces the pending values into the file, whose bytes are read next.
    QSettings().sync();
    QFile file(QSettings().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    const QString application = QCoreApplication::applicationName();
    // QSettings derives its file from the application name. Under a new name it has to parse the
    // copied file, whereas the old name would return the typed values still held in memory.
    QCoreApplication::setApplicationName(application + "Restarted");
    {
        // The inner block closes the file, and so flushes it, before the dialog reads it.
        QFile restarted(QSettings().fileName());
        ASSERT_TRUE(restarted.open(QIODevice::WriteOnly));
        restarted.write(text);
    }
    f.open();
    EXPECT_TRUE(f.child<QCheckBox>("checkKeepDepth")->isChecked());
    EXPECT_TRUE(f.child<QCheckBox>("checkAbsolutePaths")->isChecked());
    EXPECT_TRUE(f.child<QCheckBox>("checkStripCameraExt")->isChecked());
    EXPECT_TRUE(f.child<QCheckBox>("checkNetworkEnable")->isChecked());
    EXPECT_TRUE(f.child<QCheckBox>("checkDistributeMatchPhotos")->isChecked());
    EXPECT_FALSE(f.child<QCheckBox>("checkUpdates")->isChecked());
    EXPECT_EQ(f.child<QSlider>("sliderCompression")->value(), 0);
    EXPECT_EQ(f.child<QComboBox>("comboGridCellUnit")->currentIndex(), 1);
    // The dialog goes before the application name is put back, so its whole life is spent on the
    // copied store.
    f.close();

    QSettings settings;
    TaskBuildDenseCloud dense;
    loadBuildDenseCloudSettings(settings, dense);
    EXPECT_TRUE(dense.storeDepth);
    TaskMatchPhotos match;
    loadMatchPhotosSettings(settings, match);
    EXPECT_TRUE(match.networkDistribute);
    CommandExportModel exportModel;
    exportModel.loadSettings(settings);
    EXPECT_TRUE(exportModel.exportTask.stripCameraExt);
    ViewStyle style;
    loadViewSettings(settings, style);
    EXPECT_FALSE(style.gridCellInPixels);
    // An exact comparison works because the decimal text "0.98" parses to the same double as the
    // literal.
    EXPECT_EQ(setting::kStereoBase.value(settings), 0.98);
    EXPECT_EQ(setting::kProjectCompression.value(settings), 0);
    EXPECT_TRUE(setting::kProjectAbsolutePaths.value(settings));
    EXPECT_FALSE(setting::kCheckUpdates.value(settings));
    // Empties the copied store, to which this object has been bound since it was built, before the
    // name returns to the one the other tests use.
    settings.clear();
    QCoreApplication::setApplicationName(application);
}

}  // namespace preferences_dialog_test
}  // namespace orb
