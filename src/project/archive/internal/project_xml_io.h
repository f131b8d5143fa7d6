#pragma once
// What the document, chunk and frame readers and writers of ProjectXml share: the one "doc.xml"
// entry of a description archive, the folder names of keys and a notification block.

#include <cstdint>
#include <string>

#include "document/model/notification_block.h"
#include "foundation/xml_document.h"

namespace orb::internal {

// The name of the description entry of every project archive.
inline constexpr const char* kDescriptionEntry = "doc.xml";

// Reads the "doc.xml" entry of the archive at `path` and parses it into `document`, within the
// limits of one XML document (formats/zip/xml_entry.h).
// Fails: false (document untouched) when the archive does not open, the entry is missing, empty
// or unreadable, the text is not XML or the root element is not named `rootName`; throws
// disk_io_error ("Can't read project: " path ": " and the limit passed) when the entry states or
// holds more than the limits allow.
[[nodiscard]] bool readDescription(const std::string& path, const std::string& rootName,
                                   XMLDocument& document);

// Writes the document as the single deflated entry "doc.xml" of a new archive at `path`
// (through a temporary file renamed into place). Fails: false; an archive at `path` is then
// unchanged.
[[nodiscard]] bool writeDescription(const std::string& path, const XMLDocument& document);

// A key as the name of its folder: decimal, as an unsigned 32-bit number.
std::string keyFolderName(std::int64_t key);

// `name` inside `folder` ("name" alone when the folder is "").
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace orb::internal
