#pragma once

// The lifecycle every data component shares: reading its "doc.xml" under the pool mutex,
// reading one item's entry by its local-header offset, and writing a new archive (data entries,
// then "doc.xml") that replaces the old one only once complete.
//
// A component archive: data entries first, "doc.xml" last, its root named after the component
// with version "1.2.0" (no reader checks it); items name their entries in "path" attributes.
//
// Threads: the functions hold no state; lockedLoad serialises the loads of one object through
// the process-wide mutex pool (hold no other pool mutex while inside it).

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/progress.h"
#include "foundation/thread.h"
#include "foundation/xml_document.h"

namespace orb {

class ZipReader;
class ZipWriter;

// The entry of a component archive that holds its document.
inline constexpr const char* kComponentDocumentEntry = "doc.xml";
// The version written on the root of every component "doc.xml".
inline constexpr const char* kComponentArchiveVersion = "1.2.0";

// Where an item's data lies while it is not in memory, and its flags. An item made in memory
// starts loaded and modified with size and offset 0; one read from "doc.xml" starts neither,
// with its entry's size and local-header offset.
struct ArchiveEntryRef {
    std::uint64_t entrySize = 0;
    std::uint64_t entryOffset = 0;
    bool loaded = true;
    bool modified = true;

    static ArchiveEntryRef inArchive(std::uint64_t size, std::uint64_t offset) {
        return {size, offset, false, false};
    }
};

// What the component of an item entry knows it may hold, before a byte of the entry is read:
// the bound its stated size must keep, on top of the decoding budget and what the image its
// head declares can take (imageEntryFits).
struct ImageEntryBound {
    // The most bytes the entry may state (encodedImageBytes of the image the component holds
    // there); 0 when the component knows no such image.
    std::uint64_t mostBytes = 0;
    // What the most bytes are, for the reason of a refusal ("a depth image of 640 x 480
    // pixels").
    std::string what;
    // The entry must show a readable image header in its first kImageHeadBytes; one that does
    // not may state no more than those bytes (it is then read whole with its head).
    bool headerRequired = false;
};

// The most bytes an encoded image of width x height pixels of `pixelBytes` bytes each can take:
// kEncodedBytesPerPixelByte per decoded byte plus kImageEntrySlackBytes (saturating).
std::uint64_t encodedImageBytes(std::uint64_t width, std::uint64_t height,
                                std::uint64_t pixelBytes);

// The item data read: lockedLoad on the pool mutex of `item`, reading the entry of `size` bytes
// at local-header offset `offset` of the archive at `path` (readItemEntry, within `bound`) into
// `data`, then clearing `modified`; `loaded` is set last, only when every byte arrived.
// Fails: false (nothing changed) when the archive cannot be opened, the size is 0, the size is
// more than the bound or the image the entry holds can take (readItemEntry) or the entry is
// damaged or short; `reason`, when given, then says why.
[[nodiscard]] bool loadItemData(std::atomic<bool>& loaded, const void* item,
                                const std::string& path, std::uint64_t size, std::uint64_t offset,
                                std::string& data, bool& modified, std::string* reason = nullptr,
                                const ImageEntryBound& bound = ImageEntryBound());

// An item whose encoded bytes may stay in the component archive until needed (a mask, a
// thumbnail): the bytes when in memory, its entry's size and local-header offset, and its flags.
// Made in memory it is loaded and modified with empty data; made from an entry it is neither.
// Threads: load may run on several threads at once; the fields are otherwise one thread's.
class ArchiveItem {
  public:
    ArchiveItem() = default;
    ArchiveItem(std::uint64_t size, std::uint64_t offset)
        : entrySize(size), entryOffset(offset), loaded(false), modified(false) {}
    ArchiveItem(const ArchiveItem&) = delete;
    ArchiveItem& operator=(const ArchiveItem&) = delete;
    virtual ~ArchiveItem() = default;

    // The item data read (loadItemData) from the archive at `archivePath`; true at once when
    // loaded. Fails: false when the entry cannot be read in full; the item stays unloaded.
    [[nodiscard]] bool load(const std::string& archivePath) {
        return loadItemData(loaded, this, archivePath, entrySize, entryOffset, data, modified);
    }

