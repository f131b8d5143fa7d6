#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/progress.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_document.h"

namespace orb {

// The body of the zipped project fuzz target, shared with the test that replays its corpus: the
// bytes are loaded as a zipped project into an in-memory document. A refusal (std::runtime_error)
// is a proper outcome; a crash, a hang or a huge allocation is not. Returns whether the load
// succeeded.
inline bool runProjectArchiveFuzzInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    OrzTestDocument document;
    ProjectArchiveReader reader(document);
    try {
        reader.loadStream(in, "/fuzz/project.orz", ProgressCallback());
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

}  // namespace orb
