#pragma once

// The tie points of every frame of a chunk, held while a command rebuilds them, so that a
// failed or cancelled rebuild can put the earlier ones back.
//
// Owns: shared references to the frames and their point clouds (loaded when taken).
// Threads: the thread running the command. Fails: the constructor lets a frame's loading error
// through (nothing changed yet).

#include <memory>
#include <utility>
#include <vector>

namespace orb {

class Chunk;
class Frame;
class PointCloud;

namespace internal {

class TiePointsBackup {
  public:
    explicit TiePointsBackup(const std::shared_ptr<Chunk>& chunk);
    // Installs the held clouds again in frames where another cloud (or none) now is.
    void restore() const;

  private:
    std::vector<std::pair<std::shared_ptr<Frame>, std::shared_ptr<PointCloud>>> held_;
};

}  // namespace internal
}  // namespace orb
