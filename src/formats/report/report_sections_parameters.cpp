// The elevation model and processing parameter sections of the processing report.

#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>

#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/report/internal/report_printer.h"
#include "formats/report/internal/report_text.h"
#include "formats/report/processing_report.h"
#include "formats/report/unit_format.h"
#include "foundation/colour_ramp.h"
#include "foundation/exceptions.h"
#include "image/processing/rotate_reduce.h"

namespace orb {

using internal::qtText;
using internal::rasterTr;
using internal::reportTr;

namespace {

// Prints the elevation map with its resolution and point density, and the list of processing
// parameters. The map is coloured from the stored height raster after one pass has found and
// rounded its range, and the same range labels the colour bar. Whatever depends on real distances
// is left out when the chunk transform has no scale. The parameter section prints a tree of
// collected items, then optional colour and raster settings, and reuses the tree writer for the
// software details.
constexpr int kElevationRampLightness = 128;

#if defined(__APPLE__)
constexpr const char* kPlatformName = "Mac OS";
#elif defined(_WIN32)
constexpr const char* kPlatformName = "Windows";
#else
// Serves as the fallback for every target that is neither Apple nor Windows.
constexpr const char* kPlatformName = "Linux";
#endif

}  // namespace

void ProcessingReport::writeElevationModel(const std::shared_ptr<Frame>& frame,
                                           ReportPrinter& printer) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    printer.setFontSize(24);
    printer.setFontWeight(kWeightBold);
    printer.alignment = 1;
    printer.writeParagraph(reportTr("Digital Elevation Model"));
    printer.alignment = 0;
    printer.cursorY += 15;
    drawElevationMap(frame, printer);
    printer.cursorY += 5;
    printer.setFontSize(12);
    printer.setFontWeight(kWeightNormal);
    printer.writeParagraph(figureCaption(reportTr("Reconstructed digital elevation model.")));
    printer.cursorY += 25;
    // Resolution and point density are measured in real units, so without a scale the section ends
    // after the figure.
    if (!chunk->frameBase()->transform().hasScale) {
        return;
    }
    const ReportRect b = printer.placeBlock(500, 100);
    printer.setFontSize(12);
    printer.setFontWeight(kWeightNormal);
    // Zero stands for a value that is not known, here and for the density below.
    const QString resolution = images.demResolution == 0
                                   ? reportTr("unknown")
                                   : QString::fromStdString(formatResolution(
                                         'g', 3, kAutomaticPower, images.demResolution));
    printer.drawText({b.x, b.y + 10}, reportTr("Resolution:"));
    printer.drawText({b.x + 125, b.y + 10}, resolution);
    const QString density = images.pointDensity == 0
                                ? reportTr("unknown")
                                : QString::fromStdString(formatPointDensity('g', 3, kAutomaticPower,
                                                                            images.pointDensity));
    printer.drawText({b.x, b.y + 30}, reportTr("Point density:"));
    printer.drawText({b.x + 125, b.y + 30}, density);
}

