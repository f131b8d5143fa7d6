/*
 * Turns the mesh pages of one tile into a byte record and back. Encoding checks each page before
 * its bytes are added and hands over the finished record in one append. Decoding wraps the stream
 * in a reader that counts down the record's stated size, so no count found in the data can lead a
 * read past the tile. Each page is then checked section by section, in the fixed order the encoder
 * writes, and its texture is decoded and turned upside down. Both directions report by their
 * result, with an optional text giving the reason for a refusal.
 */
#include "tiled/tile_record.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "image/core/image.h"
#include "image/formats/image_io.h"
#include "tiled/internal/binary_io.h"

namespace orb {

namespace {

// The encoder sets both bits on each page. The decoder does not consult them: it demands both
// sections whatever the word says.
constexpr std::uint32_t kTexCoordsFlag = 1;
constexpr std::uint32_t kTextureImageFlag = 2;
// "TILE" and three words, then per page "PAGE" and four words.
constexpr std::uint64_t kRecordHeaderBytes = 16;
constexpr std::uint64_t kPageHeaderBytes = 20;
// The four tags of a page, "JPEG" and the texture length.
constexpr std::uint64_t kPageTagBytes = 4 * 4 + 4 + 4;

// Callers may pass null when they need no explanation; the refusal itself is carried by their
// return value.
void refuse(std::string* reason, const std::string& text) {
    if (reason != nullptr) {
        *reason = text;
    }
}

// Looks at the first three bytes, so it tells the file type without proving that the image
// decodes.
bool isJpeg(const std::string& bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// Copies the word in the machine's own byte order.
void putWord(std::string& out, std::uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

// Copies the elements' memory as it lies, so T must be trivially copyable and free of padding.
template <class T>
void putArray(std::string& out, const std::vector<T>& values) {
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// A read-only stream buffer over bytes in memory (get area only).
class TextureBytes : public std::streambuf {
  public:
    // The string is not copied and must outlive the buffer. The const_cast serves setg's
    // signature; no put area is set, so the bytes stay unwritten. Seeking is not overridden, so
    // the stream can be read forwards but not repositioned.
    explicit TextureBytes(const std::string& bytes) {
        char* p = const_cast<char*>(bytes.data());
        setg(p, p, p + bytes.size());
    }
};

}  // namespace

// A page of 4 vertices and 2 faces takes 20 header bytes, 24 of tags and texture length, 24 of
// faces, 48 of vertices and 32 of texture coordinates: 148 bytes plus the JPEG, after the record's
// own 16.
bool encodeTileRecord(const std::vector<TileMeshPage>& pages, std::string& out,
                      std::string* reason) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (pages.size() > kMax) {
        refuse(reason, "too many pages for one tile");
        return false;
    }
    // Built aside so that a page refused later leaves the caller's string as it was.
    std::string record;
    record += "TILE";
    putWord(record, 0);
    putWord(record, static_cast<std::uint32_t>(pages.size()));
    putWord(record, 0);
    for (const auto& page : pages) {
        if (!isJpeg(page.jpeg)) {
            refuse(reason, "a page texture is not a JPEG file");
            return false;
        }
        // The page header stores one count for both arrays, so unequal lengths could not be read
        // back.
        if (page.texCoords.size() != page.vertices.size()) {
            refuse(reason, "a page has not one texture coordinate per vertex");
            return false;
        }
        if (page.vertices.size() > kMax || page.faces.size() > kMax || page.jpeg.size() > kMax) {
            refuse(reason, "a page passes the 32-bit counts of a tile");
            return false;
        }
        for (const auto& f : page.faces) {
            for (std::uint32_t v : f) {
                if (v >= page.vertices.size()) {
                    refuse(reason, "a face names a vertex the page does not have");
                    return false;
                }
            }
        }
        record += "PAGE";
        putWord(record, 0);
        putWord(record, static_cast<std::uint32_t>(page.vertices.size()));
        putWord(record, static_cast<std::uint32_t>(page.faces.size()));
        putWord(record, kTexCoordsFlag | kTextureImageFlag);
        record += "INDX";
        putArray(record, page.faces);
        record += "VERT";
        putArray(record, page.vertices);
        record += "TEXC";
        putArray(record, page.texCoords);
        record += "TIMG";
        record += "JPEG";
        putWord(record, static_cast<std::uint32_t>(page.jpeg.size()));
        record += page.jpeg;
    }
    out += record;
    return true;
}

// Grows the covered area by one pixel in all eight directions and makes it fully opaque; colours
// stay untouched. A single covered pixel inside the image becomes a 3 x 3 block. Faint alpha
// counts as covered too: 1 becomes 255.
void dilateAlpha(typed_image<unsigned char>& image) {
    if (image.channels != 4 || image.width == 0 || image.height == 0) {
        return;
    }
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    std::vector<unsigned char> a(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            a[y * w + x] = image.at(x, y, 3) != 0 ? 1 : 0;
        }
    }
    // The square neighbourhood is split into a horizontal pass and a vertical one. Both read from
    // separate masks, not from the image being changed, otherwise new pixels would spread further
    // within the same pass.
    std::vector<unsigned char> rows(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            rows[i] = a[i] | (x > 0 ? a[i - 1] : 0) | (x + 1 < w ? a[i + 1] : 0);
        }
    }
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            const unsigned char grown =
                rows[i] | (y > 0 ? rows[i - w] : 0) | (y + 1 < h ? rows[i + w] : 0);
            if (grown != 0) {
                image.at(x, y, 3) = 255;
            }
        }
    }
}

