// The mesh renderer's state stream, which carries an analysed renderer from the node that set up
// a distributed orthomosaic build to the nodes that render its photos.

#include <bit>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "document/model/frame.h"
#include "foundation/progress.h"
#include "ortho/internal/state_stream.h"
#include "ortho/orthoimage_renderer_mesh.h"

namespace orb {
namespace {

// A big-endian build stops here, because its fields would come out byte-swapped for a
// little-endian node reading the same stream.
static_assert(std::endian::native == std::endian::little,
              "the state stream's fields are written in the machine's order, little-endian");

void meshStatePutDoubles(std::ostream& out, const double* values, int n) {
    for (int i = 0; i < n; ++i) {
        internal::putField(out, values[i]);
    }
}

bool meshStateGetDoubles(std::istream& in, double* values, int n) {
    for (int i = 0; i < n; ++i) {
        if (!internal::getField(in, values[i])) {
            return false;
        }
    }
    return true;
}

void meshStatePutLayout(std::ostream& out, const ChannelLayout& l) {
    for (const std::int32_t v :
         {l.count, l.R, l.G, l.B, l.A, l.I, l.Z, l.colorSource, l.alphaSource}) {
        internal::putField(out, v);
    }
}

// Reads into the members through pointers, in exactly the order meshStatePutLayout writes them.
// The stream has no field names, so a member added or moved in one list must change in the other
// too.
bool meshStateGetLayout(std::istream& in, ChannelLayout& l) {
    std::int32_t* fields[] = {&l.count, &l.R, &l.G,           &l.B,          &l.A,
                              &l.I,     &l.Z, &l.colorSource, &l.alphaSource};
    for (std::int32_t* f : fields) {
        if (!internal::getField(in, *f)) {
            return false;
        }
    }
    return true;
}

// Reads the entry count, then for each entry its key, its polynomial count and the coefficients.
// Entries are added to whatever the map already holds, and a key that is already there gets the
// new correction.
bool meshStateGetCorrections(std::istream& in,
                             std::map<EntityKey, ImageColorCorrection>& corrections) {
    std::uint32_t m = 0;
    if (!internal::getField(in, m)) {
        return false;
    }
    for (std::uint32_t i = 0; i < m; ++i) {
        std::uint32_t key = 0, k = 0;
        if (!internal::getField(in, key) || !internal::getField(in, k)) {
            return false;
        }
        // Grown polynomial by polynomial: a damaged count ends at the stream's end.
        ImageColorCorrection correction;
        for (std::uint32_t j = 0; j < k; ++j) {
            ColorPolynomial p;
            for (float& c : p.coefficients) {
                if (!internal::getField(in, c)) {
                    return false;
                }
            }
            correction.push_back(p);
        }
        corrections[key] = std::move(correction);
    }
    return true;
}

}  // namespace

// Writes fields without tags or a version, so load must read them in this order and with these
// widths. With no corrections and an empty system text the sizes are 24 + 128 + 4 + 72 + 4 + 4 +
// 36 + 4 + 8 + 32 = 316 bytes.
bool OrthoimageRendererMesh::save(std::ostream& stream) const {
    if (!stream) {
        return false;
    }
    // Written one coordinate at a time, which gives the same 24 bytes that load reads back as one
    // run of three doubles.
    meshStatePutDoubles(stream, &origin.x, 1);
    meshStatePutDoubles(stream, &origin.y, 1);
    meshStatePutDoubles(stream, &origin.z, 1);
    // In planar mode the analysed matrix already holds the chunk transform; the projection as
    // configured is what a restoring analysis must start from.
    meshStatePutDoubles(stream, useCrs ? outputMatrix.m : projectionMatrix.m, 16);
    internal::putFieldText(stream, outputCrs.wkt());
    meshStatePutDoubles(stream, outputRotation.m, 9);
    internal::putField(stream, static_cast<std::uint32_t>(useCrs ? 1 : 0));
    internal::putField(stream, static_cast<std::uint32_t>(cameraCorrections.size()));
    for (const auto& [key, correction] : cameraCorrections) {
        internal::putField(stream, static_cast<std::uint32_t>(key));
        internal::putField(stream, static_cast<std::uint32_t>(correction.size()));
        for (const ColorPolynomial& p : correction) {
            for (const float c : p.coefficients) {
                internal::putField(stream, c);
            }
        }
    }
    meshStatePutLayout(stream, channelLayout);
    internal::putField(stream, static_cast<std::int32_t>(dataType));
    internal::putField(stream, resolution);
    meshStatePutDoubles(stream, extent.data(), 4);
    // The writes above are not checked one by one: a stream's error state persists until cleared,
    // so this one test covers them.
    return static_cast<bool>(stream);
}

// Restores the saved settings and then analyses the frame's model again. Fields are stored as they
// are read, so a false return can leave some already replaced.
bool OrthoimageRendererMesh::load(std::istream& stream, const std::shared_ptr<Frame>& frame) {
    // Tested before any field is touched. For a null frame or model analyzeMesh would throw,
    // whereas here the caller gets false.
    if (!frame || !frame->model() || !stream) {
        return false;
    }
    double o[3];
    if (!meshStateGetDoubles(stream, o, 3)) {
        return false;
    }
    origin = vector3<double>(o[0], o[1], o[2]);
    Matrix4x4 matrix;
    if (!meshStateGetDoubles(stream, matrix.m, 16)) {
        return false;
    }
    // The mode comes later in the stream, so the matrix goes into both members. Planar analysis
    // sets outputMatrix to projectionMatrix times the chunk transform, which is why
    // projectionMatrix must hold the matrix without that transform.
    outputMatrix = matrix;
    projectionMatrix = matrix;
    if (!internal::getFieldSystem(stream, outputCrs) ||
        !meshStateGetDoubles(stream, outputRotation.m, 9)) {
        return false;
    }
    std::uint32_t mode = 0;
    if (!internal::getField(stream, mode)) {
        return false;
    }
    useCrs = mode != 0;
    std::int32_t type = 0;
    if (!meshStateGetCorrections(stream, cameraCorrections) ||
        !meshStateGetLayout(stream, channelLayout) || !internal::getField(stream, type)) {
        return false;
    }
    dataType = type;
    if (!internal::getField(stream, resolution) || !meshStateGetDoubles(stream, extent.data(), 4)) {
        return false;
    }
    // Rebuilds what the stream does not carry, such as the mesh partition, so it must run after
    // all settings are in place. Nothing is caught here: an exception from the analysis, for
    // instance over an unsupported datum transformation, reaches the caller.
    analyzeMesh(frame, ProgressCallback());
    return true;
}

}  // namespace orb
