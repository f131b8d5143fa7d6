// The processing methods of Orbisculp.Chunk as scripts call them: the arguments each one takes.

#include <gtest/gtest.h>

#include "scripting/document/testing/script_checks.h"

namespace orb {
namespace chunk_processing_test {

// An integer argument that stores an enumeration's code takes that enumeration and plain
// integers; a value of another enumeration is refused by name (quality=HighAccuracy would
// otherwise run as UltraQuality, code 1 both). Integer arguments that are counts, 32-bit and
// 64-bit, take any enumeration through its code, as the module's enumerations promise.
TEST(ChunkProcessing, EnumerationArgumentsTakeTheirOwnValuesAndIntegers) {
    ORB_EXPECT_SCRIPT(R"(
import io, sys
def stderr_of(f):
    old, sys.stderr = sys.stderr, io.StringIO()
    try:
        return f(), sys.stderr.getvalue()
    finally:
        sys.stderr = old
O = Orbisculp
document = O.Document()
c = document.addChunk()
quality = "argument 'quality' must be Orbisculp.Quality or int, not "
accuracy = "argument 'accuracy' must be Orbisculp.Accuracy or int, not "
refused = [
    (lambda: c.buildDenseCloud(quality=O.HighAccuracy), quality + "Orbisculp.Accuracy"),
    (lambda: c.buildDenseCloud(O.HighAccuracy), quality + "Orbisculp.Accuracy"),
    (lambda: c.buildDenseCloud(quality=O.Sensor.Type.Frame), quality + "Orbisculp.Sensor.Type"),
    (lambda: c.matchPhotos(accuracy=O.UltraQuality), accuracy + "Orbisculp.Quality"),
    (lambda: c.matchPhotos(O.MosaicBlending), accuracy + "Orbisculp.BlendingMode"),
    (lambda: O.Document().alignChunks([c], accuracy=O.HighQuality), accuracy + "Orbisculp.Quality"),
]
for i, (call, message) in enumerate(refused):
    try:
        result, err = stderr_of(call)
        raise AssertionError(f"case {i}: {result!r} {err!r}")
    except TypeError as e:
        assert str(e) == message, (i, str(e))
# Taken: the task runs and fails for its own reason on the empty chunk.
taken = [
    lambda: c.buildDenseCloud(quality=O.HighQuality),
    lambda: c.buildDenseCloud(quality=2),
    lambda: c.buildDenseCloud(O.LowestQuality),
    lambda: c.matchPhotos(accuracy=O.LowAccuracy),
    lambda: c.matchPhotos(accuracy=0),
    lambda: c.smoothModel(passes=O.MediumFaceCount),
    lambda: c.decimateModel(O.HighFaceCount),
    lambda: c.decimateModel(face_count=O.LowFaceCount),
]
for i, call in enumerate(taken):
    result, err = stderr_of(call)
    assert result is False and err.startswith("Error: "), (i, result, err)
)");
}

}  // namespace chunk_processing_test
}  // namespace orb
