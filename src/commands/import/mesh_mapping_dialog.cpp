/*
 * Runs the texture atlas analysis of a chunk's current model as a job, then shows the finished
 * pages in a modal dialog. The dialog's own state is the page index and the checked view; images
 * and figures stay in the borrowed analysis and are looked up again at each switch. A page step
 * changes the index first, then refreshes the image with its figures and the page label, which
 * read it.
 */
#include "commands/import/mesh_mapping_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "commands/framework/abstract_command.h"
#include "commands/import/mesh_mapping.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

namespace {

// Names the context by hand: the dialog class declares no Q_OBJECT, so tr() would look the texts
// up under the Qt base class.
QString trMapping(const char* text) {
    return QCoreApplication::translate("MeshMappingDialog", text);
}

// A page outside the list gives an empty text, so an analysis without pages leaves the labels
// blank. A ratio of 0.15625 becomes 15.6%, and 13.6 becomes 1.36e+03%, as 1360 has more than three
// digits.
QString percent(const std::vector<double>& figures, int page) {
    if (page < 0 || static_cast<std::size_t>(page) >= figures.size()) {
        return QString();
    }
    return QString::number(figures[static_cast<std::size_t>(page)] * 100, 'g', 3) +
           QStringLiteral("%");
}

}  // namespace

MeshMappingWindow::MeshMappingWindow(QWidget* parent) : QWidget(parent) {}

void MeshMappingWindow::setImage(const QImage& newImage) {
    image = newImage;
    update();
}

QSize MeshMappingWindow::sizeHint() const {
    return QSize(200, 100);
}

void MeshMappingWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), QApplication::palette().brush(QPalette::Current, QPalette::Window));
    if (image.isNull()) {
        return;
    }
    const int w = width();
    const int h = height();
    // Taking the smallest keeps the page undistorted and never enlarged: a 2048 pixel page in a
    // 600 x 400 widget is drawn 400 x 400. Only the image's width is asked, so the image must be
    // square.
    const int side = std::min({image.width(), w, h});
    const QRect target((w - 1) / 2 - side / 2, (h - 1) / 2 - side / 2, side, side);
    painter.drawImage(target, image, image.rect());
}

MeshMappingDialog::MeshMappingDialog(UIMeshMapping& analysis, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      mapping(&analysis) {
    resize(655, 458);
    setWindowTitle(trMapping("UV Mapping"));

    auto* viewBox = new QGroupBox(trMapping("View"), this);
    auto* viewLayout = new QVBoxLayout(viewBox);
    colorButton = new QRadioButton(trMapping("Color"), viewBox);
    scalingButton = new QRadioButton(trMapping("Scaling"), viewBox);
    overlapButton = new QRadioButton(trMapping("Overlap"), viewBox);
    viewLayout->addWidget(colorButton);
    viewLayout->addWidget(scalingButton);
    viewLayout->addWidget(overlapButton);
    colorButton->setChecked(true);

    auto* statsBox = new QGroupBox(trMapping("Statistics"), this);
    statsBox->setMinimumWidth(200);
    auto* grid = new QGridLayout(statsBox);
    const char* captions[] = {"Fill ratio:", "Overlap ratio:", "Min scaling:", "Max scaling:"};
    // Addresses of the label members, which the loop fills in. The order must match captions, or a
    // figure would stand beside the wrong caption.
    QLabel** values[] = {&fillLabel, &overlapLabel, &minScalingLabel, &maxScalingLabel};
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(new QLabel(trMapping(captions[row]), statsBox), row, 0);
        *values[row] = new QLabel(statsBox);
        grid->addWidget(*values[row], row, 1);
    }

    auto* pageRow = new QHBoxLayout();
    pageRow->setSpacing(0);
    pageLabel = new QLabel(this);
    prevButton = new QToolButton(this);
    prevButton->setArrowType(Qt::LeftArrow);
    nextButton = new QToolButton(this);
    nextButton->setArrowType(Qt::RightArrow);
    pageRow->addWidget(pageLabel);
    pageRow->addWidget(prevButton);
    pageRow->addWidget(nextButton);

    auto* left = new QVBoxLayout();
    left->addWidget(viewBox);
    left->addWidget(statsBox);
    left->addStretch(1);
    left->addLayout(pageRow);
    window = new MeshMappingWindow(this);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 0);
    layout->addWidget(window, 1);

    // clicked is not emitted by setChecked, so the first view depends on the updateImage call
    // below.
    for (QRadioButton* button : {colorButton, scalingButton, overlapButton}) {
        connect(button, &QRadioButton::clicked, this, [this] { updateImage(); });
    }
    connect(nextButton, &QToolButton::clicked, this, [this] { onNext(); });
    connect(prevButton, &QToolButton::clicked, this, [this] { onPrev(); });
    currentPage = 0;
    updateImage();
    updatePageLabel();
}

void MeshMappingDialog::updateImage() {
    const QVector<QImage>& pages = scalingButton->isChecked()   ? mapping->scalingPages
                                   : overlapButton->isChecked() ? mapping->overlapPages
                                                                : mapping->colorPages;
    // The bounds test covers an empty analysis, where page 0 does not exist and the null image
    // leaves just the background. QImage shares its pixels, so passing a page on does not copy
    // them.
    window->setImage(currentPage >= 0 && currentPage < pages.size() ? pages[currentPage]
                                                                    : QImage());
    fillLabel->setText(percent(mapping->fillRatios, currentPage));
    overlapLabel->setText(percent(mapping->overlapRatios, currentPage));
    minScalingLabel->setText(percent(mapping->minScalings, currentPage));
    maxScalingLabel->setText(percent(mapping->maxScalings, currentPage));
}

void MeshMappingDialog::updatePageLabel() {
    const int n = static_cast<int>(mapping->colorPages.size());
    prevButton->setEnabled(currentPage > 0);
    nextButton->setEnabled(currentPage + 1 < n);
    pageLabel->setText(trMapping("Page %1/%2").arg(n == 0 ? 0 : currentPage + 1).arg(n));
}

// Tests the bound itself, since it can also be called without the button. With 3 pages, index 2
// gives 2 + 1 >= 3 and stays; with none, 0 + 1 >= 0 stays too.
void MeshMappingDialog::onNext() {
    const int n = static_cast<int>(mapping->colorPages.size());
    if (currentPage + 1 >= n) {
        return;
    }
    ++currentPage;
    updateImage();
    updatePageLabel();
}

void MeshMappingDialog::onPrev() {
    if (currentPage <= 0) {
        return;
    }
    --currentPage;
    updateImage();
    updatePageLabel();
}

bool showMeshMappingDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent) {
    return runCommandGuarded([&chunk, parent] {
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        // Holds a raw pointer, so the local shared pointer above must live until the dialog has
        // closed. Without a chunk or frame it is null.
        UIMeshMapping mapping(model.get());
        if (!mapping.hasUV()) {
            return false;
        }
        // Must end before the dialog is built, whose constructor already reads the containers
        // filled here.
        runCommandJob([&mapping](const ProgressCallback& progress) { mapping.analyze(progress); });
        MeshMappingDialog dialog(mapping, parent);
        dialog.exec();
        return true;
    });
}

}  // namespace orb
