/*
 * Writes shape features as an ASCII DXF drawing and reads such drawings back into features.
 * Writing gathers bounds, attribute names and texts first, because the header, the code page and
 * the block definition depend on all features, and then emits the entities. Reading pulls code and
 * value pairs from one source with a single put-back slot, which lets an entity reader stop at the
 * next entity and leave it for the main loop. Attributes travel in an INSERT ahead of their
 * geometry, so the order of entities matters in both directions. Input is bounded by line length
 * and by a budget for features, vertices and attributes.
 */
#include "formats/shapes/dxf_shapes.h"

#include <algorithm>
#include <iomanip>
#include <istream>
#include <limits>
#include <locale>
#include <optional>
#include <set>
#include <sstream>

#include "formats/shapes/internal/text_encoding.h"
#include "formats/shapes/shapefile_writer.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/product_title.h"
#include "foundation/staged_file.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// ---- writing ----

class DxfOut {
  public:
    // The classic locale keeps digit grouping and decimal commas of the user's locale out of the
    // numbers.
    DxfOut() { out_.imbue(std::locale::classic()); }
    void group(int code, const std::string& value) {
        out_ << "  " << code << '\n' << value << '\n';
    }
    // Formatting goes through a stream of its own, so that fixed notation and the precision do not
    // stick to out_.
    void real(int code, int decimals, double value) {
        std::ostringstream v;
        v.imbue(std::locale::classic());
        v << std::fixed << std::setprecision(decimals) << value;
        group(code, v.str());
    }
    void integer(int code, int value) { group(code, std::to_string(value)); }
    std::string text() const { return out_.str(); }

  private:
    std::ostringstream out_;
};

// The ANSI code pages a drawing may declare, in the order they are tried: the first with a byte
// for every character of the file's texts is declared, so that readers of the code page alone
// (GDAL among them) show the text; with none, Western European, and what it lacks as escapes.
constexpr int kDxfCodePages[] = {1252, 1250, 1251, 1253, 1254, 1257};

// "\U+XXXX", DXF's escape of a character outside the drawing's code page (four upper-case hex
// digits; a character past U+FFFF as the two of its UTF-16 surrogate pair).
std::string unicodeEscape(char32_t c) {
    const auto one = [](unsigned unit) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string e = "\\U+";
        for (int shift = 12; shift >= 0; shift -= 4) {
            e += kHex[(unit >> shift) & 0xF];
        }
        return e;
    };
    // U+1F600 less 0x10000 is 0xF600; its upper bits give 0x3D and its lower ten 0x200, so the
    // result is "\U+D83D\U+DE00".
    if (c > 0xFFFF) {
        const auto v = static_cast<unsigned>(c - 0x10000);
        return one(0xD800 + (v >> 10)) + one(0xDC00 + (v & 0x3FF));
    }
    return one(static_cast<unsigned>(c));
}

// Text values in the drawing's code page, with DXF's escapes.
class DxfTextEncoder {
  public:
    explicit DxfTextEncoder(int codePage)
        : codePage_(codePage), encoder_("CP" + std::to_string(codePage)) {}

    // The first code page of kDxfCodePages that writes every one of `texts`.
    static int codePageFor(const std::vector<std::string>& texts) {
        // With no texts at all the first page passes at once, so a drawing without attributes
        // declares 1252.
        for (const int page : kDxfCodePages) {
            internal::TextEncoder encoder("CP" + std::to_string(page));
            if (std::all_of(texts.begin(), texts.end(),
                            [&](const std::string& t) { return encoder.encodes(t); })) {
                return page;
            }
        }
        return kDxfCodePages[0];
    }
    int codePage() const { return codePage_; }

