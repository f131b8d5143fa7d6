/*
 * Shows a list of layouts and hands back the row that was picked. The caller fills `items` and
 * `selected` first; showing the dialog turns each item into a row and makes `selected` current,
 * and OK writes the current row back into `selected`. The two public dialogs differ only in the
 * context and title they pass to the base. The installed chooser runs this cycle for each request,
 * with describePhotoLayout composing the second line of every row.
 */
#include "dialogs/reference/add_photos_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace orb {

namespace {

constexpr int kLayoutRowHeight = 52;

// Every row as high as the holder widget it shows.
class LayoutRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The list asks the delegate for its row height and ignores the size of a widget placed by
    // setItemWidget. Without this hint the entries, which have no text of their own, would be too
    // low for icon and texts.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {100, kLayoutRowHeight};
    }
};

}  // namespace

LayoutChooserDialog::LayoutChooserDialog(QWidget* parent, const char* context, const char* title)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty()) {
        setObjectName(QString::fromLatin1(context));
    }
    setWindowTitle(QCoreApplication::translate(context, title));
    resize(352, 317);
    auto* layout = new QVBoxLayout(this);
    auto* label =
        new QLabel(QCoreApplication::translate(context, "Please select data layout:"), this);
    label->setObjectName("label");
    layout->addWidget(label);
    listItems_ = new QListWidget(this);
    listItems_->setObjectName("listItems");
    // The list does not take ownership of a delegate, so the dialog is made its parent and deletes
    // it.
    listItems_->setItemDelegate(new LayoutRowDelegate(this));
    layout->addWidget(listItems_);
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &LayoutChooserDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &LayoutChooserDialog::reject);
}

// Rows are built here and not in the constructor because `items` is filled between construction
// and showing.
void LayoutChooserDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    for (const Item& item : items) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(10, 10, 10, 10);
        auto* icon = new QLabel(holder);
        icon->setPixmap(item.icon);
        row->addWidget(icon, 0);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(item.text, holder);
        QFont bold = title->font();
        bold.setWeight(QFont::Bold);
        title->setFont(bold);
        texts->addWidget(title);
        texts->addWidget(new QLabel(item.description, holder));
        // Stretch 1 against the icon's 0 gives all spare width to the texts.
        row->addLayout(texts, 1);
        holder->updateGeometry();
        holder->resize(100, 64);
        // Constructing the entry with the list as parent appends it, which has to happen before
        // setItemWidget; that call then hands the parentless holder over to the list.
        auto* entry = new QListWidgetItem(listItems_);
        listItems_->setItemWidget(entry, holder);
    }
    // Has to follow the loop, since a row can only become current once it exists. With no items
    // the current row stays -1.
    listItems_->setCurrentRow(selected);
}

// Cancel does not come through here and leaves `selected` as it was, so a caller has to look at
// the dialog's result before using it.
void LayoutChooserDialog::accept() {
    selected = listItems_->currentRow();
    QDialog::accept();
}

AddPhotosDialog::AddPhotosDialog(QWidget* parent)
    : LayoutChooserDialog(parent, "AddPhotosDialog", "Add Photos") {}

AddFramesDialog::AddFramesDialog(QWidget* parent)
    : LayoutChooserDialog(parent, "AddFramesDialog", "Add Frames") {}

// Groups of 10, 11 and 12 cameras give "add 3 chunks, 10 - 12 cameras". A single group of 12 that
// goes into the current chunk gives "add 12 cameras".
QString describePhotoLayout(const std::vector<int>& groupCameras, bool multiframe,
                            bool intoCurrentChunk) {
    auto tr = [](const char* text, int n) {
        return QCoreApplication::translate("AddPhotosDialog", text, nullptr, n);
    };
    if (groupCameras.empty()) {
        return QString();
    }
    if (intoCurrentChunk && groupCameras.size() == 1) {
        const int n = groupCameras.front();
        return multiframe ? tr("add %n multiframe cameras", n) : tr("add %n cameras", n);
    }
    const int groups = static_cast<int>(groupCameras.size());
    QString text =
        multiframe ? tr("add %n multiframe chunks", groups) : tr("add %n chunks", groups);
    text += ", ";
    // The iterators can be dereferenced because an empty list has already returned above.
    const auto [least, most] = std::minmax_element(groupCameras.begin(), groupCameras.end());
    // Equal counts collapse to one number: 8 and 8 end in "8 cameras", not "8 - 8 cameras".
    if (*least != *most) {
        text += QString::number(*least) + " - ";
    }
    return text + tr("%n cameras", *most);
}

PhotoLayoutChooser installAddPhotosChooser() {
    return installPhotoLayoutChooser(
        [](const std::vector<PhotoLayoutChoice>& choices) -> std::optional<std::size_t> {
            // The parent is looked up at each request, so the dialog is modal over whichever
            // window is active then.
            AddPhotosDialog dialog(QApplication::activeWindow());
            for (const PhotoLayoutChoice& choice : choices) {
                dialog.items.push_back({choice.text,
                                        describePhotoLayout(choice.chunkCameras, choice.multiframe,
                                                            choice.intoTargetChunk),
                                        QPixmap(QString::fromStdString(choice.icon))});
            }
            dialog.selected = 0;
            // The test for a negative row must precede the cast, which would turn -1 into a huge
            // index. Rows are pushed in the order of `choices`, so a row number is also the index
            // of its choice.
            if (dialog.exec() != QDialog::Accepted || dialog.selected < 0) {
                return std::nullopt;
            }
            return static_cast<std::size_t>(dialog.selected);
        });
}

}  // namespace orb