// Returns an empty image when nothing was decoded. Otherwise the rows are reversed: of 3 rows, row
// 0 receives row 2.
typed_image<unsigned char> decodeTileTexture(const std::string& jpeg) {
    TextureBytes buffer(jpeg);
    std::istream in(&buffer);
    typed_image<unsigned char> decoded =
        readImageU8(in, ImageFormat::JPEG, ChannelLayout(ChannelLayout::kRGBA), 0, TagMap());
    if (decoded.width == 0 || decoded.height == 0) {
        return {};
    }
    if (decoded.channels == 4) {
        dilateAlpha(decoded);
    }
    typed_image<unsigned char> flipped(decoded.width, decoded.height, decoded.channels);
    const std::size_t rowBytes = decoded.width * static_cast<std::size_t>(decoded.channels);
    for (std::size_t y = 0; y < decoded.height; ++y) {
        std::memcpy(flipped.row(y), decoded.row(decoded.height - 1 - y), rowBytes);
    }
    return flipped;
}

namespace {

// Bytes of the record not yet read, and the reads that spend them.
class RecordReader {
  public:
    RecordReader(std::istream& in, std::uint64_t size) : in_(in), left_(size) {}

    bool words(std::uint32_t* to, std::size_t n) {
        // The budget is tested first, so a refused read takes nothing from the stream.
        if (left_ < 4 * n || !internal::readBytes(in_, to, 4 * n)) {
            return false;
        }
        left_ -= 4 * n;
        return true;
    }
    bool tag(const char* expected) {
        char t[4];
        if (left_ < 4 || !internal::readBytes(in_, t, 4)) {
            return false;
        }
        left_ -= 4;
        return std::memcmp(t, expected, 4) == 0;
    }
    template <class T>
    bool array(std::uint64_t count, std::vector<T>& out) {
        // Dividing the budget instead of multiplying the count keeps a huge count from wrapping.
        // With 100 bytes left and 12-byte elements, 8 pass and 9 are refused before anything is
        // read.
        if (count > left_ / sizeof(T) || !internal::readArray(in_, count, out)) {
            return false;
        }
        left_ -= count * sizeof(T);
        return true;
    }
    std::uint64_t left() const { return left_; }

