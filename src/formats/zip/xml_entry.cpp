#include "formats/zip/xml_entry.h"

#include <cstdint>

#include "formats/zip/zip_reader.h"

namespace orb {

XMLReadStatus readXMLEntry(ZipReader& reader, const std::string& name, XMLDocument& document,
                           const XMLLimits& limits, std::string* message) {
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
    const XMLReadStatus status = document.readStream(reader.openEntry(name), limits, &why);
    if (status != XMLReadStatus::Parsed) {
        return fail(status,
                    status == XMLReadStatus::Unreadable ? name + " is damaged" : name + ": " + why);
    }
    return status;
}

}  // namespace orb
