#include "formats/report/coded_target_sheets.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "document/model/coded_target_codes.h"
#include "formats/report/pdf_canvas.h"

namespace orb {

namespace {

// Bits, inner and outer ring radius (in central radii) of a sheet's target type.
struct RingGeometry {
    int bits;
    float inner;
    float outer;
};

// The ring of types outside 1 to 7.
constexpr int kFallbackBits = 12;
constexpr float kFallbackInner = 2, kFallbackOuter = 3;
constexpr float kSheetMargin = 45;
constexpr float kLabelSize = 9;
constexpr float kLabelLeft = 20, kLabelBelow = 10;
// The white dot at the centre, in central radii.
constexpr float kCentreDot = 1.0f / 12;
constexpr float kPointsPerInch = 72, kMillimetresPerInch = 25.4f;

RingGeometry ringGeometry(int targetType) {
    const int bits = codedTargetBits(targetType);
    if (bits == 0) {
        return {kFallbackBits, kFallbackInner, kFallbackOuter};
    }
    return {bits, static_cast<float>(bits == 8 ? kCodedRingInner8 : kCodedRingInner),
            static_cast<float>(kCodedRingOuter)};
}

// Target centres on a page of width w and height h, in drawing order.
std::vector<std::pair<float, float>> targetPositions(int count, float w, float h) {
    switch (count) {
        case 1:
            return {{w / 2, h / 2}};
        case 2:
            return {{w / 2, 3 * h / 4}, {w / 2, h / 4}};
        case 3:
            return {{w / 2, 5 * h / 6}, {w / 2, h / 2}, {w / 2, h / 6}};
        case 4:
            return {{w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}, {w / 4, h / 4}, {3 * w / 4, h / 4}};
        case 5:
            return {{w / 4, 5 * h / 6},
                    {3 * w / 4, 5 * h / 6},
                    {w / 2, h / 2},
                    {w / 4, h / 6},
                    {3 * w / 4, h / 6}};
        default:
            return {{w / 4, 5 * h / 6}, {3 * w / 4, 5 * h / 6}, {w / 4, h / 2},
                    {3 * w / 4, h / 2}, {w / 4, h / 6},         {3 * w / 4, h / 6}};
    }
}

}  // namespace

void MarkerSheetParams::check() const {
    if (!std::isfinite(targetRadius) || targetRadius <= 0) {
        throw std::invalid_argument("The target radius must be a positive number of millimetres");
    }
    if (path.empty()) {
        throw std::invalid_argument("No output path for the marker sheets");
    }
}

std::vector<int> codedTargetCodes(const MarkerSheetParams& params) {
    return codedTargetCodes(ringGeometry(params.targetType).bits, false, false);
}

bool drawCodedTarget(const MarkerSheetParams& params, PdfCanvas& canvas, int code, int label,
                     float cx, float cy, float r) {
    PdfArea area = canvas.pageArea();
    area.setFont(canvas.font("Helvetica-Bold"), kLabelSize);
    area.setStrokeColor({-1, -1, -1});  // no outline anywhere
    const RingGeometry ring = ringGeometry(params.targetType);
    const int n = ring.bits;
    const float outer = ring.outer * r;
    const auto bit = [code](int i) { return ((static_cast<uint32_t>(code) >> i) & 1u) != 0; };
    // Sector angles as libharu's arcs take them: degrees clockwise from up, so 90 - k x 360 / n
    // is the boundary k x 360 / n counter-clockwise from the rightward direction: bit k runs
    // counter-clockwise on the page, as a photo of the sheet shows it to the detector.
    const auto angle = [n](int k) {
        return 90 - static_cast<float>(k) * 360 / static_cast<float>(n);
    };
    area.setFillColor({0, 0, 0});
    for (int i = 0; i < n;) {
        if (!bit(i)) {
            ++i;
            continue;
        }
        int e = i;
        while (e < n && bit(e)) {
            ++e;
        }
        if (i == 0 && e == n) {
            area.drawCircle(cx, cy, outer);
        } else {
            area.drawPie(cx, cy, outer, angle(e), angle(i));
        }
        i = e;
    }
    area.setFillColor({1, 1, 1});
    area.drawCircle(cx, cy, ring.inner * r);
    area.setFillColor({0, 0, 0});
    area.drawCircle(cx, cy, r);
    area.setFillColor({1, 1, 1});
    area.drawCircle(cx, cy, r * kCentreDot);
    area.setTextColor({0, 0, 0});
    area.drawText(std::to_string(label), cx - outer - kLabelLeft, cy - outer - kLabelBelow);
    return true;
}

void printMarkerSheets(const MarkerSheetParams& params, const ProgressCallback& progress) {
    params.check();
    progress.setStatus("Printing markers...");
    PdfCanvas canvas;
    canvas.setLandscape(0);
    canvas.setMargins(kSheetMargin, kSheetMargin, kSheetMargin, kSheetMargin);
    const std::vector<int> codes = codedTargetCodes(params);
    const float w = canvas.currentPageWidth(), h = canvas.currentPageHeight();
    const std::vector<std::pair<float, float>> positions =
        targetPositions(params.targetCount, w, h);
    const float r = kPointsPerInch * params.targetRadius / kMillimetresPerInch;
    for (size_t i = 0; i < codes.size(); ++i) {
        progress.checkAborted();
        const size_t slot = i % positions.size();
        if (slot == 0 && i > 0) {
            // The skip moves the cursor off the fresh-page position, so the break happens.
            canvas.skip(0.5f * h);
            canvas.pageBreak();
        }
        drawCodedTarget(params, canvas, codes[i], static_cast<int>(i + 1), positions[slot].first,
                        positions[slot].second, r);
        progress.setProgress(static_cast<double>(i) * 100 / static_cast<double>(codes.size()));
    }
    if (!canvas.save(params.path)) {
        throw std::runtime_error("Can't save document: " + params.path);
    }
}

}  // namespace orb