    // Control characters in caret notation, a backslash that would begin an escape as the
    // escape of itself, then the code page's bytes, and "\U+XXXX" for what it has none for.
    std::string operator()(const std::string& text) {
        const std::string caret = encodeDxfText(text);
        std::string guarded;
        guarded.reserve(caret.size());
        for (std::size_t i = 0; i < caret.size(); ++i) {
            // At the last character i + 1 equals the size, which compare accepts and treats as an
            // empty remainder, so a trailing backslash is copied plainly. The text "\U+0041"
            // becomes "\U+005CU+0041", which decodeDxfUnicode turns back into the original
            // characters without reading the rest as a second escape.
            if (caret[i] == '\\' &&
                (caret.compare(i + 1, 2, "U+") == 0 || caret.compare(i + 1, 2, "M+") == 0)) {
                guarded += unicodeEscape('\\');
            } else {
                guarded += caret[i];
            }
        }
        std::string out = encoder_.fromUtf8(guarded, unicodeEscape);
        // Western European bytes that happen to form UTF-8 ("Ã©") would be read as UTF-8, as
        // drawings that hold UTF-8 under this code page are: such a text goes as escapes.
        if (codePage_ == 1252 && out != guarded && utf8::isValid(out)) {
            out = encoder_.fromUtf8(guarded, unicodeEscape, true);
        }
        return out;
    }

  private:
    int codePage_;
    internal::TextEncoder encoder_;
};

// Starts inside out, so the first vertex sets both ends and valid() stays false until a vertex has
// been added. The upper ends start at -max() because numeric_limits<double>::min() is a tiny
// positive number.
struct DxfBounds {
    double minX = std::numeric_limits<double>::max(), minY = std::numeric_limits<double>::max();
    double maxX = -std::numeric_limits<double>::max(), maxY = -std::numeric_limits<double>::max();
    bool valid() const { return minX <= maxX && minY <= maxY; }
};

// These two are not written as ATTRIBs: the layer goes out as group 8 of the entity, and the
// elevation serves as its height in group 30.
bool carriedAttribute(const std::string& key) {
    return key != "LAYER" && key != "ELEVATION";
}

// Writes one INSERT of the block FEATURE at the mean of the feature's vertices, one ATTRIB per
// carried attribute, and the closing SEQEND. The caller writes the geometry right after it,
// because readStream gives a name to the next geometry it meets.
void writeAttributes(DxfOut& out, const ShapeFeature& f, const DxfBounds& bounds,
                     DxfTextEncoder& text) {
    std::vector<std::string> names;
    for (const auto& name : f.attributeNames()) {
        if (carriedAttribute(name)) {
            names.push_back(name);
        }
    }
    // A feature without vertices has no place for the INSERT, and the mean below would divide by
    // zero.
    if (names.empty() || f.vertices.empty()) {
        return;
    }
    double sx = 0, sy = 0;
    for (const auto& v : f.vertices) {
        sx += v.x;
        sy += v.y;
    }
    const double inv = 1.0 / static_cast<double>(f.vertices.size());
    const double cx = sx * inv, cy = sy * inv;
    // Text height follows the whole drawing, not the feature: an extent of 500 by 200 gives a
    // height of 10.
    const double height = std::max(bounds.maxX - bounds.minX, bounds.maxY - bounds.minY) / 50;
    out.group(0, "INSERT");
    out.group(8, "FeatureAttribs");
    out.group(2, "FEATURE");
    out.integer(41, 1);
    out.integer(42, 1);
    out.integer(43, 1);
    out.integer(50, 0);
    out.real(10, 10, cx);
    out.real(20, 10, cy);
    // Group 66 set to 1 announces that ATTRIB entities follow, up to a SEQEND.
    out.integer(66, 1);
    for (const auto& name : names) {
        out.group(0, "ATTRIB");
        out.group(8, "FeatureAttribs");
        out.integer(70, 0);
        out.group(1, text(f.attribute(name).text));
        out.group(2, text(name));
        out.real(10, 10, cx);
        out.real(20, 10, cy);
        out.real(40, 5, height);
    }
    out.group(0, "SEQEND");
}

// Writes nothing unless the feature holds exactly one vertex, so a malformed point is dropped
// without an error.
void writePoint(DxfOut& out, const ShapeFeature& f) {
    if (f.type != ShapeFeature::Point || f.vertices.size() != 1) {
        return;
    }
    const auto& v = f.vertices.front();
    double z = v.z;
    bool withZ = f.hasZ;
    // The attribute stands in only when the vertex has no height of its own; a feature with z
    // keeps its z.
    if (!withZ && f.hasAttribute("ELEVATION")) {
        z = f.attribute("ELEVATION").toDouble();
        withZ = true;
    }
    out.group(0, "POINT");
    out.group(8, DxfShapeWriter::dxfName(f.layerName()));
    out.real(10, 10, v.x);
    out.real(20, 10, v.y);
    if (withZ) {
        out.real(30, 10, z);
    }
}

