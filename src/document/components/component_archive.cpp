#include "document/components/component_archive.h"

#include <algorithm>
#include <utility>

#include "formats/zip/xml_entry.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"

namespace orb {

namespace {
const char* const kDocEntry = "doc.xml";
}  // namespace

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
    loaded.store(true);
    return true;
}

bool readComponentDocument(const std::string& path, const std::string& rootName, ZipReader& zip,
                           XMLDocument& doc) {
    if (path.empty() || !zip.open(path, true)) {
        return false;
    }
    // Within the limits of one XML document, checked before and while the entry inflates.
    XMLDocument parsed("");
    if (readXMLEntry(zip, kDocEntry, parsed) != XMLReadStatus::Parsed || !parsed.root ||
        parsed.root->name != rootName) {
        return false;
    }
    doc.root = parsed.root;
    return true;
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

bool readItemEntry(const std::string& path, const ArchiveEntryRef& ref, std::string& data) {
    if (ref.entrySize == 0 || path.empty()) {
        return false;
    }
    ZipReader zip;
    if (!zip.open(path, false)) {
        return false;
    }
    zip.openEntryAt(ref.entryOffset);
    if (zip.fail()) {
        return false;
    }
    // A damaged or short entry is a failed read, never data padded with zeros.
    return readString(zip, data, ref.entrySize) && data.size() == ref.entrySize;
}

bool loadItemData(std::atomic<bool>& loaded, const void* item, const std::string& path,
                  std::uint64_t size, std::uint64_t offset, std::string& data, bool& modified) {
    return lockedLoad(loaded, item, [&] {
        std::string bytes;
        if (!readItemEntry(path, ArchiveEntryRef::inArchive(size, offset), bytes)) {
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
    if (!writer.open(target)) {
        return false;
    }
    if (!writeEntries(writer) || writer.bad()) {
        return false;  // the writer's destructor abandons the temporary file
    }
    return writer.close();
}

bool writeComponentDocument(ZipWriter& writer, const XMLDocument& doc) {
    writer.beginEntry(kDocEntry, true);
    return writeString(writer, doc.toString()) && writer.good();
}

XMLDocument newComponentDocument(const std::string& rootName) {
    XMLDocument doc(rootName);
    doc.root->setAttribute("version", kComponentArchiveVersion);
    return doc;
}

void reportItemProgress(const ProgressCallback& progress, std::size_t i, std::size_t n) {
    if (n != 0) {
        progress.setProgress(100.0 * static_cast<double>(i + 1) / static_cast<double>(n));
    }
}

}  // namespace orb
