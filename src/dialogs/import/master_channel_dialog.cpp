/*
 * Gathers the band names a chunk offers for each channel index and lets the user pick one as the
 * chunk's master channel. The analysis fills bandNames, showEvent turns that into the list, and
 * apply writes the chosen entry's data to the chunk, so the analysis has to finish before the
 * dialog is shown. Sensors are asked first, and photo headers are read when a sensor names no
 * bands. The enabled state of the Apply button doubles as the record of a choice not yet written.
 */
#include "dialogs/import/master_channel_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "commands/framework/abstract_command.h"
#include "dialogs/progress/progress_dialog.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "image/core/image_reader.h"

namespace orb {

namespace {

// Each pass shifts the result left and appends bit i of v, so the lowest bit ends up highest: 1
// becomes 0x80000000, 2 becomes 0x40000000 and 3 becomes 0xC0000000.
std::uint32_t reverseBits(std::uint32_t v) {
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i) {
        r = (r << 1) | ((v >> i) & 1u);
    }
    return r;
}

// Unites the names by index: "Blue" from one list and "red" from another at index 0 give {"Blue",
// "red"}. The result grows to the longest list seen and does not shrink. An empty name still holds
// its position, so a channel can exist with no name at all.
void mergeNames(std::vector<std::set<std::string>>& result, const std::vector<std::string>& list) {
    if (result.size() < list.size()) {
        result.resize(list.size());
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (!list[k].empty()) {
            result[k].insert(list[k]);
        }
    }
}

// Joins the planes into one running index: three names on plane 0 take indices 0 to 2, and the
// first name on plane 1 takes 3.
std::vector<std::string> sensorBands(const Sensor& sensor) {
    std::vector<std::string> list;
    for (int plane = 0; plane < sensor.planeCount(); ++plane) {
        const std::vector<std::string> names = sensor.bandNames(plane);
        list.insert(list.end(), names.begin(), names.end());
    }
    return list;
}

// Builds the same running index from the headers of the camera's photos. It stops at the first
// plane with no photo or no channels, keeping what came before, since the bands of a later plane
// would otherwise land on too low an index.
std::vector<std::string> photoBands(const Camera& camera) {
    std::vector<std::string> list;
    const int planes = camera.base() ? camera.base()->planeCount() : 0;
    for (int plane = 0; plane < planes; ++plane) {
        const std::shared_ptr<Photo> photo = camera.photo(plane);
        if (!photo) {
            break;
        }
        const ImageInfo info = photo->readHeader();
        if (info.channels == 0) {
            break;
        }
        for (int c = 0; c < info.channels; ++c) {
            // A channel outside red, green and blue gets an empty name so that it still counts as
            // a position. Four channels with R, G and B at 0, 1 and 2 give Red, Green, Blue and an
            // empty name.
            list.push_back(c == info.R ? "Red" : c == info.G ? "Green" : c == info.B ? "Blue" : "");
        }
    }
    return list;
}

}  // namespace

// For n = 5 the reversed keys put 4 (0x20000000) before 2 (0x40000000), 1 and 3, giving 0, 4, 2,
// 1, 3. The first few entries are thus spread over the range, which matters to a caller that stops
// early. The keys are distinct as long as positions fit in 32 bits.
std::vector<std::size_t> bitReversedOrder(std::size_t n) {
    std::vector<std::size_t> order(n);
    for (std::size_t p = 0; p < n; ++p) {
        order[p] = p;
    }
    std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
        return reverseBits(static_cast<std::uint32_t>(a)) <
               reverseBits(static_cast<std::uint32_t>(b));
    });
    return order;
}

MasterChannelDialog::MasterChannelDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Set Master Channel"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Master channel:"), this));
    comboMasterChannel = new QComboBox(this);
    row->addWidget(comboMasterChannel, 1);
    layout->addLayout(row);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttons->setCenterButtons(true);
    applyButton = buttons->button(QDialogButtonBox::Apply);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &MasterChannelDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &MasterChannelDialog::reject);
    // Apply needs its own connection because the button box emits neither accepted nor rejected
    // for it.
    connect(applyButton, &QPushButton::clicked, this, &MasterChannelDialog::apply);
    connect(comboMasterChannel, &QComboBox::currentIndexChanged, this,
            &MasterChannelDialog::onIndexChanged);
}