// Writes nothing for a line of fewer than two vertices or an area of fewer than three. An area's
// first vertex is not repeated at the end; the closed flag joins the ends.
void writePolyline(DxfOut& out, const ShapeFeature& f) {
    const bool area = f.type == ShapeFeature::Area;
    if (!(f.type == ShapeFeature::Line && f.vertices.size() >= 2) &&
        !(area && f.vertices.size() >= 3)) {
        return;
    }
    const std::string layer = DxfShapeWriter::dxfName(f.layerName());
    out.group(0, "POLYLINE");
    out.group(8, layer);
    if (f.hasAttribute("ELEVATION")) {
        out.real(30, 10, f.attribute("ELEVATION").toDouble());
    }
    out.integer(66, 1);
    // Bit 8 marks a 3D polyline and bit 1 a closed one, so an area with heights gets 9. An open
    // line without heights omits the group, which leaves the flags at their default of 0.
    if (f.hasZ) {
        out.integer(70, area ? 9 : 8);
    } else if (area) {
        out.integer(70, 1);
    }
    for (const auto& v : f.vertices) {
        out.group(0, "VERTEX");
        out.group(8, layer);
        out.real(10, 10, v.x);
        out.real(20, 10, v.y);
        if (f.hasZ) {
            out.real(30, 10, v.z);
        }
    }
    out.group(0, "SEQEND");
    out.group(8, layer);
}

// ---- reading ----

struct DxfGroup {
    int code = 0;
    std::string value;
    std::uint64_t line = 0;  // of the value, from 1
};

// The longest line of a DXF file: a group code, a number or a text of at most 2049 characters
// (caret-encoded, so up to twice that in bytes).
constexpr std::size_t kMaxDxfLineBytes = 8192;

// The encoding of a drawing's text: UTF-8 from AutoCAD 2007 ("AC1021") on, before that the code
// page $DWGCODEPAGE names, Western European when it names none.
std::string drawingEncoding(const std::string& version, const std::string& codePage) {
    // Plain string comparison orders the versions because they share the form "AC" and four
    // digits. An empty version, from a drawing that has not named one yet, sorts lower and takes
    // the code page branch.
    if (version >= "AC1021") {
        return internal::kUtf8Encoding;
    }
    const std::string encoding = internal::dxfCodePageEncoding(codePage);
    return encoding.empty() ? "CP1252" : encoding;
}

