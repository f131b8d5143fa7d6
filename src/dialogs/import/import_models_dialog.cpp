/*
 * Proposes which file belongs to which frame, lets the user reorder the proposal and turns it into
 * a map on OK. `entries` is the one state behind it all: setFiles fills it, move swaps its
 * elements, fillTree draws it and accept copies its filled slots to `assignments`. The tree is
 * only a view that is rebuilt after each move, with the slot index stored in each row. As the tree
 * is first filled when the dialog is shown, setFiles has to be called before that.
 */
#include "dialogs/import/import_models_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/utf8.h"

namespace orb {

namespace {

// Backslashes are turned first, so a Windows path is cut correctly on any platform:
// "C:\data\m_2.obj" gives "m_2.obj". A path that ends in a separator gives an empty name.
std::string shownName(const std::string& path) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The frame number a name asks for (1-based), 0 for none.
std::size_t numberOf(const std::string& name) {
    // Without a dot, find returns npos and the whole name is the stem. "part7.final.obj" has the
    // stem "part7" and asks for frame 7.
    const std::string stem = name.substr(0, name.find('.'));
    std::size_t begin = stem.size();
    while (begin > 0 && stem[begin - 1] >= '0' && stem[begin - 1] <= '9') {
        --begin;
    }
    // With no trailing digits the loop below does not run, so "left" gives 0 just as "m0" does.
    std::size_t n = 0;
    for (std::size_t i = begin; i < stem.size(); ++i) {
        // Saturate: a long digit run names no frame rather than wrapping onto one.
        if (n > (SIZE_MAX - 9) / 10) {
            return 0;
        }
        n = n * 10 + static_cast<std::size_t>(stem[i] - '0');
    }
    return n;
}

}  // namespace

ImportModelsDialog::ImportModelsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Import Models"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    treeFrames = new QTreeWidget(this);
    treeFrames->setColumnCount(2);
    treeFrames->setHeaderLabels({tr("Frame"), tr("File")});
    treeFrames->setRootIsDecorated(false);
    treeFrames->setSelectionMode(QAbstractItemView::ExtendedSelection);
    row->addWidget(treeFrames);
    auto* column = new QVBoxLayout;
    buttonMoveUp = new QToolButton(this);
    buttonMoveUp->setText(QStringLiteral("..."));
    buttonMoveUp->setIcon(QIcon(QStringLiteral(":/images/icon16_arrow_up.png")));
    buttonMoveDown = new QToolButton(this);
    buttonMoveDown->setText(QStringLiteral("..."));
    buttonMoveDown->setIcon(QIcon(QStringLiteral(":/images/icon16_arrow_down.png")));
    column->addSpacing(20);
    column->addWidget(buttonMoveUp);
    column->addWidget(buttonMoveDown);
    column->addStretch(1);
    row->addLayout(column);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ImportModelsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ImportModelsDialog::reject);
    layout->addWidget(buttons);
    connect(buttonMoveUp, &QToolButton::clicked, this, &ImportModelsDialog::onMoveUp);
    connect(buttonMoveDown, &QToolButton::clicked, this, &ImportModelsDialog::onMoveDown);
    connect(treeFrames, &QTreeWidget::itemSelectionChanged, this,
            &ImportModelsDialog::updateControls);
}

ImportModelsDialog::~ImportModelsDialog() = default;

void ImportModelsDialog::setFiles(const std::vector<std::string>& files, std::size_t frameCount) {
    std::vector<Entry> sorted;
    sorted.reserve(files.size());
    for (const std::string& path : files) {
        sorted.push_back(Entry{path, shownName(path)});
    }
    // The sort decides who wins a contested frame and the order of the filling pass. It is stable,
    // so names that compare equal, such as the same file name from two folders, keep the order in
    // which they were given.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        return naturalCompare(a.name.c_str(), b.name.c_str()) < 0;
    });
    entries.assign(frameCount, Entry{});
    std::vector<bool> used(sorted.size(), false);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const std::size_t n = numberOf(sorted[i].name);
        // The range test guards the index n - 1. A taken frame stays with its first file: of "a_1"
        // and "b_1" the first gets frame 1, and the second waits for the filling pass.
        if (n >= 1 && n <= frameCount && entries[n - 1].path.empty()) {
            entries[n - 1] = sorted[i];
            used[i] = true;
        }
    }
    // `slot` only moves forward, since the frames behind it are filled. With "m0", "m2", "m5" and
    // 3 frames, "m2" already holds index 1, so "m0" goes to 0 and "m5" to 2.
    std::size_t slot = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (used[i]) {
            continue;
        }
        while (slot < frameCount && !entries[slot].path.empty()) {
            ++slot;
        }
        if (slot == frameCount) {
            break;  // no free frame left: the rest are dropped
        }
        entries[slot] = sorted[i];
    }
}

// Rebuilding drops the selection, so a caller that wants to keep it must select the rows again
// afterwards.
void ImportModelsDialog::fillTree() {
    treeFrames->clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* item = new QTreeWidgetItem(treeFrames);
        item->setText(0, QString::number(i + 1));
        item->setText(1, QString::fromStdString(entries[i].name));
        // move reads this index back to learn which entries are selected.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    }
    treeFrames->resizeColumnToContents(0);
    updateControls();
}

void ImportModelsDialog::updateControls() {
    const bool any = !treeFrames->selectedItems().isEmpty();
    buttonMoveUp->setEnabled(any);
    buttonMoveDown->setEnabled(any);
}

void ImportModelsDialog::onMoveUp() {
    move(-1);
}
void ImportModelsDialog::onMoveDown() {
    move(+1);
}

void ImportModelsDialog::move(int step) {
    std::vector<std::size_t> selected;
    for (const QTreeWidgetItem* item : treeFrames->selectedItems()) {
        selected.push_back(static_cast<std::size_t>(item->data(0, Qt::UserRole).toULongLong()));
    }
    if (selected.empty()) {
        return;
    }
    // The order of selectedItems is not to be relied on, while the limits below need the lowest
    // and highest index and the swaps need a fixed direction.
    std::sort(selected.begin(), selected.end());
    if ((step < 0 && selected.front() == 0) ||
        (step > 0 && selected.back() + 1 >= entries.size())) {
        return;
    }
    if (step < 0) {
        // The lowest index goes first. With A, B, C and slots 1 and 2 selected, the swaps give B,
        // A, C and then B, C, A. In the reverse order B would be carried to the end. Moving down
        // mirrors this.
        for (const std::size_t i : selected) {
            std::swap(entries[i], entries[i - 1]);
        }
    } else {
        for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
            std::swap(entries[*it], entries[*it + 1]);
        }
    }
    fillTree();
    // Selects the moved entries at their new places, so repeated clicks keep moving the same
    // files.
    for (const std::size_t i : selected) {
        const std::size_t target = step < 0 ? i - 1 : i + 1;
        treeFrames->topLevelItem(static_cast<int>(target))->setSelected(true);
    }
}

void ImportModelsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fillTree();
}

void ImportModelsDialog::accept() {
    // Cleared first, so that frames from an earlier OK do not survive in the map.
    assignments.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].path.empty()) {
            assignments[i] = entries[i].path;
        }
    }
    QDialog::accept();
}

}  // namespace orb
