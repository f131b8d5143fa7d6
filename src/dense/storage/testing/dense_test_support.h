#pragma once

// Test support shared by the dense storage tests and the tests and benchmarks that score a dense
// cloud: failure messages, injected save failures, folder listings and the points of a cloud.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "formats/zip/zip_staging.h"
#include "foundation/vector.h"

namespace orb::testing {

// The message of the exception `f` throws, or "(nothing thrown)".
std::string thrownMessage(const std::function<void()>& f);

// Entries in a folder.
std::size_t filesIn(const std::string& folder);

// The points of the cloud's finest level, removed ones left out, in chunk coordinates (none for
// a cloud without levels). Fails: the reader's exceptions.
std::vector<vector3<double>> finestLevelPoints(const std::shared_ptr<DenseCloud>& cloud);

// Installed while it lives: fails the `failAt`-th counted file operation, as a full disk or a
// stopped save would; stages nothing. A save of a dense cloud whose node file is written counts
// 1: opening the archive, 2: putting the node file in place, 3: completing the archive (a cloud
// of several tiles counts one placing per node file written, in tile order, before completing);
// one that writes the archive alone counts 1 and 2 for the archive.
class FailingStaging : public ZipStaging {
  public:
    explicit FailingStaging(int failAt);
    ~FailingStaging() override;
    FailingStaging(const FailingStaging&) = delete;
    FailingStaging& operator=(const FailingStaging&) = delete;
    bool stageReplacement(const std::string&, const std::string&) override { return false; }
    std::string stagedSource(const std::string& path) override { return path; }
    bool injectedSaveFailure() override { return ++calls_ == failAt_; }

  private:
    int failAt_;
    int calls_ = 0;
};

}  // namespace orb::testing