// `text` with DXF's escapes "\U+XXXX" (hex digits of either case; a UTF-16 surrogate pair as two
// escapes) as the characters they stand for; an escape of no character (a lone surrogate, 0)
// becomes U+FFFD.
std::string decodeDxfUnicode(const std::string& text) {
    if (text.find("\\U+") == std::string::npos) {
        return text;
    }
    // Recognises one whole escape of seven bytes, the three of the prefix and four digits. The
    // value means something only when the result is true.
    const auto unit = [&text](std::size_t at, unsigned& value) {
        if (at + 7 > text.size() || text.compare(at, 3, "\\U+") != 0) {
            return false;
        }
        value = 0;
        for (std::size_t k = at + 3; k < at + 7; ++k) {
            const char c = text[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned value = 0;
        // What is no complete escape is copied byte by byte, so "\U+12G4" stays as it is.
        if (!unit(i, value)) {
            out += text[i++];
            continue;
        }
        i += 7;
        char32_t c = value;
        unsigned low = 0;
        // A pair is joined only when the second escape follows directly: D83D and DE00 give
        // 0x10000 + 0xF400 + 0x200, which is U+1F600. If the second is no low surrogate, i has not
        // moved past it and the next round decodes it by itself.
        if (value >= 0xD800 && value < 0xDC00 && unit(i, low) && low >= 0xDC00 && low < 0xE000) {
            c = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            i += 7;
        } else if (value == 0 || (value >= 0xD800 && value < 0xE000)) {
            c = 0xFFFD;
        }
        utf8::appendCharacter(out, c);
    }
    return out;
}

// Hands out groups one at a time and remembers why reading stopped. It keeps a reference to the
// stream, which must outlive it.
class GroupSource {
  public:
    explicit GroupSource(std::istream& in) : in_(in) {}

    // The encoding the values are decoded from from now on (see drawingEncoding).
    void setEncoding(const std::string& encoding) {
        // Called for both header variables; the decoder is rebuilt only when the encoding really
        // changes.
        if (encoding != decoder_.encoding()) {
            decoder_ = internal::TextDecoder(encoding);
        }
    }
    const internal::TextDecoder& decoder() const { return decoder_; }

    // The next group, or nothing at the end of the file. Both lines lose a carriage return
    // before their line feed.
    bool next(DxfGroup& group) {
        // A put-back group was decoded when it was first read, so it is returned as it is, even if
        // the encoding has changed since.
        if (pending_) {
            group = std::move(*pending_);
            pending_.reset();
            return true;
        }
        std::string codeLine;
        // A code line without a value line ends the reading like a plain end of file; error()
        // tells the two apart from a line past the bound.
        if (!line(codeLine) || !line(group.value)) {
            return false;
        }
        group.code = AttributeValue(codeLine).toInt();
        group.line = lines_;
        // The decoder is needed only for bytes outside ASCII, which spares it the many coordinate
        // and code values.
        if (std::any_of(group.value.begin(), group.value.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            group.value = decoder_.toUtf8(group.value);
        }
        return true;
    }
    // There is one slot: a second call before next() replaces the group stored by the first.
    void pushBack(const DxfGroup& group) { pending_ = group; }

    // The group's value as a coordinate; false, with the reason in error(), when it is not a
    // finite number (a NaN or infinite vertex would poison every product built on the shape).
    bool coordinate(const DxfGroup& group, double& value) {
        if (AttributeValue(group.value).toCoordinate(value)) {
            return true;
        }
        // The quoted value is cut to 64 bytes, since a line may hold thousands.
        error_ = "line " + std::to_string(group.line) + ": coordinate \"" +
                 group.value.substr(0, 64) + "\" is not a finite number";
        return false;
    }
    // Why the groups stopped early: "" at a plain end of the file.
    const std::string& error() const { return error_; }

  private:
    // Reads bytes straight from the buffer, so the stream's own state flags are not updated and
    // the end shows only in the return value.
    bool line(std::string& out) {
        out.clear();
        std::streambuf& buffer = *in_.rdbuf();
        for (int c = buffer.sbumpc(); c != '\n'; c = buffer.sbumpc()) {
            if (c == std::char_traits<char>::eof()) {
                // Bytes before the end of the file still count as a line, so a last line without a
                // line feed is kept.
                if (out.empty()) {
                    return false;
                }
                break;
            }
            // Tested before the byte is added: a line of exactly 8192 bytes passes and one more
            // byte stops the reading. lines_ counts finished lines only, hence the + 1 in the
            // message.
            if (out.size() == kMaxDxfLineBytes) {
                error_ = "line " + std::to_string(lines_ + 1) + " is longer than " +
                         std::to_string(kMaxDxfLineBytes) + " bytes";
                return false;
            }
            out.push_back(static_cast<char>(c));
        }
        ++lines_;
        if (!out.empty() && out.back() == '\r') {
            out.pop_back();
        }
        return true;
    }
    std::istream& in_;
    // Applies until the header variables choose another encoding, and for the whole drawing when
    // it has neither of them.
    internal::TextDecoder decoder_{"CP1252"};
    std::optional<DxfGroup> pending_;
    std::uint64_t lines_ = 0;
    std::string error_;
};

// An entity name as CAD tools write it (some pad it with blanks).
bool isEntity(const DxfGroup& g, const char* name) {
    return g.code == 0 && trim(g.value) == name;
}

// Truncated means the groups ran out before the INSERT was complete; the other two tell whether an
// attribute tagged NAME was found.
enum class InsertRead { Named, Unnamed, Truncated };

// The groups of an INSERT after its own code 0: its own groups, then, when ATTRIB entities
// follow, those up to their SEQEND. A block reference without attributes ends at the next
// entity, which is put back for the main loop.
InsertRead readInsertName(GroupSource& src, std::string& name) {
    DxfGroup g;
    bool inAttributes = false, named = false;
    std::string tag, text;
    // Tag and text arrive in either order, so an attribute is judged only when the next entity
    // begins. Clearing both keeps a value from leaking into the next ATTRIB; of several NAME
    // attributes the last one wins.
    const auto finishAttribute = [&] {
        if (inAttributes && tag == "NAME") {
            name = text;
            named = true;
        }
        tag.clear();
        text.clear();
    };
    while (src.next(g)) {
        if (g.code == 0) {
            if (isEntity(g, "ATTRIB")) {
                finishAttribute();
                inAttributes = true;
                continue;
            }
            // Runs before either return below, otherwise the last ATTRIB of the block would be
            // lost.
            finishAttribute();
            // This SEQEND belongs to the INSERT and is consumed; one met before any ATTRIB is put
            // back like another entity.
            if (isEntity(g, "SEQEND") && inAttributes) {
                return named ? InsertRead::Named : InsertRead::Unnamed;
            }
            src.pushBack(g);  // the next entity: no attributes (or no SEQEND) here
            return named ? InsertRead::Named : InsertRead::Unnamed;
        }
        if (!inAttributes) {
            continue;  // the INSERT's own groups (block name, position, scale)
        }
        if (g.code == 1) {
            text = decodeDxfUnicode(decodeDxfText(g.value));
        } else if (g.code == 2) {
            tag = decodeDxfUnicode(decodeDxfText(g.value));
        }
    }
    return InsertRead::Truncated;
}

// Succeeds only on reaching the next code 0, which it puts back for the main loop. A file that
// ends first, even after complete coordinates, is a failure. Coordinates that are not given stay
// 0.
bool readPoint(GroupSource& src, vector3<double>& point, std::string& layer, bool& hasZ) {
    hasZ = false;
    point = {0, 0, 0};
    DxfGroup g;
    while (src.next(g)) {
        switch (g.code) {
            case 0:
                src.pushBack(g);
                return true;
            case 8:
                layer = decodeDxfUnicode(g.value);
                break;
            case 10:
                if (!src.coordinate(g, point.x)) {
                    return false;
                }
                break;
            case 20:
                if (!src.coordinate(g, point.y)) {
                    return false;
                }
                break;
            case 30:
                if (!src.coordinate(g, point.z)) {
                    return false;
                }
                // The presence of the group decides, not its value: an explicit height of 0 still
                // makes the point 3D.
                hasZ = true;
                break;
            default:
                break;
        }
    }
    return false;
}

// Appends vertices until the SEQEND, so the caller passes an empty list. The SEQEND is consumed,
// and its own groups, such as a layer, are then skipped by the main loop as groups with a code
// other than 0.
bool readPolyline(GroupSource& src, ShapeBudget& budget, std::vector<vector3<double>>& vertices,
                  std::string& layer, bool& closed, bool& hasZ) {
    closed = hasZ = false;
    bool inVertex = false, inHeader = true, haveElevation = false;
    double elevation = 0;
    vector3<double> vertex{0, 0, 0};
    DxfGroup g;
    while (src.next(g)) {
        switch (g.code) {
            case 0:
                // A vertex is complete only when the next entity starts, because its groups may
                // come in any order.
                if (inVertex) {
                    if (haveElevation) {
                        vertex.z = elevation;
                    }
                    // The budget is asked before the vector grows, so a refused file never adds
                    // the vertex.
                    if (!budget.takeVertices(1)) {
                        return false;
                    }
                    vertices.push_back(vertex);
                    inVertex = false;
                }
                if (isEntity(g, "VERTEX")) {
                    // Clears the coordinates of the vertex before, so that one given without a
                    // group 30 gets 0 and not its neighbour's height.
                    vertex = {0, 0, 0};
                    inVertex = true;
                    inHeader = false;
                } else if (isEntity(g, "SEQEND")) {
                    return true;
                } else {
                    inHeader = false;
                }
                break;
            case 8:
                layer = decodeDxfUnicode(g.value);
                break;
            case 10:
                if (!src.coordinate(g, vertex.x)) {
                    return false;
                }
                break;
            case 20:
                if (!src.coordinate(g, vertex.y)) {
                    return false;
                }
                break;
            case 30:
                if (!src.coordinate(g, vertex.z)) {
                    return false;
                }
                if (inHeader) {
                    elevation = vertex.z;
                    haveElevation = hasZ = true;
                }
                break;
            case 70: {
                // Tested bit by bit: a value of 9 sets both closed and hasZ. The closed flag is
                // what later makes the feature an area.
                const int flags = AttributeValue(g.value).toInt();
                closed = closed || (flags & 1) != 0;
                hasZ = hasZ || (flags & 8) != 0;
                break;
            }
            default:
                break;
        }
    }
    return false;
}

}  // namespace

// A control character becomes a caret and the character 64 places higher, so a line feed (10) is
// written as "^J" (74) and cannot break the two-line groups. A caret itself becomes a caret and a
// blank.
std::string encodeDxfText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the cast, bytes of UTF-8 characters would be negative where char is signed and
        // would pass for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            out += '^';
            out += static_cast<char>(u + 64);
        } else if (c == '^') {
            out += "^ ";
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes encodeDxfText. A caret at the very end, or before a character that forms no pair with it,
// stays as it is.
std::string decodeDxfText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next == ' ') {
                out += '^';
                ++i;
                continue;
            }
            // The range is 64 to 95, which maps back to 0 to 31: "^J" gives 74 - 64 = 10, a line
            // feed.
            if (next >= 64 && next < 64 + 0x20) {
                out += static_cast<char>(next - 64);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Keeps ASCII letters and digits and joins the kept runs with a single underscore: " Road #7 "
// becomes "Road_7". Bytes of characters outside ASCII count as gaps, and a text with nothing to
// keep gives an empty name.
std::string DxfShapeWriter::dxfName(const std::string& text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        const bool keep =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!keep) {
            gap = true;
            continue;
        }
        // The underscore waits for the next kept character, which is why leading and trailing gaps
        // leave none.
        if (gap && !out.empty()) {
            out += '_';
        }
        gap = false;
        out += c;
    }
    return out;
}

