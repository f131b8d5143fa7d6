// The stub the point refinement task calls with its own arguments: class objects (a shared chunk,
// a point cloud, a progress callback) must pass, which a C variadic refuses under clang.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "alignment/sfm/camera_alignment.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "foundation/progress.h"

namespace orb {
namespace throw_not_implemented_test {

template <typename Call>
std::string messageOf(Call call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no exception";
}

TEST(ThrowNotImplemented, TakesThePointRefinementArguments) {
    const AlignmentParams params;
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    PointCloud cloud;
    const ProgressCallback caller;
    const ProgressAdaptor progress(caller, 30, 40);
    EXPECT_EQ(messageOf([&] { throwNotImplemented(params, chunk, cloud, progress); }),
              "Not implemented");
    EXPECT_EQ(messageOf([&] { throwNotImplemented(params); }), "Not implemented");
    EXPECT_EQ(messageOf([&] { throwNotImplemented(params, 1, "ignored", std::string("x")); }),
              "Not implemented");
}

}  // namespace throw_not_implemented_test

}  // namespace orb