// Throws on an empty raster before any space is taken on the page. Heights are read twice, because
// a colour depends on the range of the whole raster.
void ProcessingReport::drawElevationMap(const std::shared_ptr<Frame>& frame,
                                        ReportPrinter& printer) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const typed_image<float>& heights = images.elevation;
    if (heights.empty() || heights.width == 0 || heights.height == 0) {
        throw null_image();
    }
    // The range starts inverted. If no valid height is found, lo stays above hi, and both the
    // rounding and the labels below are skipped.
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    for (std::size_t y = 0; y < heights.height; ++y) {
        for (std::size_t x = 0; x < heights.width; ++x) {
            const float v = heights.at(x, y, 0);
            if (v != kNoElevation && std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    if (lo < hi) {
        // The step is the power of ten at or below a tenth of the range, and the limits move
        // outwards to multiples of it. Heights from 103.2 to 240.2 have a range of 137, so the
        // step is 10 and the limits become 100 and 250. The condition above keeps zero away from
        // the logarithm.
        const double step = std::pow(10.0, std::floor(std::log10((double(hi) - lo) * 0.1)));
        lo = float(std::floor(lo / step) * step);
        hi = float(std::ceil(hi / step) * step);
    }
    typed_image<unsigned char> colours(heights.width, heights.height, 3);
    for (std::size_t y = 0; y < heights.height; ++y) {
        for (std::size_t x = 0; x < heights.width; ++x) {
            const float v = heights.at(x, y, 0);
            // Cells without elevation stay white. The lowest byte of the packed colour goes to
            // channel 0, so a value of 0x0000ff fills that channel alone.
            std::uint32_t c = 0xffffff;
            if (v != kNoElevation) {
                // Equal heights give 0 / 0, which the ramp draws in its top colour.
                c = colorRamp(kElevationRampLightness, double((v - lo) / (hi - lo)));
            }
            colours.at(x, y, 0) = std::uint8_t(c & 255);
            colours.at(x, y, 1) = std::uint8_t((c >> 8) & 255);
            colours.at(x, y, 2) = std::uint8_t((c >> 16) & 255);
        }
    }
    // The map takes 400 x 400 points of this block. The extra 50 on the right hold the colour bar
    // and its labels, and the extra 20 below hold the map scale.
    const ReportRect b = printer.placeBlock(450, 420);
    (void)printer.drawImage({b.x, b.y, 400, 400}, colours);
    if (!chunk->frameBase()->transform().hasScale) {
        return;
    }
    drawMapScale(printer, {b.x + 390, b.y + 405}, std::fabs(images.right - images.left) / 400);
    (void)printer.drawImage({b.x + 420, b.y + 180, 5, 200}, makeColorRampImage(1, 100));
    printer.setFontSize(9);
    printer.setFontWeight(kWeightBold);
    // A flat map has no labels, as both ends would read the same.
    if (hi > lo) {
        // Both labels share one power, taken from the limit with the larger magnitude. For -120
        // and 40 it follows from 120, so the two numbers can be compared directly.
        const int p = metricPower(std::max(std::fabs(hi), std::fabs(lo)));
        printer.drawText({b.x + 430, b.y + 384.5},
                         QString::fromStdString(formatLength('g', 3, p, lo)));
        printer.drawText({b.x + 430, b.y + 184.5},
                         QString::fromStdString(formatLength('g', 3, p, hi)));
    }
}

void ProcessingReport::writeProcessingParameters(const std::shared_ptr<Frame>& frame,
                                                 ReportPrinter& printer,
                                                 const ProgressCallback& progress) {
    printer.setFontSize(24);
    printer.setFontWeight(kWeightBold);
    printer.alignment = 1;
    printer.writeParagraph(reportTr("Processing Parameters"));
    printer.alignment = 0;
    printer.cursorY += 40;

    std::vector<ChunkInfoItem> items;
    collectChunkInfo(frame, items, progress);
    printer.setFontSize(9);
    writeItemTree(items, printer, 0);

    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    // Without a chunk the section ends with the item tree; the settings and the software details
    // below are not written.
    if (!chunk) {
        return;
    }
    const FrameBase& base = *chunk->frameBase();
    if (const auto cir = base.cirCalibration()) {
        bool differs = false;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const double v = cir->coeffs(r, c);
                // Compares exactly with the identity matrix, which changes nothing and is not
                // worth printing. The negated equality makes a NaN coefficient count as a
                // difference, so it shows up in the report.
                differs = differs || !(v == (r == c ? 1.0 : 0.0));
            }
        }
        if (differs) {
            printer.setFontWeight(kWeightBold);
            const ReportRect head = printer.placeBlock(500, 12);
            printer.drawText({head.x, head.y}, rasterTr("CIR Calibration"));
            printer.setFontWeight(kWeightNormal);
            // Holds three rows 10 points apart. The values start 250 points in, the same column as
            // the raster expression below.
            const ReportRect block = printer.placeBlock(500, 36);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    printer.drawText({block.x + 250 + 50 * c, block.y + 10 * r},
                                     QString::number(cir->coeffs(r, c), 'g', 6));
                }
            }
        }
    }
    // The null test must come before the formula is read. An empty formula means there is no
    // expression to show, so the heading is dropped as well.
    if (const auto raster = base.rasterTransform(); raster && !raster->formula.empty()) {
        printer.setFontWeight(kWeightBold);
        const ReportRect head = printer.placeBlock(500, 12);
        printer.drawText({head.x, head.y}, rasterTr("Raster Transform"));
        printer.setFontWeight(kWeightNormal);
        const ReportRect line = printer.placeBlock(500, 12);
        printer.drawText({line.x + 10, line.y}, rasterTr("Expression"));
        printer.drawText({line.x + 250, line.y}, qtText(raster->formula));
    }

    // The parent item has an empty value and acts as a heading for its two children, Version and
    // Platform.
    ChunkInfoItem software{reportTr("Software").toStdString(), "", {}};
    software.children.push_back({reportTr("Version").toStdString(),
                                 QString("%1.%2.%3 build %4")
                                     .arg(ORB_VERSION_MAJOR)
                                     .arg(ORB_VERSION_MINOR)
                                     .arg(ORB_VERSION_PATCH)
                                     .arg(ORB_VERSION_BUILD)
                                     .toStdString(),
                                 {}});
    // The bit count comes from the pointer size of this build, 8 bytes giving 64. A 32-bit build
    // reports 32 even on a 64-bit system.
    software.children.push_back({reportTr("Platform").toStdString(),
                                 std::string(kPlatformName) + " " +
                                     QString("%1 bit").arg(int(sizeof(void*) * 8)).toStdString(),
                                 {}});
    writeItemTree({software}, printer, 0);
}

}  // namespace orb
