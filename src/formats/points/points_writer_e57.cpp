/*
 * Writes a point cloud as one E57 scan: quantised coordinates and optional 8-bit colours in a
 * compressed vector section, followed by an XML section that describes them. Points go into one
 * bit stream per field, and the streams are cut into data packets as they fill. The streams, count
 * and raw extremes live from open to close, so the colour option and the offset and scale must
 * stay unchanged between the two. The file starts with zeroed headers, because the positions and
 * lengths they carry are known only at close, which patches them in.
 */
#include "formats/points/points_writer_e57.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "formats/points/points_writer_las.h"
#include "foundation/log.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

constexpr std::uint64_t kFileHeaderSize = 48;
// 1 byte of section id, 7 reserved bytes and three 64-bit numbers, as close assembles them: 1 + 7
// + 24 = 32.
constexpr std::uint64_t kSectionHeaderSize = 32;
constexpr std::uint8_t kCompressedVectorSection = 1;
constexpr std::uint8_t kDataPacket = 1;
// A data packet holds at most 64 KiB; streams are cut into packets well below that.
constexpr std::size_t kPacketDataTarget = 60000;
// The range is symmetric about zero, and its width, 4294967294, still fits in 32 bits.
constexpr std::int32_t kRawMinimum = -2147483647;
constexpr std::int32_t kRawMaximum = 2147483647;
constexpr int kCoordinateBits = 32;  // bits of kRawMaximum - kRawMinimum
constexpr int kColourBits = 8;
constexpr const char* kNamespace = "http://www.astm.org/COMMIT/E57/2010-e57-v1.0";

// Text in a CDATA section; a "]]>" inside is split across two sections.
std::string cdata(const std::string& text) {
    std::string out = "<![CDATA[";
    std::size_t at = 0;
    // For a]]>b the match is at 1: the first section takes a]] and the search resumes at 3, so the
    // next section begins with the > and no section holds the full terminator.
    for (std::size_t found; (found = text.find("]]>", at)) != std::string::npos; at = found + 2) {
        out += text.substr(at, found + 2 - at) + "]]><![CDATA[";
    }
    out += text.substr(at) + "]]>";
    return out;
}

// Gives the shortest text that reads back as the same double, independent of the locale, so scale
// and offset in the XML lose nothing.
std::string number(double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

std::string integer(std::int64_t v) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

}  // namespace

// Packs values least significant bit first. The value must have no bits set above the given width,
// since they would be merged into the values that follow. With the widths used here, 32 and 8,
// every put ends on a byte boundary, so a packet can be cut after any point.
void PointsWriterE57::BitStream::put(std::uint64_t value, int bits) {
    // At most 32 bits a value: with up to 7 pending the register never overflows.
    pending |= value << pendingBits;
    pendingBits += bits;
    while (pendingBits >= 8) {
        bytes.push_back(static_cast<char>(pending & 0xFF));
        pending >>= 8;
        pendingBits -= 8;
    }
}

void PointsWriterE57::BitStream::flushPartialByte() {
    if (pendingBits > 0) {
        bytes.push_back(static_cast<char>(pending & 0xFF));
        pending = 0;
        pendingBits = 0;
    }
}

PointsWriterE57::PointsWriterE57() {
    colors = true;
}

PointsWriterE57::~PointsWriterE57() = default;

// Builds a random GUID from eight 16-bit groups, written as braced upper-case hexadecimal. The
// masks replace only the version and variant bits: 0xABCD in group 3 becomes 0x4BCD, and 0xFFFF in
// group 4 becomes 0xBFFF.
std::string PointsWriterE57::makeGuid() {
    std::random_device source;
    std::uint16_t group[8];
    for (std::uint16_t& g : group) {
        g = static_cast<std::uint16_t>(source() & 0xFFFF);
    }
    group[3] = static_cast<std::uint16_t>((group[3] & 0x0FFF) | 0x4000);  // version 4
    group[4] = static_cast<std::uint16_t>((group[4] & 0x3FFF) | 0x8000);  // RFC 4122 variant
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "{";
    for (int i = 0; i < 8; ++i) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            out.push_back(kHex[(group[i] >> shift) & 0xF]);
        }
        // Hyphens after groups 1 to 4 give the usual 8-4-4-4-12 digits.
        if (i >= 1 && i <= 4) {
            out.push_back('-');
        }
    }
    out.push_back('}');
    return out;
}

