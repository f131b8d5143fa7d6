/*
 * Checks whether a TIFF file is still whole by walking its structure, without decoding any pixels.
 * The entry point measures the file and hands the open stream to a walker, which reads the byte
 * order and offset size from the header and then takes directories from a queue. Each directory
 * has its strip or tile ranges compared with the file size and adds its SubIFDs and its successor
 * to the queue. The first problem ends the walk and comes back as a phrase; an empty string means
 * that none was found.
 */
#include "image/formats/tiff_completeness.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "foundation/input_files.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kSubIfds = 330;

// Bytes of one value of a TIFF field type that tables use (SHORT, LONG, IFD, LONG8, IFD8);
// 0 for any other type.
unsigned valueBytes(std::uint16_t type) {
    switch (type) {
        case 3:
            return 2;
        case 4:
        case 13:
            return 4;
        case 16:
        case 18:
            return 8;
        // The 0 makes values() refuse the table before it would divide by the size.
        default:
            return 0;
    }
}

// One table entry of a directory as stored: its type, count and the bytes of its value field.
struct Entry {
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint8_t field[8] = {};
    // Tells an absent tag from one stored with a count of 0.
    bool present = false;
};

// Holds the stream by reference, so the stream must outlive the walk. The byte order and offset
// size found by run() govern every later read, and the two budgets are shared by all directories,
// which bounds the total work on a damaged file.
class TiffWalk {
  public:
    TiffWalk(std::istream& in, std::uint64_t size) : in_(in), size_(size) {}

    std::string run() {
        std::uint8_t head[16] = {};
        // A classic header takes 8 bytes and a BigTIFF one 16, so a file of 8 to 15 bytes is read
        // only as far as the classic header goes.
        if (size_ < 8 || !read(0, head, size_ < 16 ? 8 : 16)) {
            return "it is no TIFF file any more";
        }
        if (head[0] == 'I' && head[1] == 'I') {
            little_ = true;
        } else if (head[0] != 'M' || head[1] != 'M') {
            return "it is no TIFF file any more";
        }
        // The byte order has to be settled before this first call of number().
        const std::uint16_t magic = number(head + 2, 2);
        std::uint64_t first = 0;
        if (magic == 42) {
            first = number(head + 4, 4);
        } else if (magic == 43 && size_ >= 16 && number(head + 4, 2) == 8 &&
                   number(head + 6, 2) == 0) {
            big_ = true;
            first = number(head + 8, 8);
        } else {
            return "it is no TIFF file any more";
        }
        if (first == 0) {
            return "it is no TIFF file any more";
        }
        // Every directory and table of a whole file takes bytes of its own: more entries or
        // values than the file holds bytes for are a loop or overlapping directories.
        entryBudget_ = size_ / (big_ ? 20 : 12) + 1;
        valueBudget_ = size_ + 8;
        std::deque<std::uint64_t> pending{first};
        std::set<std::uint64_t> seen;
        // Images are numbered in queue order, SubIFDs included: if the first directory has one
        // SubIFD and a successor, the SubIFD is image 1 and the successor image 2.
        for (std::uint64_t image = 0; !pending.empty(); ++image) {
            const std::uint64_t at = pending.front();
            pending.pop_front();
            if (!seen.insert(at).second) {
                return said(image, "is damaged (its directories form a loop)");
            }
            std::string why = directory(at, image, pending);
            if (!why.empty()) {
                return why;
            }
        }
        return std::string();
    }

  private:
    std::string said(std::uint64_t image, const std::string& what) const {
        return "its image " + std::to_string(image) + " " + what;
    }
    std::string pastTheEnd(std::uint64_t image, const char* verb) const {
        return said(image, std::string(verb) + " past its end (" + std::to_string(size_) +
                               " bytes): another program cut it short");
    }

    bool read(std::uint64_t at, std::uint8_t* out, std::uint64_t n) {
        // Comparing n with the bytes left, rather than at + n with the size, cannot wrap around
        // for huge offsets taken from the file.
        if (at > size_ || n > size_ - at) {
            return false;
        }
        // A stream whose fail bit is set ignores seeks, so the state is cleared first.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        return in_.gcount() == static_cast<std::streamsize>(n);
    }

