/*
 * Reads and writes the description entry of one project archive and forms the key folder names and
 * paths around it. Both directions go through a local object: a parsed tree is handed over only
 * after its root name matches, and a written archive counts only once close() succeeds.
 */
#include "project/archive/internal/project_xml_io.h"

#include "formats/zip/xml_entry.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"

namespace orb::internal {

bool readDescription(const std::string& path, const std::string& rootName, XMLDocument& document) {
    ZipReader reader;
    // An empty path fails here, before the reader is opened.
    if (path.empty() || !reader.open(path, true)) {
        return false;
    }
    XMLDocument parsed("");
    std::string message;
    const XMLReadStatus status =
        readXMLEntry(reader, kDescriptionEntry, parsed, XMLLimits(), &message);
    if (status == XMLReadStatus::OverLimit) {
        // Said plainly: "Can't read project" alone would send the user looking for damage.
        throw disk_io_error("Can't read project: " + path + ": " + message);
    }
    if (status != XMLReadStatus::Parsed || !parsed.root || parsed.root->name != rootName) {
        return false;
    }
    // Shares the parsed root with the caller; earlier failures leave `document` as it was.
    document.root = parsed.root;
    return true;
}

bool writeDescription(const std::string& path, const XMLDocument& document) {
    ZipWriter writer;
    if (!writer.open(path, OutputUse::ProjectData)) {
        return false;
    }
    writer.beginEntry(kDescriptionEntry, true);
    // close() is the verdict on every byte written before it.
    (void)writeString(writer, document.toString());
    return writer.close();
}

std::string keyFolderName(std::int64_t key) {
    // The cast wraps modulo 2^32: key -1 becomes "4294967295".
    return std::to_string(std::uint32_t(key));
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace orb::internal
