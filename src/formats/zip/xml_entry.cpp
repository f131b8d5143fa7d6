#include "formats/zip/xml_entry.h"

#include <cstdint>
#include <istream>

#include "formats/zip/zip_reader.h"

namespace orb {

namespace {

// The entry's stated size checked, then `read` of its stream; messages name the entry.
template <class Read>
XMLReadStatus readEntryWith(ZipReader& reader, const std::string& name, const XMLLimits& limits,
                            std::string* message, const Read& read) {
    const auto fail = [&](XMLReadStatus status, const std::string& text) {
        if (message) {
            *message = text;
        }
        return status;
    };
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    if (!reader.locateEntry(name, size, position)) {
        return fail(XMLReadStatus::Unreadable, name + " is missing");
    }
    if (size == 0) {
        return fail(XMLReadStatus::Unreadable, name + " is empty");
    }
    if (size > limits.maxTextBytes) {
        return fail(XMLReadStatus::OverLimit, name + " holds " + std::to_string(size) +
                                                  " bytes of XML: more than the limit of " +
                                                  std::to_string(limits.maxTextBytes) +
                                                  " bytes for one document");
    }
    std::string why;
    const XMLReadStatus status = read(reader.openEntry(name), why);
    if (status != XMLReadStatus::Parsed) {
        return fail(status,
                    status == XMLReadStatus::Unreadable ? name + " is damaged" : name + ": " + why);
    }
    return status;
}

}  // namespace

XMLReadStatus readXMLEntry(ZipReader& reader, const std::string& name, XMLDocument& document,
                           const XMLLimits& limits, std::string* message) {
    return readEntryWith(reader, name, limits, message, [&](std::istream& in, std::string& why) {
        return document.readStream(in, limits, &why);
    });
}

XMLReadStatus readXMLEntryRecords(ZipReader& reader, const std::string& name,
                                  XMLRecordHandler& handler, const XMLLimits& limits,
                                  std::string* message) {
    return readEntryWith(reader, name, limits, message, [&](std::istream& in, std::string& why) {
        return readXMLRecords(in, handler, limits, &why);
    });
}

}  // namespace orb