// Passes over the features before writing, because the header needs the bounds and the code page,
// and the block needs the names used by all of them.
std::string DxfShapeWriter::dxfText(const ShapeFeatureSet& set) {
    DxfBounds bounds;
    // The set gives one ATTDEF per name however many features share it, in sorted order, so equal
    // input gives equal text.
    std::set<std::string> names;
    for (const auto& f : set.features) {
        for (const auto& v : f.vertices) {
            bounds.minX = std::min(bounds.minX, v.x);
            bounds.minY = std::min(bounds.minY, v.y);
            bounds.maxX = std::max(bounds.maxX, v.x);
            bounds.maxY = std::max(bounds.maxY, v.y);
        }
        for (const auto& name : f.attributeNames()) {
            if (carriedAttribute(name)) {
                names.insert(name);
            }
        }
    }
    // Names go through the encoder like values do, so both take part in the choice of code page.
    std::vector<std::string> texts(names.begin(), names.end());
    for (const auto& f : set.features) {
        for (const auto& name : f.attributeNames()) {
            if (carriedAttribute(name)) {
                texts.push_back(f.attribute(name).text);
            }
        }
    }
    DxfTextEncoder text(DxfTextEncoder::codePageFor(texts));
    DxfOut out;
    out.group(0, "SECTION");
    out.group(2, "HEADER");
    out.group(9, "$ACADVER");
    // AC1009 sorts below AC1021, so drawingEncoding takes the declared code page when this file is
    // read back.
    out.group(1, "AC1009");
    out.group(9, "$DWGCODEPAGE");
    out.group(3, "ANSI_" + std::to_string(text.codePage()));
    // Without a vertex the bounds still hold their inverted starting values, which must not reach
    // the header.
    if (bounds.valid()) {
        const std::pair<const char*, bool> variables[] = {
            {"$LIMMIN", false}, {"$LIMMAX", true}, {"$EXTMIN", false}, {"$EXTMAX", true}};
        for (const auto& [variable, isMax] : variables) {
            out.group(9, variable);
            out.real(10, 10, isMax ? bounds.maxX : bounds.minX);
            out.real(20, 10, isMax ? bounds.maxY : bounds.minY);
        }
    }
    out.group(999, std::string("Created by ") + kProductTitle);
    out.group(0, "ENDSEC");
    // An INSERT is written only for a feature with a carried attribute, and then names is not
    // empty, so the block it refers to is defined.
    if (!names.empty()) {
        out.group(0, "SECTION");
        out.group(2, "BLOCKS");
        out.group(0, "BLOCK");
        out.group(8, "FeatureAttribs");
        out.integer(70, 0);
        out.group(2, "FEATURE");
        out.group(3, "FEATURE");
        out.group(10, "0.00000000");
        out.group(20, "0.00000000");
        for (const auto& name : names) {
            out.group(0, "ATTDEF");
            out.group(8, "FeatureAttribs");
            out.integer(70, 0);
            out.group(1, "");
            out.group(2, text(name));
            out.group(3, text(name));
            out.group(10, "0.00000000");
            out.group(20, "0.00000000");
            out.group(40, "1.00000000");
        }
        out.group(0, "ENDBLK");
        out.group(0, "ENDSEC");
    }
    out.group(0, "SECTION");
    out.group(2, "ENTITIES");
    for (const auto& f : set.features) {
        writeAttributes(out, f, bounds, text);
        if (f.type == ShapeFeature::Point) {
            writePoint(out, f);
        } else if (f.type == ShapeFeature::Line || f.type == ShapeFeature::Area) {
            writePolyline(out, f);
        }
    }
    out.group(0, "ENDSEC");
    out.group(0, "EOF");
    return out.text();
}