bool PointsWriterE57::open(const std::string& path) {
    count_ = 0;
    // The extremes start inverted, so the first point sets both; while no point has come they are
    // meaningless, and xmlSection tests the count before using them.
    std::fill(std::begin(minimum_), std::end(minimum_), kRawMaximum);
    std::fill(std::begin(maximum_), std::end(maximum_), kRawMinimum);
    // Stream order is x, y, z, then red, green, blue. It must match the order of the prototype in
    // xmlSection, because a reader pairs the two by position.
    streams_.assign(colors ? 6 : 3, BitStream());
    rootGuid_ = makeGuid();
    scanGuid_ = makeGuid();
    if (!file_.open(path)) {
        return false;
    }
    pages_ = std::make_unique<internal::E57PageWriter>(file_);
    // The file header and the section header are written as zeros and patched at close.
    sectionStart_ = kFileHeaderSize;
    firstPacket_ = sectionStart_ + kSectionHeaderSize;
    if (!pages_->write(std::string(kFileHeaderSize + kSectionHeaderSize, '\0'))) {
        file_.discard();
        return false;
    }
    return true;
}

// Moves everything buffered into one data packet: header, a byte count per stream, the stream
// bytes in order, zero padding. Does nothing when the streams hold no whole byte. The streams are
// emptied before the write, so a failed packet can't be repeated.
bool PointsWriterE57::writePacket() {
    std::size_t data = 0;
    for (const BitStream& s : streams_) {
        data += s.bytes.size();
    }
    if (data == 0) {
        return true;
    }
    // 6 bytes are type, flags, length and stream count; each stream adds a 16-bit size. The length
    // is rounded up to a multiple of 4: with colours, 18 + 60000 gives 60020.
    const std::size_t head = 6 + 2 * streams_.size();
    const std::size_t length = (head + data + 3) / 4 * 4;
    std::string packet;
    packet.push_back(static_cast<char>(kDataPacket));
    packet.push_back('\0');  // flags
    // The format stores the length less one, which lets 65536 fit in 16 bits.
    internal::putLittleEndian(packet, static_cast<std::uint16_t>(length - 1));
    internal::putLittleEndian(packet, static_cast<std::uint16_t>(streams_.size()));
    for (const BitStream& s : streams_) {
        internal::putLittleEndian(packet, static_cast<std::uint16_t>(s.bytes.size()));
    }
    for (BitStream& s : streams_) {
        packet += s.bytes;
        s.bytes.clear();
    }
    packet.resize(length, '\0');
    return pages_->write(packet);
}

bool PointsWriterE57::writePoint(const PointRecord& p) {
    const double position[3] = {p.x, p.y, p.z};
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        logErr() << "Can't write E57: a point has a non-finite coordinate" << std::endl;
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        // The extremes are kept in quantised steps, so the bounds in the XML describe the stored
        // coordinates, not the input before rounding.
        const std::int32_t q = quantiseLasCoordinate(position[a], offset[a], scale[a]);
        minimum_[a] = std::min(minimum_[a], q);
        maximum_[a] = std::max(maximum_[a], q);
        // Stored relative to the minimum, so the bits are unsigned: step 0 goes out as 2147483647.
        // The subtraction is done in 64 bits because the result can exceed a signed 32-bit
        // integer.
        streams_[static_cast<std::size_t>(a)].put(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(q) - kRawMinimum),
            kCoordinateBits);
    }
    if (colors) {
        streams_[3].put(p.red, kColourBits);
        streams_[4].put(p.green, kColourBits);
        streams_[5].put(p.blue, kColourBits);
    }
    ++count_;
    std::size_t buffered = 0;
    for (const BitStream& s : streams_) {
        buffered += s.bytes.size();
    }
    // A point takes 15 bytes with colours and 12 without, so the target is met exactly after 4000
    // or 5000 points.
    if (buffered >= kPacketDataTarget) {
        (void)writePacket();  // a failed write shows at close
    }
    return true;
}