    // Assembles an unsigned value in the file's byte order, whatever the host's. The bytes 2A 00
    // in a little-endian file and 00 2A in a big-endian one both give 42.
    std::uint64_t number(const std::uint8_t* p, unsigned bytes) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned shift = 8 * (little_ ? i : bytes - 1 - i);
            value |= std::uint64_t(p[i]) << shift;
        }
        return value;
    }

    // The directory at `at`: its strips or tiles inside the file, its SubIFDs and the next
    // directory queued.
    std::string directory(std::uint64_t at, std::uint64_t image,
                          std::deque<std::uint64_t>& pending) {
        // A classic directory at offset 8 with 3 entries has its count at 8, its entries from 10
        // and the link to the next directory at 10 + 3 * 12 = 46.
        const unsigned countBytes = big_ ? 8 : 2;
        const unsigned entryBytes = big_ ? 20 : 12;
        const unsigned nextBytes = big_ ? 8 : 4;
        std::uint8_t raw[20] = {};
        if (!read(at, raw, countBytes)) {
            return pastTheEnd(image, "lies");
        }
        const std::uint64_t count = number(raw, countBytes);
        if (count > entryBudget_) {
            return at + countBytes + count * entryBytes > size_
                       ? pastTheEnd(image, "lies")
                       : said(image, "is damaged (its directories overlap)");
        }
        entryBudget_ -= count;
        Entry offsets, counts, tileOffsets, tileCounts, subIfds;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!read(at + countBytes + i * entryBytes, raw, entryBytes)) {
                return pastTheEnd(image, "lies");
            }
            Entry entry;
            entry.type = static_cast<std::uint16_t>(number(raw + 2, 2));
            entry.count = number(raw + 4, big_ ? 8 : 4);
            // The field stays in file order because only values() can tell, from type and count,
            // whether it holds the values or their offset.
            std::memcpy(entry.field, raw + (big_ ? 12 : 8), big_ ? 8 : 4);
            entry.present = true;
            switch (number(raw, 2)) {
                case kStripOffsets:
                    offsets = entry;
                    break;
                case kStripByteCounts:
                    counts = entry;
                    break;
                case kTileOffsets:
                    tileOffsets = entry;
                    break;
                case kTileByteCounts:
                    tileCounts = entry;
                    break;
                case kSubIfds:
                    subIfds = entry;
                    break;
                default:
                    break;
            }
        }
        std::uint8_t nextRaw[8] = {};
        // The link is read even if it turns out to be 0, so a directory cut just before it counts
        // as incomplete.
        if (!read(at + countBytes + count * entryBytes, nextRaw, nextBytes)) {
            return pastTheEnd(image, "lies");
        }
        // One tile table is enough to choose tiles; if its partner is absent, that list stays
        // empty and the image is reported as naming no data.
        const bool tiled = tileOffsets.present || tileCounts.present;
        std::vector<std::uint64_t> starts, lengths;
        std::string why;
        if (!values(tiled ? tileOffsets : offsets, starts, image, why) ||
            !values(tiled ? tileCounts : counts, lengths, image, why)) {
            return why;
        }
        if (starts.empty() || lengths.empty()) {
            return said(image, "names no data");
        }
        if (starts.size() != lengths.size()) {
            return said(image, "is damaged (its tables of data differ in length)");
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // In a file of 1000 bytes, data at 900 may be 100 bytes long but not 101.
            if (starts[i] > size_ || lengths[i] > size_ - starts[i]) {
                return pastTheEnd(image, "reaches");
            }
        }
        std::vector<std::uint64_t> children;
        if (subIfds.present && !values(subIfds, children, image, why)) {
            return why;
        }
        for (const std::uint64_t child : children) {
            // An offset of 0 means no directory, since the header lies there.
            if (child != 0) {
                pending.push_back(child);
            }
        }
        if (const std::uint64_t next = number(nextRaw, nextBytes); next != 0) {
            pending.push_back(next);
        }
        return std::string();
    }

    // The values of a table entry, inline or where its field points.
    bool values(const Entry& entry, std::vector<std::uint64_t>& out, std::uint64_t image,
                std::string& why) {
        // An absent entry is no error here: the output stays empty and the caller decides what
        // that means.
        if (!entry.present) {
            return true;
        }
        const unsigned bytes = valueBytes(entry.type);
        if (bytes == 0) {
            why = said(image, "is damaged (a table of an unknown type)");
            return false;
        }
        const unsigned inlineBytes = big_ ? 8 : 4;
        // Dividing the budget avoids overflow in count * bytes and limits the allocation below.
        // With 1008 bytes of budget left, a LONG table may have at most 252 values.
        if (entry.count > valueBudget_ / bytes) {
            why = pastTheEnd(image, "lies");
            return false;
        }
        const std::uint64_t total = entry.count * bytes;
        valueBudget_ -= total;
        std::vector<std::uint8_t> data(static_cast<std::size_t>(total));
        // In a classic file two SHORTs (4 bytes) sit in the field itself, while three (6 bytes)
        // lie at the offset it holds.
        if (total <= inlineBytes) {
            std::memcpy(data.data(), entry.field, static_cast<std::size_t>(total));
        } else if (!read(number(entry.field, inlineBytes), data.data(), total)) {
            why = pastTheEnd(image, "lies");
            return false;
        }
        out.resize(static_cast<std::size_t>(entry.count));
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = number(data.data() + i * bytes, bytes);
        }
        return true;
    }

    std::istream& in_;
    const std::uint64_t size_;
    bool little_ = false;
    bool big_ = false;
    // Set in run() once the entry size is known, then reduced by each directory's entry count.
    std::uint64_t entryBudget_ = 0;
    std::uint64_t valueBudget_ = 0;
};

}  // namespace

std::string incompleteTiff(const std::string& utf8Path) {
    utf8::ifstream in(utf8Path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return lostKeptFileReason(utf8Path, errno);
    }
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    // tellg gives -1 on failure, which must not reach the unsigned cast below, where it would
    // become an enormous size.
    if (end <= 0 || !in) {
        return "it is empty";
    }
    return TiffWalk(in, static_cast<std::uint64_t>(end)).run();
}

}  // namespace orb