// Writes the drawing and its ".prj" companion as one set. The steps run in order and the first
// failure skips the rest; its reason goes to error, which may be null.
bool DxfShapeWriter::write(const ShapeFeatureSet& set, const std::string& path,
                           std::string* error) const {
    StagedFileSet files;
    if (files.claim({shapefileCompanion(path, ".prj"), path}) &&
        files.stage(shapefileCompanion(path, ".prj"), set.crs.wkt()) &&
        files.stage(path, dxfText(set)) && files.commit(path)) {
        return true;
    }
    if (error) {
        *error = files.error();
    }
    return false;
}

// Starts from an empty feature set on each call, so a reader can be used again. After a failure
// the features read up to that point remain in featureSet.
bool DxfShapeReader::readStream(std::istream& in) {
    featureSet = ShapeFeatureSet();
    error_.clear();
    GroupSource src(in);
    ShapeBudget budget(limits);
    // The budget is asked first: a refusal makes the entity readers return false just as a cut-off
    // file does, and would otherwise be reported as one.
    const auto fail = [&] {
        error_ = !budget.refusal().empty() ? budget.refusal()
                 : src.error().empty()     ? "the file ends inside an entity"
                                           : src.error();
        return false;
    };
    // Lives across rounds of the loop: an INSERT puts its NAME here, and the next POLYLINE or
    // POINT completes the feature.
    ShapeFeature current;
    DxfGroup g;
    std::string version, codePage;
    unknownCodePage_.clear();
    while (src.next(g)) {
        if (g.code == 9) {
            // The header variables that say how the text is encoded; their value is the next
            // group (read as the text before them was, which is ASCII in every drawing).
            const std::string variable = trim(g.value);
            DxfGroup value;
            if ((variable == "$ACADVER" || variable == "$DWGCODEPAGE") && src.next(value)) {
                // A code 0 here means the variable has no value, so the entity goes back to be
                // read as usual.
                if (value.code == 0) {
                    src.pushBack(value);
                    continue;
                }
                (variable == "$ACADVER" ? version : codePage) = trim(value.value);
                // The two variables may come in either order, so the encoding is worked out again
                // after each from what is known so far.
                src.setEncoding(drawingEncoding(version, codePage));
                unknownCodePage_ = src.decoder().known() ? std::string() : codePage;
            }
            continue;
        }
        // Passes over the groups of sections, tables and entities that are not read here.
        if (g.code != 0) {
            continue;
        }
        std::string layer;
        if (isEntity(g, "INSERT")) {
            std::string name;
            const InsertRead result = readInsertName(src, name);
            if (result == InsertRead::Truncated) {
                return fail();
            }
            if (result == InsertRead::Named) {
                current.setAttribute("NAME", AttributeValue(name));
            }
            continue;
        }
        if (isEntity(g, "POLYLINE")) {
            bool closed = false;
            // The feature is charged before its groups are read, and a refusal short-circuits the
            // reading.
            if (!budget.takeFeature() ||
                !readPolyline(src, budget, current.vertices, layer, closed, current.hasZ)) {
                return fail();
            }
            current.type = closed ? ShapeFeature::Area : ShapeFeature::Line;
        } else if (isEntity(g, "POINT")) {
            vector3<double> point;
            if (!budget.takeFeature() || !budget.takeVertices(1) ||
                !readPoint(src, point, layer, current.hasZ)) {
                return fail();
            }
            current.type = ShapeFeature::Point;
            current.vertices.push_back(point);
        } else {
            // Other entities are ignored without resetting current, so a pending NAME waits for
            // the next geometry.
            continue;
        }
        // Turns the underscores that dxfName put in back into blanks: "Road_7" is read as "Road
        // 7". Underscores of the original layer name become blanks too.
        std::replace(layer.begin(), layer.end(), '_', ' ');
        layer = trim(layer);
        if (current.layerName() != layer) {
            current.setAttribute("LAYER", AttributeValue(layer));
        }
        // Charged once the attributes are complete, so NAME and LAYER both count towards the
        // limit.
        for (const auto& [key, value] : current.attributes) {
            if (!budget.takeAttribute(key, value.text)) {
                return fail();
            }
        }
        featureSet.features.push_back(std::move(current));
        // A moved-from feature has no defined content, so a fresh one keeps attributes and
        // vertices from running into the next.
        current = ShapeFeature();
    }
    if (!src.error().empty()) {
        return fail();  // stopped by a line past the bound, not by the end of the file
    }
    return true;
}