// Describes the scan from the state left by the points, so it must run after the last one. It
// gives the section's physical position, while the writer itself counts in logical positions.
std::string PointsWriterE57::xmlSection() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += std::string("<e57Root type=\"Structure\" xmlns=\"") + kNamespace + "\">\n";
    x +=
        "<formatName type=\"String\">" + cdata("ASTM E57 3D Imaging Data File") + "</formatName>\n";
    x += "<guid type=\"String\">" + cdata(rootGuid_) + "</guid>\n";
    x += "<versionMajor type=\"Integer\">1</versionMajor>\n";
    x += "<versionMinor type=\"Integer\">0</versionMinor>\n";
    const CoordinateSystem& crs = transform.crs();
    if (transform.isGeoreferenced() && (crs.isGeographic() || crs.isProjected())) {
        x += "<coordinateMetadata type=\"String\">" + cdata(crs.wkt()) + "</coordinateMetadata>\n";
    }
    x += "<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
    x += "<vectorChild type=\"Structure\">\n";
    x += "<guid type=\"String\">" + cdata(scanGuid_) + "</guid>\n";
    x += "<sensorSoftwareVersion type=\"String\">" + cdata(kProductTitle) +
         "</sensorSoftwareVersion>\n";
    x += "<points type=\"CompressedVector\" fileOffset=\"" +
         integer(static_cast<std::int64_t>(internal::e57Physical(sectionStart_))) +
         "\" recordCount=\"" + integer(static_cast<std::int64_t>(count_)) + "\">\n";
    x += "<prototype type=\"Structure\">\n";
    static const char* const kAxes[] = {"cartesianX", "cartesianY", "cartesianZ"};
    for (int a = 0; a < 3; ++a) {
        // A reader derives the bit width of a field from this minimum and maximum, so they must
        // agree with the widths passed to put; a coordinate is then raw step * scale + offset.
        x += std::string("<") + kAxes[a] + " type=\"ScaledInteger\" minimum=\"" +
             integer(kRawMinimum) + "\" maximum=\"" + integer(kRawMaximum) + "\" scale=\"" +
             number(scale[a]) + "\" offset=\"" + number(offset[a]) + "\"/>\n";
    }
    if (colors) {
        for (const char* c : {"colorRed", "colorGreen", "colorBlue"}) {
            x += std::string("<") + c + " type=\"Integer\" minimum=\"0\" maximum=\"255\"/>\n";
        }
    }
    x += "</prototype>\n";
    x += "<codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"/>\n";
    x += "</points>\n";
    x += "<cartesianBounds type=\"Structure\">\n";
    static const char* const kBounds[] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        // An empty scan gets a box of no size at the offset, as the inverted extremes would give a
        // minimum above the maximum.
        const double low = count_ == 0 ? offset[a] : minimum_[a] * scale[a] + offset[a];
        const double high = count_ == 0 ? offset[a] : maximum_[a] * scale[a] + offset[a];
        x += std::string("<") + kBounds[a] + "Minimum type=\"Float\">" + number(low) + "</" +
             kBounds[a] + "Minimum>\n";
        x += std::string("<") + kBounds[a] + "Maximum type=\"Float\">" + number(high) + "</" +
             kBounds[a] + "Maximum>\n";
    }
    x += "</cartesianBounds>\n";
    x += "</vectorChild>\n</data3D>\n";
    x += "<images2D type=\"Vector\" allowHeterogeneousChildren=\"1\"/>\n";
    x += "</e57Root>\n";
    return x;
}

// The order matters: the last packet ends the section, the XML follows it, and only then are all
// the values for the two headers known. Any failure discards the output.
bool PointsWriterE57::close() {
    if (!file_.isOpen() || !pages_) {
        return false;
    }
    for (BitStream& s : streams_) {
        s.flushPartialByte();
    }
    bool ok = writePacket() && pages_->align(4);
    const std::uint64_t sectionEnd = pages_->logicalPosition();
    const std::string xml = xmlSection();
    const std::uint64_t xmlStart = pages_->logicalPosition();
    ok = ok && pages_->write(xml);

    std::string section;
    section.push_back(static_cast<char>(kCompressedVectorSection));
    section.append(7, '\0');
    internal::putLittleEndian(section, sectionEnd - sectionStart_);
    internal::putLittleEndian(section, internal::e57Physical(firstPacket_));
    internal::putLittleEndian(section, std::uint64_t{0});  // no index packets
    pages_->patchFirstPage(sectionStart_, section);

    const std::uint64_t logical = pages_->logicalPosition();
    // Rounded up, since a partly filled last page still takes a whole page in the file: one byte
    // beyond a full page counts as two pages.
    const std::uint64_t pageCount =
        std::max<std::uint64_t>(1, (logical + internal::kE57PageData - 1) / internal::kE57PageData);
    std::string header = "ASTM-E57";
    internal::putLittleEndian(header, std::uint32_t{1});
    internal::putLittleEndian(header, std::uint32_t{0});
    internal::putLittleEndian(header, pageCount * internal::kE57PageSize);
    // The XML offset is physical, but its length next to it counts only the XML bytes themselves.
    internal::putLittleEndian(header, internal::e57Physical(xmlStart));
    internal::putLittleEndian(header, static_cast<std::uint64_t>(xml.size()));
    internal::putLittleEndian(header, internal::kE57PageSize);
    pages_->patchFirstPage(0, header);
    ok = ok && pages_->finish();
    // With the page writer gone, a second close returns false until the next successful open.
    pages_.reset();
    if (!ok) {
        file_.discard();
        return false;
    }
    return finish();
}

}  // namespace orb
