#pragma once

// Reading the XML entry of an open zip archive into a document within size and node limits.
//
// Threads: a call uses the reader it is given, so one call per reader at a time. Fails: an
// XMLReadStatus other than Parsed, with a message naming the entry; `document` changes only on
// success; nothing throws except std::bad_alloc.

#include <string>

#include "foundation/xml_document.h"

namespace orb {

class ZipReader;

// Reads the XML entry `name` of the open archive into `document` within `limits`: the "doc.xml"
// of a project, chunk, frame or component archive. An entry whose stated uncompressed size is
// past limits.maxTextBytes is refused before a byte of it is inflated, whatever its method;
// otherwise it is inflated in pieces and parsed as they arrive, and refused as soon as its text
// or nodes pass the limits (foundation/xml_document.h), so a small entry that inflates to a huge
// document costs no more than the limits allow. The archive's own checks refuse stated sizes
// that the compressed data cannot give (zip_reader.h).
// Fails: Unreadable for an absent, empty, damaged or cut-short entry, Malformed, OverLimit;
// `message` (when not null) then names the entry, for example "doc.xml holds 5368709120 bytes
// of XML: more than the limit of 536870912 bytes for one document". `document` changes only on
// XMLReadStatus::Parsed. Nothing throws except std::bad_alloc.
[[nodiscard]] XMLReadStatus readXMLEntry(ZipReader& reader, const std::string& name,
                                         XMLDocument& document,
                                         const XMLLimits& limits = XMLLimits(),
                                         std::string* message = nullptr);

// The same entry read record by record through `handler` (readXMLRecords,
// foundation/xml_document.h): a document too big to hold as a tree, with the same checks and
// messages. Parsed also when the handler ended the read.
[[nodiscard]] XMLReadStatus readXMLEntryRecords(ZipReader& reader, const std::string& name,
                                                XMLRecordHandler& handler,
                                                const XMLLimits& limits = XMLLimits(),
                                                std::string* message = nullptr);

}  // namespace orb