    std::string data;  // the encoded image file; empty when none or not in memory
    std::uint64_t entrySize = 0;
    std::uint64_t entryOffset = 0;
    std::atomic<bool> loaded{true};
    bool modified = true;
};

// Double-checked lazy load: true at once when `loaded`; otherwise takes the pool mutex of
// `object`, tests again and calls `read`, setting `loaded` only when it returns true.
// Fails: false when `read` does (nothing set); exceptions of `read` pass, the mutex released.
[[nodiscard]] bool lockedLoad(std::atomic<bool>& loaded, const void* object,
                              const std::function<bool()>& read);

// Opens the archive at `path` with its directory and parses its "doc.xml" into `doc`, within
// the limits of one XML document (formats/zip/xml_entry.h).
// Fails: false when the archive cannot be opened, "doc.xml" is absent, empty or unreadable,
// the text does not parse, it states or holds more than the limits allow, or the root is not
// named `rootName`; `doc` is then unchanged.
[[nodiscard]] bool readComponentDocument(const std::string& path, const std::string& rootName,
                                         ZipReader& zip, XMLDocument& doc);

// Why readComponentDocument refuses the archive at `path`, naming the member where one is at
// fault, in the words a message shows after the archive's name: the system's reason for a file
// that cannot be read ("Permission denied"), "it is no whole zip archive (...)", the entry's own
// account ("doc.xml is missing", "doc.xml is damaged", "doc.xml: <what the parser said>") or a
// root of another name; "" when it reads. Reads the archive again: for a message after a load
// failed.
std::string componentDocumentFailure(const std::string& path, const std::string& rootName);

// Looks up an entry named by a "path" attribute. Fails: false for an empty or absent name.
[[nodiscard]] bool locateItemEntry(const ZipReader& zip, const std::string& name,
                                   ArchiveEntryRef& ref);

// Reads an item's entry bytes from the archive at `path` by its local-header offset, without the
// directory. Every item entry holds an encoded image (a mask, a thumbnail, a texture page, a
// depth image), and a deflated entry may state gigabytes in a file of a few megabytes: so the
// first kImageHeadBytes are inflated first, and the whole entry is read only when its stated
// size fits both the decoding budget (image/core/decode_budget.h) and, when that head shows the
// image's header, what such an image can take encoded (imageEntryFits).
// The component's `bound` is checked before the archive is opened.
// Fails: false when the archive cannot be opened, the size is 0, the size does not fit, or the
// entry cannot be opened or is shorter than its size or damaged (`data` unspecified then);
// `reason`, when given, then says why in a few words ("the entry states 3221225472 bytes, more
// than an image of 64 x 64 pixels ...").
[[nodiscard]] bool readItemEntry(const std::string& path, const ArchiveEntryRef& ref,
                                 std::string& data, std::string* reason = nullptr,
                                 const ImageEntryBound& bound = ImageEntryBound());

// The reason readItemEntry and readImageEntryBytes give for an entry that is damaged or short.
inline constexpr const char* kDamagedEntryReason = "the entry is damaged or cut short";

// The readItemEntry of an entry already opened on `in`, `size` bytes long (a member of a zipped
// project): the head, the check, then the rest. `room` bytes (at most `size`) are reserved once
// the check passed: a stored entry's bytes lie in the file (ZipReader::storedBytesLeft), so its
// room may be made at once; 0 grows the data with the bytes that arrive. A stated size past
// bound.mostBytes is refused before the head is read.
// Fails: false with `reason` (kDamagedEntryReason, or the bound passed); `data` is then
// unchanged.
[[nodiscard]] bool readImageEntryBytes(std::istream& in, std::uint64_t size, std::string& data,
                                       std::string& reason, std::uint64_t room = 0,
                                       const ImageEntryBound& bound = ImageEntryBound());

// Bytes of an item entry inflated to read its image header before the whole entry is read.
inline constexpr std::uint64_t kImageHeadBytes = std::uint64_t{256} << 10;
// An encoded image takes at most this many bytes per byte of its decoded pixels, plus
// kImageEntrySlackBytes of headers and metadata (profiles, previews, comments): generous for
// every codec's worst case (incompressible data, JPEG at full quality, small PNG chunks).
inline constexpr std::uint64_t kEncodedBytesPerPixelByte = 4;
inline constexpr std::uint64_t kImageEntrySlackBytes = std::uint64_t{16} << 20;

// Whether an entry stating `stated` bytes, whose first bytes are `head`, may be read whole: not
// past the decoding budget, and, when `head` holds a readable image header, an image whose
// decoded pixels fit the budget and whose encoding can take that many bytes (at most
// kEncodedBytesPerPixelByte per decoded byte plus kImageEntrySlackBytes). A head without a
// readable header (a TIFF whose directory follows its pixels, bytes of no image format) is held
// to the budget alone, or, with bound.headerRequired, to the head's own size. bound.mostBytes,
// when not 0, holds in every case. Fails: false, with `reason` saying which bound was passed.
[[nodiscard]] bool imageEntryFits(const std::string& head, std::uint64_t stated,
                                  std::string& reason,
                                  const ImageEntryBound& bound = ImageEntryBound());

// Writes a component archive at `target`: creates the target's folder (one level), opens a
// writer at `compressionLevel` and calls `writeEntries`, which writes the data entries and
// returns false to give up; then closes, which moves the archive into place only when every
// byte was written. `writer` is the writer used, still readable after close for locateEntry.
// Fails: false; any archive at `target` is then unchanged, and the temporary file goes when
// `writer` is destroyed.
[[nodiscard]] bool writeComponentArchive(const std::string& target, int compressionLevel,
                                         ZipWriter& writer,
                                         const std::function<bool(ZipWriter&)>& writeEntries);

// Writes `doc` as the deflated "doc.xml" entry (at the writer's level). Fails: false when the
// stream goes bad.
[[nodiscard]] bool writeComponentDocument(ZipWriter& writer, const XMLDocument& doc);
// The same with the text written by `write` into the entry as it goes (XMLStreamWriter): a
// document too big to build as a tree. Fails: false when `write` does or the stream goes bad.
[[nodiscard]] bool writeComponentDocument(ZipWriter& writer,
                                          const std::function<bool(std::ostream&)>& write);

// A new document whose root is `rootName` with version "1.2.0".
XMLDocument newComponentDocument(const std::string& rootName);

// Progress of the i-th of n items written (100 (i + 1) / n).
void reportItemProgress(const ProgressCallback& progress, std::size_t i, std::size_t n);

}  // namespace orb
