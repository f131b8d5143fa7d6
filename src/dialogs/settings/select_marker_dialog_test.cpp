/*
 * Drives a shown SelectMarkerDialog through its child widgets and checks the row order, the state
 * of OK and the marker handed back. Markers builds a frame with one marker per label; its list is
 * both the dialog's input and the reference for the result. The number each row keeps under
 * Qt::UserRole links the sorted row back to that list.
 */
#include "dialogs/settings/select_marker_dialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"

// The marker choice as a person makes it: a click on a listed label, OK or Cancel.

namespace orb {
namespace select_marker_dialog_test {

struct Markers {
    explicit Markers(const std::vector<const char*>& labels) {
        chunk = Chunk::create();
        // Adds a frame only when the chunk has none, as the markers go into its current frame.
        if (chunk->frameCount() == 0) {
            chunk->addFrame();
        }
        for (const char* label : labels) {
            auto m = chunk->currentFrame()->addMarker();
            m->base()->setLabel(label);
            list.push_back(m);
        }
    }
    std::shared_ptr<Chunk> chunk;
    std::vector<std::shared_ptr<Marker>> list;
};

QPushButton* okOf(SelectMarkerDialog& d) {
    return d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

// The click goes to the viewport because visualItemRect() answers in viewport coordinates.
void clickRow(QListWidget* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

TEST(SelectMarkerDialog, LabelsInNaturalOrderAndTheChosenMarkerReturned) {
    testing::ShellScope shell;
    // Two markers share the label M2, so the text alone cannot tell which one was chosen.
    Markers m({"M10", "M2", "M1", "M2"});
    for (int pick = 0; pick < 4; ++pick) {
        SCOPED_TRACE(pick);
        SelectMarkerDialog d;
        d.markers = m.list;
        d.show();
        auto* list = d.findChild<QListWidget*>("listMarkers");
        ASSERT_EQ(list->count(), 4);
        EXPECT_EQ(list->item(0)->text(), "M1");
        EXPECT_EQ(list->item(1)->text(), "M2");
        EXPECT_EQ(list->item(2)->text(), "M2");
        EXPECT_EQ(list->item(3)->text(), "M10");
        EXPECT_FALSE(okOf(d)->isEnabled());
        clickRow(list, pick);
        EXPECT_TRUE(okOf(d)->isEnabled());
        // The index into the unsorted input: row 0 shows M1, which is entry 2 of the list.
        const int index = list->item(pick)->data(Qt::UserRole).toInt();
        QTest::mouseClick(okOf(d), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.marker, m.list[std::size_t(index)]);
        EXPECT_EQ(QString::fromStdString(d.marker->base()->label()), list->item(pick)->text());
    }
}

TEST(SelectMarkerDialog, CancelReturnsNoMarker) {
    testing::ShellScope shell;
    Markers m({"A"});
    SelectMarkerDialog d;
    d.markers = m.list;
    d.show();
    // Selecting a row first shows that a selection without OK leaves marker null.
    clickRow(d.findChild<QListWidget*>("listMarkers"), 0);
    testing::press(d, QDialogButtonBox::Cancel);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.marker, nullptr);
}

}  // namespace select_marker_dialog_test
}  // namespace orb
