/*
 * Edits a chunk's brightness factor as a percentage and can propose one from the current frame's
 * thumbnails. Showing the dialog loads the factor into the spin box; any later change of value
 * enables Apply, and that enabled state is the only record of a pending edit, which accept relies
 * on. An estimate runs under a progress dialog, averages each thumbnail through meanOf and takes
 * the median, and then only fills the spin box. The chunk itself is written in apply alone.
 */
#include "dialogs/import/image_brightness_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <sstream>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "dialogs/import/internal/warning.h"
#include "dialogs/progress/progress_dialog.h"
#include "dialogs/progress/small_widgets.h"
#include "document/components/thumbnails.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "image/core/image_format.h"
#include "image/core/image_reader.h"
#include "image/core/read_pixels.h"
#include "image/formats/image_io.h"

namespace orb {

namespace {

constexpr double kMidGrey = 0.5;
// A float mean of 0.18 becomes 0.18 / 0.36 = 0.5, which is mid grey and gives the factor 1.
constexpr double kFloatKey = 0.36;  // the mean of a float image counted as this much grey

// The mean intensity of one encoded thumbnail; false when it gives none.
bool meanOf(const std::string& bytes, double& mean) {
    std::istringstream in(bytes);
    const std::streampos start = in.tellg();
    const ImageFormat format = detectImageFormat(in);
    // Detection reads from the stream and may hit its end; the state flags are cleared first
    // because seekg fails on a stream in a failed state.
    in.clear();
    in.seekg(start);
    std::unique_ptr<ImageReader> reader = createImageReader(format);
    if (!reader || !reader->open(in, TagMap{}) || !reader->seekImage(0)) {
        return false;
    }
    // The stored type is noted here because the pixels below are converted to float whatever it
    // was.
    const ImageDataType type = reader->info().dataType;
    const typed_image<float> image =
        readPixels<float>(reader.get(), ChannelLayout(ChannelLayout::kGray));
    if (!image.data || image.height == 0) {
        return false;
    }
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t y = 0; y < image.height; ++y) {
        // The stride counts bytes, so the row address is computed on a byte pointer; rows may be
        // longer than their pixels.
        const auto* row = reinterpret_cast<const float*>(
            reinterpret_cast<const unsigned char*>(image.data) + y * image.stride);
        for (std::size_t i = 0; i < image.width * image.channels; ++i) {
            sum += row[i];
            ++count;
        }
    }
    // Reached with no samples when the width or the channel count is zero, which the height check
    // above does not cover; it prevents a division by zero.
    if (count == 0) {
        return false;
    }
    mean = sum / static_cast<double>(count);
    if (type == ImageDataType::F32 || type == ImageDataType::F64) {
        mean /= kFloatKey;
    }
    return true;
}

}  // namespace

ImageBrightnessDialog::ImageBrightnessDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Image Brightness"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Image brightness (%):"), this));
    spinBrightness = new BrightnessSpinBox(this);
    row->addWidget(spinBrightness, 1);
    buttonEstimate = new QPushButton(tr("Estimate"), this);
    buttonEstimate->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(buttonEstimate);
    layout->addLayout(row);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttons->setCenterButtons(true);
    applyButton = buttons->button(QDialogButtonBox::Apply);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ImageBrightnessDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ImageBrightnessDialog::reject);
    connect(applyButton, &QPushButton::clicked, this, &ImageBrightnessDialog::apply);
    connect(buttonEstimate, &QPushButton::clicked, this, &ImageBrightnessDialog::onEstimate);
    // This fires for values set by code as well as typed ones, so an estimate enables Apply too,
    // and showEvent has to disable it again.
    connect(spinBrightness, &BrightnessSpinBox::valueChanged, this,
            &ImageBrightnessDialog::onValueChanged);
}

ImageBrightnessDialog::~ImageBrightnessDialog() = default;

void ImageBrightnessDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without a chunk or a frame base the box shows 100, the unchanged brightness. An unapplied
    // edit from an earlier showing is replaced.
    spinBrightness->setValue(
        chunk && chunk->frameBase() ? chunk->frameBase()->imageBrightness() * 100.0 : 100.0);
    // Must follow setValue, whose change signal would otherwise leave Apply enabled with nothing
    // edited.
    applyButton->setEnabled(false);
}

void ImageBrightnessDialog::onValueChanged() {
    applyButton->setEnabled(true);
}

// The percentage goes back to a factor, 150 to 1.5. Without a chunk nothing is written, but the
// edit still stops counting as pending.
void ImageBrightnessDialog::apply() {
    if (chunk) {
        chunk->setImageBrightness(spinBrightness->value() * 0.01);
    }
    applyButton->setEnabled(false);
}

void ImageBrightnessDialog::accept() {
    // Ok without a pending edit leaves the chunk's factor alone.
    if (applyButton->isEnabled()) {
        apply();
    }
    QDialog::accept();
}

void ImageBrightnessDialog::onEstimate() {
    double result = 1;
    try {
        // The lambda holds a reference to the local `result`, which is read only after the run has
        // returned.
        runWithProgressDialog(
            this, [this, &result](const ProgressCallback& p) { estimateBrightness(&result, p); });
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return;
    }
    // Zero is the sign for no estimate, so it must never reach the spin box as a brightness.
    if (result != 0) {
        spinBrightness->setValue(result * 100.0);
    } else {
        internal::warnRefused(this,
                              QCoreApplication::translate("Errors", "Can't estimate brightness"));
    }
}

// The missing chunk or frame is thrown before `*result` is touched; after that it is 0 until a
// median is found, so each early return means no estimate.
void ImageBrightnessDialog::estimateBrightness(double* result, const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        throw null_frame();
    }
    *result = 0;
    const std::shared_ptr<Thumbnails> thumbnails = frame->thumbnails();
    if (!thumbnails) {
        return;
    }
    progress.setStatus("Analyzing photos...");
    const KeySet keys = thumbnails->keys();
    std::vector<double> means;
    std::size_t i = 0;
    for (const EntityKey key : keys) {
        ++i;
        const std::shared_ptr<Thumbnail> thumbnail = thumbnails->thumbnail(key, 0);
        double mean = 0;
        // A thumbnail that is missing, empty or unreadable is left out of the median but still
        // counts towards the progress.
        if (thumbnail && !thumbnail->data.empty() && meanOf(thumbnail->data, mean)) {
            means.push_back(mean);
        }
        progress.setProgress(100.0 * static_cast<double>(i) / static_cast<double>(keys.size()));
    }
    if (means.empty()) {
        return;
    }
    // nth_element places just the middle value, without a full sort. With an even count this is
    // the upper of the two: four means give index 2.
    const auto middle = means.begin() + static_cast<std::ptrdiff_t>(means.size() / 2);
    std::nth_element(means.begin(), middle, means.end());
    // A median of 0 would divide by zero and keeps the result 0. A median of 0.3 gives 0.5 / 0.3 =
    // 1.667, rounded to 1.7.
    if (*middle != 0) {
        *result = roundToTwoDigits(kMidGrey / *middle);
    }
}

}  // namespace orb
