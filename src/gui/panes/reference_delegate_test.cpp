#include "gui/panes/reference_delegate.h"

#include <QImage>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include "gui/panes/testing/panes_test_support.h"

namespace orb {
namespace reference_delegate_test {

// The delegate with its formatting step reachable.
class OpenDelegate : public TreeReferenceDelegate {
  public:
    using TreeReferenceDelegate::initStyleOption;
};

QStyleOptionViewItem styled(const QModelIndex& index) {
    OpenDelegate delegate;
    QStyleOptionViewItem option;
    option.locale = QLocale::c();
    delegate.initStyleOption(&option, index);
    return option;
}

TEST(TreeReferenceDelegate, FormatsEachColumnGroupWithItsDigits) {
    testing::ensureApplication();
    QStandardItemModel model(1, 13);
    const QVariantList triple{0.005, 0.005, 0.01};
    const QVariantList angles{1.23456, 2.0};
    struct Case {
        int column;
        QVariant value;
        const char* text;  // null: the base's text stays
        bool right;
    };
    const Case cases[] = {
        {1, 12.3456789, "12.345679", true},     // coordinates: 6 digits
        {5, 0.1, "0.100000", true},             // last column of the 6-digit group
        {6, 1.5, "1.500", true},                // first column of the 3-digit group
        {4, triple, "0.005/0.005/0.01", true},  // an accuracy triple, general notation
        {9, angles, "1.23/2", true},            // 3 significant digits from column 6 on
        {11, QVariant(7), nullptr, true},       // an integer count: aligned, not reformatted
        {2, QString("n/a"), nullptr, true},     // text keeps its text
        {0, 12.3456789, nullptr, false},        // labels are never touched
        {3, QVariant(), nullptr, false},        // no value: the base's drawing
    };
    for (const Case& c : cases) {
        const QModelIndex index = model.index(0, c.column);
        model.setData(index, c.value, Qt::DisplayRole);
        QStyleOptionViewItem base;
        base.locale = QLocale::c();
        // The base's own text, to tell reformatting from keeping.
        struct OpenPlain : QStyledItemDelegate {
            using QStyledItemDelegate::initStyleOption;
        } basic;
        basic.initStyleOption(&base, index);
        const QStyleOptionViewItem option = styled(index);
        const QString expected = c.text ? QString::fromLatin1(c.text) : base.text;
        EXPECT_EQ(option.text.toStdString(), expected.toStdString()) << "column " << c.column;
        if (c.right) {
            EXPECT_EQ(option.displayAlignment, Qt::Alignment(Qt::AlignRight)) << c.column;
        } else {
            EXPECT_EQ(option.displayAlignment, base.displayAlignment) << c.column;
        }
    }
}

TEST(TreeReferenceDelegate, GivesALineEditForValidIndexesOnly) {
    testing::ensureApplication();
    QStandardItemModel model(2, 8);
    QWidget parent;
    TreeReferenceDelegate delegate;
    EXPECT_EQ(delegate.createEditor(&parent, QStyleOptionViewItem(), QModelIndex()), nullptr);
    for (int column : {0, 4, 7}) {
        QWidget* editor =
            delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(1, column));
        ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr) << column;
        EXPECT_EQ(editor->parent(), &parent);
    }
}

// Dark pixels (text) in the columns [x0, x1) of the row band of the image.
int darkPixels(const QImage& image, const QRect& band, int x0, int x1) {
    int n = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, image.width()); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                ++n;
            }
        }
    }
    return n;
}

TEST(TreeReferenceDelegate, DrawsValuesAtTheRightOfTheirCells) {
    testing::ensureApplication();
    QStandardItemModel model(1, 2);
    model.setData(model.index(0, 0), QString("c"));
    model.setData(model.index(0, 1), 1.5);
    QTreeView view;
    view.setModel(&model);
    view.setItemDelegate(new TreeReferenceDelegate(&view));
    view.setColumnWidth(0, 60);
    view.setColumnWidth(1, 240);
    view.resize(400, 120);
    view.show();
    testing::drainEvents();
    const QImage image = view.viewport()->grab().toImage();
    const QRect cell = view.visualRect(model.index(0, 1));
    ASSERT_TRUE(cell.isValid());
    const QRect band(cell.left(), cell.top() + 1, cell.width(), cell.height() - 2);
    // "1.500000" fills about 60 pixels: all of it in the cell's right half.
    EXPECT_GT(darkPixels(image, band, cell.center().x(), cell.right()), 20);
    EXPECT_EQ(darkPixels(image, band, cell.left(), cell.center().x()), 0);
}

}  // namespace reference_delegate_test
}  // namespace orb
