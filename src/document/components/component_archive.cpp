/*
 * Loads and saves zip archives that hold one XML document beside entries of encoded images. On the
 * read side, readComponentDocument opens the archive and checks the root, locateItemEntry turns a
 * name into a size and offset, and loadItemData later fetches those bytes through readItemEntry
 * and readImageEntryBytes. Sizes stated by the archive are not relied on: imageEntryFits weighs
 * them against the image header and the decoding budget before the bulk of an entry is inflated.
 * On the write side, writeComponentArchive drives a callback that fills the archive, and closes
 * the writer only if that succeeded.
 */
#include "document/components/component_archive.h"

#include <algorithm>
#include <utility>

#include "document/components/image_codecs.h"
#include "formats/zip/xml_entry.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "image/core/decode_budget.h"
#include "image/core/image.h"

namespace orb {

namespace {
const char* const kDocEntry = kComponentDocumentEntry;
}  // namespace

// The first test spares loaded objects the mutex. The second is for a thread that waited while
// another ran `read`: without it the data would be read again and replaced under threads already
// using it.
bool lockedLoad(std::atomic<bool>& loaded, const void* object, const std::function<bool()>& read) {
    if (loaded.load()) {
        return true;
    }
    MutexLocker lock(globalMutexPool().mutexFor(object));
    if (loaded.load()) {
        return true;
    }
    if (!read()) {
        return false;
    }
    // Set after `read` has finished, so a thread that sees true without taking the mutex also sees
    // everything `read` wrote.
    loaded.store(true);
    return true;
}

bool readComponentDocument(const std::string& path, const std::string& rootName, ZipReader& zip,
                           XMLDocument& doc) {
    // `zip` belongs to the caller and stays open on success, ready for locateItemEntry. It may
    // also be open after a false return, when the document rather than the archive was refused.
    if (path.empty() || !zip.open(path, true)) {
        return false;
    }
    // Within the limits of one XML document, checked before and while the entry inflates.
    XMLDocument parsed("");
    // Parsing goes into a local document, and `doc` receives the root only after both the parse
    // and the name test pass.
    if (readXMLEntry(zip, kDocEntry, parsed) != XMLReadStatus::Parsed || !parsed.root ||
        parsed.root->name != rootName) {
        return false;
    }
    doc.root = parsed.root;
    return true;
}

// Repeats the steps of readComponentDocument in the same order, so a condition added to one
// belongs in the other too; otherwise a refused archive could yield an empty reason.
std::string componentDocumentFailure(const std::string& path, const std::string& rootName) {
    if (path.empty()) {
        return "no archive";
    }
    ZipReader zip;
    if (!zip.open(path, true)) {
        const std::string unreadable = unreadableFileReason(stagedFileSource(path));
        return unreadable.empty() ? "it is no whole zip archive (cut short or written over)"
                                  : unreadable;
    }
    XMLDocument parsed("");
    std::string message;
    if (readXMLEntry(zip, kDocEntry, parsed, XMLLimits(), &message) != XMLReadStatus::Parsed) {
        return message.empty() ? kDocEntry + std::string(" is damaged") : message;
    }
    if (!parsed.root || parsed.root->name != rootName) {
        return std::string(kDocEntry) + " describes \"" + (parsed.root ? parsed.root->name : "") +
               "\", not \"" + rootName + "\"";
    }
    return std::string();
}

bool locateItemEntry(const ZipReader& zip, const std::string& name, ArchiveEntryRef& ref) {
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    if (name.empty() || !zip.locateEntry(name, size, offset)) {
        return false;
    }
    ref = ArchiveEntryRef::inArchive(size, offset);
    return true;
}

// For 640 x 480 pixels of 2 bytes: 614400 decoded bytes, times 4 is 2457600, plus the 16 MiB slack
// gives 19234816. The saturating helpers keep huge dimensions from wrapping round to a small
// bound.
std::uint64_t encodedImageBytes(std::uint64_t width, std::uint64_t height,
                                std::uint64_t pixelBytes) {
    return budgetSum(budgetProduct(budgetProduct(budgetProduct(width, height), pixelBytes),
                                   kEncodedBytesPerPixelByte),
                     kImageEntrySlackBytes);
}

namespace {

// The component's own bound on a stated size, before anything is inflated.
bool withinBound(std::uint64_t stated, const ImageEntryBound& bound, std::string& reason) {
    // A size equal to the bound passes; 0 switches the test off.
    if (bound.mostBytes != 0 && stated > bound.mostBytes) {
        reason = "the entry states " + std::to_string(stated) + " bytes, more than " +
                 (bound.what.empty() ? std::string("its image") : bound.what) + " can take (" +
                 std::to_string(bound.mostBytes) + " bytes)";
        return false;
    }
    return true;
}

}  // namespace

bool imageEntryFits(const std::string& head, std::uint64_t stated, std::string& reason,
                    const ImageEntryBound& bound) {
    if (!withinBound(stated, bound, reason)) {
        return false;
    }
    // The image's own bounds first, then the budget: under an address-space limit the budget is
    // small, and the reason that says what the entry holds helps more than the budget's.
    const std::uint64_t budget = decodeBudget();
    const auto pastBudget = [&] {
        reason = "the entry states " + std::to_string(stated) +
                 " bytes, more than the decoding budget of " + std::to_string(budget) + " bytes";
        return false;
    };
    const ImageInfo info = imageInfoOfData(head);
    const std::uint64_t sample = elementSize(info.dataType);
    if (info.width == 0 || info.height == 0 || info.channels <= 0 || sample == 0) {
        // When the stated size is no more than the head, the head is already the whole entry, so a
        // missing header costs no further reading and only the budget is tested.
        if (bound.headerRequired && stated > head.size()) {
            reason = "the entry states " + std::to_string(stated) +
                     " bytes and its first bytes show no image header";
            return false;
        }
        return stated > budget ? pastBudget() : true;  // no header: the budget alone holds
    }
    const std::string size =
        std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels";
    // 64 x 64 pixels with 3 channels of 1 byte decode to 12288 bytes, so such an entry may state
    // at most 4 * 12288 + 16777216 = 16826368 bytes.
    const std::uint64_t decoded =
        budgetProduct(budgetProduct(info.width, info.height),
                      budgetProduct(std::uint64_t(info.channels), sample));
    if (decoded > budget) {
        reason = "its image of " + size + " needs " + std::to_string(decoded) +
                 " bytes to decode, more than the decoding budget of " + std::to_string(budget) +
                 " bytes";
        return false;
    }
    const std::uint64_t most =
        budgetSum(budgetProduct(decoded, kEncodedBytesPerPixelByte), kImageEntrySlackBytes);
    if (stated > most) {
        reason = "the entry states " + std::to_string(stated) + " bytes, more than an image of " +
                 size + " (" + std::to_string(decoded) + " bytes decoded) can take encoded";
        return false;
    }
    // Still needed after the tests above: the slack lets a tiny image state megabytes, which can
    // exceed a small budget although its pixels fit.
    return stated > budget ? pastBudget() : true;
}

bool readItemEntry(const std::string& path, const ArchiveEntryRef& ref, std::string& data,
                   std::string* reason, const ImageEntryBound& bound) {
    std::string why;
    // `reason` may be null, so texts are gathered in `why` and copied out here; returning false
    // lets each failure be a single statement.
    const auto fail = [&](std::string text) {
        if (reason) {
            *reason = std::move(text);
        }
        return false;
    };
    if (path.empty()) {
        return fail("no archive");
    }
    if (ref.entrySize == 0) {
        return fail("no entry");
    }
    if (!withinBound(ref.entrySize, bound, why)) {
        return fail(why);
    }
    ZipReader zip;
    if (!zip.open(path, false)) {
        return fail("the archive cannot be opened");
    }
    zip.openEntryAt(ref.entryOffset);
    if (zip.fail()) {
        return fail("the entry cannot be opened");
    }
    // Room 0, because the size is only what the reference states: memory then grows with the bytes
    // that really arrive.
    if (!readImageEntryBytes(zip, ref.entrySize, data, why, 0, bound)) {
        return fail(why);
    }
    return true;
}

bool readImageEntryBytes(std::istream& in, std::uint64_t size, std::string& data,
                         std::string& reason, std::uint64_t room, const ImageEntryBound& bound) {
    if (!withinBound(size, bound, reason)) {
        return false;
    }
    // The head first: a few hundred kilobytes tell what the whole entry may hold.
    std::string bytes;
    // An entry no longer than the head is read completely here, and the loop below does not run.
    if (!readString(in, bytes, std::min(size, kImageHeadBytes))) {
        reason = kDamagedEntryReason;
        return false;
    }
    if (!imageEntryFits(bytes, size, reason, bound)) {
        return false;
    }
    // Room no larger than the head would gain nothing. The swap keeps the reserved buffer as the
    // one the loop extends, sparing reallocations.
    if (room > bytes.size()) {
        std::string whole;  // reserved before the head is copied in: exactly the room, no more
        whole.reserve(static_cast<std::size_t>(std::min(room, size)));
        whole = bytes;
        bytes.swap(whole);
    }
    // The rest, growing with the bytes that arrive as readString does. A damaged or short entry
    // is a failed read, never data padded with zeros.
    std::uint64_t done = bytes.size();
    while (done < size) {
        // Chunks are at least 1 MiB and otherwise double the data. A 5 MiB entry grows from its
        // 256 KiB head to 1.25, 2.5 and then 5 MiB.
        const std::uint64_t chunk = std::min(size - done, std::max(std::uint64_t{1} << 20, done));
        bytes.resize(static_cast<std::size_t>(done + chunk));
        in.read(bytes.data() + done, static_cast<std::streamsize>(chunk));
        // The buffer was already enlarged by the full chunk, so only gcount tells how much of it
        // is real data.
        const std::uint64_t got = static_cast<std::uint64_t>(in.gcount());
        done += got;
        if (got < chunk || in.fail() || in.bad()) {
            reason = kDamagedEntryReason;
            return false;
        }
    }
    data.swap(bytes);
    return true;
}

bool loadItemData(std::atomic<bool>& loaded, const void* item, const std::string& path,
                  std::uint64_t size, std::uint64_t offset, std::string& data, bool& modified,
                  std::string* reason, const ImageEntryBound& bound) {
    // The entry is read into a local string, so a failure leaves `data` and `modified` alone. Both
    // are assigned before lockedLoad sets `loaded`. If the item is loaded already, nothing here
    // runs and `reason` is not touched.
    return lockedLoad(loaded, item, [&] {
        std::string bytes;
        if (!readItemEntry(path, ArchiveEntryRef::inArchive(size, offset), bytes, reason, bound)) {
            return false;
        }
        data = std::move(bytes);
        modified = false;
        return true;
    });
}

bool writeComponentArchive(const std::string& target, int compressionLevel, ZipWriter& writer,
                           const std::function<bool(ZipWriter&)>& writeEntries) {
    const std::string folder = directoryName(target);
    if (!folder.empty()) {
        (void)makeDirectory(folder);  // an existing folder is fine; open() reports the rest
    }
    writer.setCompressionLevel(compressionLevel);
    if (!writer.open(target, OutputUse::ProjectData)) {
        return false;
    }
    // The callback may return true although a write failed on the stream, so the writer's own
    // state is tested as well before close can put the archive in place.
    if (!writeEntries(writer) || writer.bad()) {
        return false;  // the writer's destructor abandons the temporary file
    }
    return writer.close();
}

bool writeComponentDocument(ZipWriter& writer, const XMLDocument& doc) {
    writer.beginEntry(kDocEntry, true);
    return writeString(writer, doc.toString()) && writer.good();
}

bool writeComponentDocument(ZipWriter& writer, const std::function<bool(std::ostream&)>& write) {
    writer.beginEntry(kDocEntry, true);
    return write(writer) && writer.good();
}

XMLDocument newComponentDocument(const std::string& rootName) {
    XMLDocument doc(rootName);
    doc.root->setAttribute("version", kComponentArchiveVersion);
    return doc;
}

void reportItemProgress(const ProgressCallback& progress, std::size_t i, std::size_t n) {
    // `i` counts from 0: with 4 items the reports are 25, 50, 75 and 100. The test keeps an empty
    // list from dividing by zero.
    if (n != 0) {
        progress.setProgress(100.0 * static_cast<double>(i + 1) / static_cast<double>(n));
    }
}

}  // namespace orb
