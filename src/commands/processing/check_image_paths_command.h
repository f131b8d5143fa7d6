#pragma once

// Check Image Paths (type 15, no job name, local only, not made by the factories): the photos of
// chosen cameras are checked on disk (CommandChoosers::checkImages) and, when none is missing or
// changed, "No missing images detected." is shown. The photos pane builds it with its selected
// camera keys. Its dialog (CommandDialogs::configureChunk) sets cameraChoice and framesChosen,
// given hasSelection().
//
// Frames: the chosen positions of the chunk; with no choice the current frame. A choice whose
// positions all lie beyond the chunk checks nothing and says so ("Frame index out of range"),
// rather than checking another frame than the one chosen.
//
// Threads: the interface thread (the check runs its own progress). Fails: false after the
// message; the document never changes.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "document/model/entity_table.h"

namespace orb {

class Camera;

class CommandCheckImagePaths : public AbstractCommand {
  public:
    static constexpr int kType = 15;
    enum CameraChoice : int { SelectedCameras = 0, AllCameras = 1, EntireWorkspace = 2 };

    CommandCheckImagePaths() = default;
    explicit CommandCheckImagePaths(KeySet cameraKeys) : cameraKeys(std::move(cameraKeys)) {}

    int type() const override { return kType; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    // A chunk with cameras.
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    // Whether the dialog may offer "Selected cameras".
    bool hasSelection() const { return !cameraKeys.empty(); }
    // The cameras the check covers, in order.
    std::vector<std::shared_ptr<Camera>> camerasToCheck(const std::shared_ptr<Chunk>& chunk) const;

    int cameraChoice = AllCameras;
    KeySet cameraKeys;                     // the pane's selection
    std::set<std::uint64_t> framesChosen;  // frame positions; empty: the current frame
};

}  // namespace orb