bool DxfShapeReader::read(const std::string& path) {
    if (const std::string why = nonRegularFileReason(path); !why.empty()) {
        error_ = path + ": " + why;
        return false;
    }
    error_.clear();
    // Binary mode leaves line ends untouched; GroupSource removes the carriage returns itself.
    utf8::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        const std::string why = unreadableFileReason(path);
        error_ = path + ": " + (why.empty() ? "the file cannot be opened" : why);
        return false;
    }
    LimitedInput in(file, maxFileBytes);
    const bool read = readStream(in);
    // Asked before the result of readStream: input cut off at the limit can look like a broken or
    // a complete drawing, and the size is the real reason.
    if (in.exceeded()) {
        error_ = inputLimitMessage(path, maxFileBytes);
        return false;
    }
    if (!read) {
        error_ = path + ": " + error_;
        return false;
    }
    // An unknown code page is only a warning; the features are kept.
    if (!unknownCodePage_.empty()) {
        logOut() << "warning: " << path << ": code page \"" << unknownCodePage_
                 << "\" is not known; its text is read as UTF-8 where it is UTF-8, else as "
                    "ISO-8859-1"
                 << std::endl;
    }
    // The companion is optional. When it is absent, too long or not understood, the read still
    // succeeds and featureSet.crs stays as readStream left it.
    utf8::ifstream prjFile(shapefileCompanion(path, ".prj"));
    if (prjFile.is_open()) {
        // A ".prj" holds one WKT; a huge file is no coordinate system and is not read whole.
        LimitedInput prj(prjFile, kMaxPrjTextBytes);
        std::string text, line;
        // Lines are joined without a separator, so a WKT broken over several lines is parsed as
        // one text.
        while (std::getline(prj, line)) {
            text += line;
        }
        CoordinateSystem crs;
        if (!prj.exceeded() && crs.init(text)) {
            featureSet.crs = crs;
        }
    }
    return true;
}

}  // namespace orb