  private:
    std::istream& in_;
    std::uint64_t left_;
};

bool readTilePage(RecordReader& record, TilePage& page, std::string* reason) {
    std::uint32_t head[4];
    if (!record.tag("PAGE") || !record.words(head, 4) || head[0] != 0) {
        refuse(reason, "a page header is damaged or cut short");
        return false;
    }
    // Widened to 64 bits so that the size sum below cannot wrap. A vertex costs 12 bytes of
    // position and 8 of texture coordinate, a face 12: 4 vertices and 2 faces need 80 + 24 + 24 =
    // 128 bytes left.
    const std::uint64_t v = head[1];
    const std::uint64_t f = head[2];
    // Everything the counts state must fit in what is left of the record.
    if (v * 20 + f * 12 + kPageTagBytes > record.left()) {
        refuse(reason, "a page states more vertices or faces than its tile holds");
        return false;
    }
    if (!record.tag("INDX") || !record.array(f, page.faces)) {
        refuse(reason, "a page holds no faces where they belong");
        return false;
    }
    // Checked against the stated count, which the vertex array must then deliver exactly. With no
    // vertices, a single face is enough to refuse the page.
    for (const auto& face : page.faces) {
        if (face[0] >= v || face[1] >= v || face[2] >= v) {
            refuse(reason, "a face names a vertex the page does not have");
            return false;
        }
    }
    if (!record.tag("VERT") || !record.array(v, page.vertices) || !record.tag("TEXC") ||
        !record.array(v, page.texCoords)) {
        refuse(reason, "a page holds no vertices or texture coordinates where they belong");
        return false;
    }
    // A coordinate that is no number places no point: such a page was damaged.
    for (const auto& p : page.vertices) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            refuse(reason, "a page holds a vertex that is not finite");
            return false;
        }
    }
    for (const auto& t : page.texCoords) {
        if (!std::isfinite(t.x) || !std::isfinite(t.y)) {
            refuse(reason, "a page holds a texture coordinate that is not finite");
            return false;
        }
    }
    std::uint32_t length = 0;
    if (!record.tag("TIMG") || !record.tag("JPEG") || !record.words(&length, 1)) {
        refuse(reason, "a page has no JPEG texture");
        return false;
    }
    std::vector<char> jpeg;
    if (!record.array(length, jpeg)) {
        refuse(reason, "a page texture is cut short");
        return false;
    }
    // An empty texture does not fail the page; its geometry is still delivered.
    page.texture = decodeTileTexture(std::string(jpeg.begin(), jpeg.end()));
    return true;
}

}  // namespace

// After a failure the list may still hold the pages decoded before the damaged one, so go by the
// result.
bool decodeTileRecord(std::istream& in, std::uint64_t size,
                      std::vector<std::shared_ptr<TilePage>>& pages, std::string* reason) {
    pages.clear();
    RecordReader record(in, size);
    std::uint32_t head[3];
    if (!record.tag("TILE") || !record.words(head, 3) || head[0] != 0) {
        refuse(reason, "the tile record header is damaged or cut short");
        return false;
    }
    // Each page costs at least its header and tags: the loop ends with the record's bytes.
    for (std::uint32_t p = 0; p < head[1]; ++p) {
        // The minimum is 20 + 24 = 44 bytes, so an inflated page count fails here before a page is
        // allocated for it.
        if (record.left() < kPageHeaderBytes + kPageTagBytes) {
            refuse(reason, "the tile record holds fewer pages than it states");
            return false;
        }
        auto page = std::make_shared<TilePage>();
        if (!readTilePage(record, *page, reason)) {
            return false;
        }
        pages.push_back(std::move(page));
    }
    // The record's size is its pages' bytes: bytes left over mean a damaged page count.
    if (record.left() != 0) {
        refuse(reason, "the tile record holds more than its pages");
        return false;
    }
    return true;
}

}  // namespace orb

// Arrays are copied as raw memory, and the page size test counts 20 bytes per vertex; padding in
// either type would break both.
static_assert(sizeof(orb::vector3<float>) == 12 && sizeof(orb::vector2<float>) == 8,
              "tile records store packed float vectors");
