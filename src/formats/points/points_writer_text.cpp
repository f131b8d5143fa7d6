/*
 * Formats each point record into one string and hands it to the staged file in a single write, for
 * four text formats. Writes made per point go unchecked where they happen; the failure is left for
 * close to report through finish(). XYZ and OBJ consist of point lines alone. PTS and DXF also
 * write a preamble in open and complete the file in close, PTS by going back to its count line and
 * DXF by appending its footer.
 */
#include "formats/points/points_writer_text.h"
#include "foundation/product_title.h"

#include <cmath>

namespace orb {

namespace {

// Puts a space before a number unless the line is empty or already ends in one. A caller can
// therefore start with a prefix such as "vn " or continue after colour fields, and fields are
// still one space apart: "vn " with 0, 0, 1 at precision 1 gives "vn 0.0 0.0 1.0".
void appendFixedFields(std::string& line, const double* values, int n, int precision) {
    for (int i = 0; i < n; ++i) {
        if (!line.empty() && line.back() != ' ') {
            line.push_back(' ');
        }
        internal::appendFixed(line, values[i], precision);
    }
}

// The space is added unconditionally, so something must already stand on the line; the callers put
// the coordinates there first.
void appendIntegerField(std::string& line, std::int64_t value) {
    line.push_back(' ');
    internal::appendInteger(line, value);
}

// A standard stream that has failed ignores further writes until its state is cleared, which is
// why writePoint can drop this result and carry on.
bool writeText(StagedFile& file, const std::string& text) {
    file.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
    return file.good();
}

// The R12 header of the DXF file: the version, then the opening of the entities section.
const std::string kDxfHeader =
    std::string("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  999\nCreated by ") +
    kProductTitle + "\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n";
// Ends the ENTITIES section that kDxfHeader leaves open, so a DXF without points still has
// complete sections.
constexpr const char* kDxfFooter = "  0\nENDSEC\n  0\nEOF\n";
// open reserves this width plus a line feed, 13 bytes, and close overwrites the same 13. A
// different width in either place would run into the first point or leave old characters behind.
constexpr std::size_t kPtsCountWidth = 12;

}  // namespace

int colourIntensity(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // The cast drops the fraction instead of rounding: pure red is 0.3 * 255 = 76.5 and gives 76.
    // Regrouping the sum can move a result that lies just under a whole number.
    return static_cast<int>(0.3 * red + 0.59 * green + 0.11 * blue);
}

const char* dxfLayerOfClass(std::int32_t pointClass) {
    // The index is the class number, so the order matters and repeated names must stay to hold
    // their places.
    static const char* const kLayers[] = {"LIDAR_Unclassified",
                                          "LIDAR_Unclassified",
                                          "LIDAR_Ground_Shot",
                                          "LIDAR_Vegetation_Low_",
                                          "LIDAR_Vegetation_Medium_",
                                          "LIDAR_Vegetation_High_",
                                          "LIDAR_Building",
                                          "LIDAR_Low_High_Point_Noise_",
                                          "LIDAR_Model_Key_Point_Mass_Point_",
                                          "LIDAR_Water",
                                          "LIDAR_Railroad",
                                          "LIDAR_Road",
                                          "LIDAR_Overlap",
                                          "LIDAR_Towers_or_Poles",
                                          "LIDAR_Power_Lines",
                                          "LIDAR_Towers_or_Poles",
                                          "LIDAR_Towers_or_Poles",
                                          "LIDAR_Bridge",
                                          "LIDAR_Low_High_Point_Noise_"};
    // Taken from the table, so a name appended there widens the accepted range by itself.
    const std::int32_t n = static_cast<std::int32_t>(sizeof kLayers / sizeof kLayers[0]);
    return kLayers[pointClass >= 0 && pointClass < n ? pointClass : 0];
}

// --- XYZ ---

PointsWriterXYZ::PointsWriterXYZ() {
    colors = true;
    normals = false;
}

bool PointsWriterXYZ::open(const std::string& path) {
    return file_.open(path);
}

bool PointsWriterXYZ::writePoint(const PointRecord& p) {
    std::string line;
    const double position[3] = {p.x, p.y, p.z};
    appendFixedFields(line, position, 3, precision);
    if (colors) {
        appendIntegerField(line, p.red);
        appendIntegerField(line, p.green);
        appendIntegerField(line, p.blue);
    }
    if (normals) {
        const double normal[3] = {p.nx, p.ny, p.nz};
        appendFixedFields(line, normal, 3, precision);
    }
    line.push_back('\n');
    (void)writeText(file_, line);  // a failed write shows at close
    return true;
}

bool PointsWriterXYZ::close() {
    return finish();
}

// --- PTS ---

PointsWriterPTS::PointsWriterPTS() {
    colors = true;
    normals = false;
}

bool PointsWriterPTS::open(const std::string& path) {
    // Starts the count again, so that one writer can produce several files.
    count_ = 0;
    // The zero holds the place of the count, which is known only at close.
    return file_.open(path) && writeText(file_, internal::leftJustified(0, kPtsCountWidth) + "\n");
}

bool PointsWriterPTS::writePoint(const PointRecord& p) {
    // Tested before anything is written, so a refused point leaves neither a line nor a count.
    if (count_ >= internal::kMaxTwelveDigitCount) {
        return false;
    }
    std::string line;
    const double position[3] = {p.x, p.y, p.z};
    appendFixedFields(line, position, 3, precision);
    appendIntegerField(line, colourIntensity(p.red, p.green, p.blue));
    appendIntegerField(line, p.red);
    appendIntegerField(line, p.green);
    appendIntegerField(line, p.blue);
    line.push_back('\n');
    (void)writeText(file_, line);
    ++count_;
    return true;
}

bool PointsWriterPTS::close() {
    if (!file_.isOpen()) {
        return false;
    }
    // The count line is the start of the file, so the rewrite needs the position moved back first.
    // On a failed stream the seek does nothing and the write below reports the failure.
    file_.stream().seekp(0);
    if (!writeText(file_, internal::leftJustified(count_, kPtsCountWidth) + "\n")) {
        file_.discard();
        return false;
    }
    return finish();
}

// --- OBJ ---

PointsWriterOBJ::PointsWriterOBJ() {
    normals = true;
}

bool PointsWriterOBJ::open(const std::string& path) {
    return file_.open(path);
}

bool PointsWriterOBJ::writePoint(const PointRecord& p) {
    std::string line = "v";
    const double position[3] = {p.x, p.y, p.z};
    line.push_back(' ');
    appendFixedFields(line, position, 3, precision);
    line.push_back('\n');
    if (normals) {
        line += "vn ";
        const double normal[3] = {p.nx, p.ny, p.nz};
        appendFixedFields(line, normal, 3, precision);
        line.push_back('\n');
    }
    (void)writeText(file_, line);
    return true;
}

bool PointsWriterOBJ::close() {
    return finish();
}

// --- DXF ---

PointsWriterDXF::PointsWriterDXF() = default;

bool PointsWriterDXF::open(const std::string& path) {
    return file_.open(path) && writeText(file_, kDxfHeader);
}

bool PointsWriterDXF::writePoint(const PointRecord& p) {
    // DXF text alternates a group code line with a value line: 8 introduces the layer, and 10, 20
    // and 30 introduce x, y and z.
    std::string text = "  0\nPOINT\n  8\n";
    text += dxfLayerOfClass(p.pointClass);
    text += "\n  10\n";
    internal::appendFixed(text, p.x, precision);
    text += "\n  20\n";
    internal::appendFixed(text, p.y, precision);
    text += "\n  30\n";
    internal::appendFixed(text, p.z, precision);
    text.push_back('\n');
    (void)writeText(file_, text);
    return true;
}

bool PointsWriterDXF::close() {
    // The footer is tried only on an open file; a closed file and a failed footer both end in
    // discard.
    if (!file_.isOpen() || !writeText(file_, kDxfFooter)) {
        file_.discard();
        return false;
    }
    return finish();
}

}  // namespace orb
