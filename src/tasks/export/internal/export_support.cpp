#include "tasks/export/internal/export_support.h"

#include <filesystem>
#include <system_error>

#include "document/model/chunk.h"
#include "foundation/file_utils.h"
#include "foundation/utf8_stream.h"

namespace orb::internal {

void visitCoordinateSystem(ParamVisitor& v, const char* key, CoordinateSystem& crs) {
    std::string wkt = crs.isValid() ? crs.wkt() : std::string();
    const std::string before = wkt;
    v.text(key, wkt, kMaxCrsTextBytes);
    if (wkt == before) {
        return;
    }
    CoordinateSystem parsed;
    if (!wkt.empty() && !parsed.init(wkt)) {
        throw task_parameter_error(key, "not a coordinate system");
    }
    crs = parsed;
}

void refuseSharedFrameOutput(const std::shared_ptr<Chunk>& chunk, const char* key,
                             const std::string& pattern) {
    if (chunk && chunk->frameCount() > 1 && pattern.find("{frame") == std::string::npos) {
        throw task_parameter_error(key, "the chunk has " + std::to_string(chunk->frameCount()) +
                                            " frames and \"" + pattern +
                                            "\" has no {frame} field: every frame would be "
                                            "written onto the same file");
    }
}

std::string OutputNames::add(const std::string& path, const char* key) {
    std::error_code ec;
    const std::filesystem::path place =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (!places_.insert(ec ? path : place.string()).second) {
        throw task_parameter_error(key, "\"" + path + "\" would be written twice");
    }
    return path;
}

bool writeFileStaged(const std::string& path, bool binary,
                     const std::function<bool(std::ostream&)>& body) {
    const std::string temporary = createTemporaryFileFor(path);
    if (temporary.empty()) {
        return false;
    }
    bool good = false;
    try {
        const std::ios_base::openmode mode =
            std::ios_base::out | std::ios_base::trunc |
            (binary ? std::ios_base::binary : std::ios_base::openmode{});
        utf8::ofstream out(temporary, mode);
        good = out.is_open() && body(out);
        out.close();
        good = good && !out.fail();
    } catch (...) {
        (void)removeFile(temporary);  // best effort: the exception is what counts
        throw;
    }
    if (good && renameFile(path, temporary)) {
        return true;
    }
    (void)removeFile(temporary);  // best effort: the failure is reported by the result
    return false;
}

}  // namespace orb::internal