MasterChannelDialog::~MasterChannelDialog() = default;

bool MasterChannelDialog::runSetMasterChannel() {
    try {
        runWithProgressDialog(this, [this](const ProgressCallback& p) { analyzeBands(p); });
        return true;
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return false;
    }
}

void MasterChannelDialog::analyzeBands(const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    progress.setStatus("Analyzing photos...");
    std::vector<std::set<std::string>> result;
    bool someUnnamed = false;
    for (const std::shared_ptr<Sensor>& sensor : chunk->sensors()) {
        const std::vector<std::string> list =
            sensor ? sensorBands(*sensor) : std::vector<std::string>{};
        if (list.empty()) {
            someUnnamed = true;
            continue;
        }
        mergeNames(result, list);
    }
    if (someUnnamed) {
        // Collects the cameras with no sensor, no planes or no names on plane 0. Cameras whose
        // sensor names its first plane are left out, as reading their files would cost time for
        // names already merged.
        KeySet keys;
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
            const std::shared_ptr<Sensor> sensor = camera->sensor();
            if (!sensor || sensor->planeCount() == 0 || sensor->bandNames(0).empty()) {
                keys.insert(camera->key);
            }
        }
        std::vector<std::shared_ptr<Camera>> cameras;
        // A camera is listed once per frame, because each frame has its own instance with its own
        // photos.
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(keys)) {
                cameras.push_back(camera);
            }
        }
        const std::vector<std::size_t> order = bitReversedOrder(cameras.size());
        int counted = 0;
        for (std::size_t j = 0; j < order.size(); ++j) {
            progress.setProgress(100.0 * static_cast<double>(j) /
                                 static_cast<double>(cameras.size()));
            // Leaves by exception on a cancel, before bandNames is assigned, so an earlier result
            // stays as it was.
            progress.checkAborted();
            const std::shared_ptr<Camera>& camera = cameras[order[j]];
            if (!camera) {
                continue;
            }
            mergeNames(result, photoBands(*camera));
            // Cameras that yielded no bands count too, which bounds the number examined even when
            // many files are missing. Null entries were skipped above and do not count.
            if (++counted > kMaxSampledCameras) {
                break;
            }
        }
    }
    bandNames = std::move(result);
}

void MasterChannelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Clearing and refilling the list changes its current index, which would otherwise run
    // onIndexChanged as if the user had chosen something.
    const QSignalBlocker blocker(comboMasterChannel);
    comboMasterChannel->clear();
    comboMasterChannel->addItem(tr("Default"), -1);
    for (std::size_t i = 0; i < bandNames.size(); ++i) {
        QString text = tr("Channel") + QStringLiteral(" ") + QString::number(i + 1);
        if (!bandNames[i].empty()) {
            QStringList names;
            for (const std::string& name : bandNames[i]) {
                names << QString::fromStdString(name);
            }
            text += QStringLiteral(" - ") + names.join(QStringLiteral(", "));
        }
        // The text counts from 1 but the data holds the 0-based index that apply passes on:
        // bandNames[0] shows as "Channel 1" and stores 0.
        comboMasterChannel->addItem(text, static_cast<int>(i));
    }
    const int current = chunk && chunk->frameBase() ? chunk->frameBase()->masterChannel() : -1;
    // findData returns -1 for a stored channel that has no entry, which leaves the list without a
    // current item.
    comboMasterChannel->setCurrentIndex(comboMasterChannel->findData(current));
    applyButton->setEnabled(false);
}

void MasterChannelDialog::onIndexChanged() {
    applyButton->setEnabled(true);
}

void MasterChannelDialog::apply() {
    // With no current item the data would be an invalid QVariant, whose toInt() is 0, and the
    // chunk would be switched to its first channel.
    if (chunk && comboMasterChannel->currentIndex() >= 0) {
        chunk->setMasterChannel(comboMasterChannel->currentData().toInt());
    }
    applyButton->setEnabled(false);
}

void MasterChannelDialog::accept() {
    // Without a pending choice the chunk is not touched, so a stored channel missing from the list
    // survives OK.
    if (applyButton->isEnabled()) {
        apply();
    }
    QDialog::accept();
}

}  // namespace orb
