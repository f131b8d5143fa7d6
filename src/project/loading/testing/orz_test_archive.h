#pragma once

// Zipped projects built in memory for the loader's tests and fuzz harness: a doc.xml text and
// named members written through ZipWriter, then loaded into an OrzTestDocument.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/zip/zip_writer.h"
#include "foundation/progress.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_document.h"

namespace orb::orz_test {

// The project path the tests load from; relative photo paths resolve against its folder.
inline constexpr const char* kProjectPath = "/data/p/project.orz";

// An archive holding `doc` as "doc.xml" (when not null) and the members, in that order, all
// deflated or all stored.
inline std::string buildOrz(const char* doc,
                            const std::vector<std::pair<std::string, std::string>>& members = {},
                            bool compress = true) {
    std::ostringstream out;
    ZipWriter writer;
    if (!writer.openStream(out)) {
        return {};
    }
    if (doc) {
        writer.beginEntry("doc.xml", compress);
        writer << doc;
    }
    for (const auto& [name, bytes] : members) {
        writer.beginEntry(name, compress);
        writer.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return writer.close() ? out.str() : std::string();
}

// Loads the archive bytes into the document; returns the error text, empty on success.
inline std::string loadOrzBytes(const std::string& bytes, OrzTestDocument& document,
                                const ProgressCallback& progress = ProgressCallback()) {
    std::istringstream in(bytes);
    ProjectArchiveReader reader(document);
    try {
        reader.loadStream(in, kProjectPath, progress);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

inline std::string loadOrz(const char* doc, OrzTestDocument& document,
                           const std::vector<std::pair<std::string, std::string>>& members = {}) {
    return loadOrzBytes(buildOrz(doc, members), document);
}

}  // namespace orb::orz_test
