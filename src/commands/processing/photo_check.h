#pragma once

// The photo check a local run makes before it starts: the photos that the run would read and
// that are neither held in memory nor present on disk. With none missing the run goes on; with
// some, their paths are logged (the first kMaxListed) and the user is asked whether to go on
// without them (CommandDialogs::ask; headless the answer is Cancel, so the run does not start).
//
// Threads: the interface thread (it may ask). Fails: never; a frame that cannot be loaded counts
// as having no photos to check (the run itself reports it).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "document/model/entity_table.h"

namespace orb {

class Chunk;

inline constexpr std::size_t kMaxListed = 10;

// The question asked when photos are missing.
std::string missingPhotosQuestion(std::size_t missing);
// The missing photo paths of the enabled cameras in the frames of `frameKeys` (empty: every
// frame), only of `cameras` when that is not empty; each path once, in camera order.
std::vector<std::string> missingPhotos(const std::shared_ptr<Chunk>& chunk,
                                       const KeySet& frameKeys = {}, const KeySet& cameras = {});
// True when nothing is missing or the user chose to go on.
bool checkChunkImages(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys = {},
                      const KeySet& cameras = {});

}  // namespace orb
