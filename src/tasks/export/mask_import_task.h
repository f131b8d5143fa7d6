#pragma once

// The mask import task: new masks for the cameras of a frame (plane 0), made by one of four
// methods and combined with each camera's mask by one of four operations. A mask is one 8-bit
// channel of the camera's image size (its sensor's, plane 0): 255 keeps a pixel, 0 masks it.
//
// Methods (`method`): 0 the photo's alpha (above 128 keeps); 1 a mask file per camera, whose alpha
// channel, or first channel when it has none, decides (above 128 keeps); 2 the photo against a
// background image per camera (segmentMask, image/processing/mask_segmentation.h, with
// `tolerance` and the colour fit on); 3 the silhouette of the frame's model seen through each
// aligned camera. Files of methods 1 and 2 are named by the per-camera template `path`
// (expandCameraTemplate; {filenum} the camera's position in the list), confined as outputs are
// (tasks/output_paths.h): a plain name in the template's folder, inside the network root.
//
// Operations (`operation`), new mask N with old mask O: 0 N replaces O; 1 union of the masked
// areas (kept where both keep); 2 intersection (kept where either keeps); 3 difference, the new
// masked area taken out of the old one (masked only where O masks and N keeps). Under 2 and 3 a
// camera without an old mask of its size ends without a mask (nothing is read for it).
//
// Cameras: `cameras`, or every camera of the chunk (enabled or not), in ascending key order.
// Cameras without a photo are skipped, and under method 3 unaligned ones, all without a word.
//
// Limits: a mask or background file is measured from its header first, so one of another size
// is refused before it is decoded; photos are decoded within the decoding budget
// (image/core/decode_budget.h).
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range (a method or operation
// outside 0..3) or a refused file name; null_frame, null_chunk; null_model (method 3, before any
// camera changes); std::runtime_error "Can't load image: " or "Image resolution mismatch: " with
// the photo's path and the reason in brackets (the system's or the decoder's words, the two
// sizes), at once (methods 0 and 2; earlier cameras keep their new masks). A mask or background
// file that cannot be read or has another size skips its camera with the log line "Warning! "
// and the message "Can't load image: " or "Image resolution mismatch: " with the file name and
// the reason; after the last camera the task fails with the last such message. Either failure
// message then says, on a line of its own, for how many of the cameras masks were imported and
// names the files not used ("Masks imported for 3 of 46 cameras; not for 43, whose files were
// not used: a_mask.png, ... and 33 more.").
// Threads: the caller's; each mask is stored as soon as its camera is done.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/model/entity_table.h"
#include "tasks/task.h"

namespace orb {

class TaskImportMasks : public TaskOf<TaskImportMasks> {
  public:
    static constexpr const char* kName = "ImportMasks";
    static constexpr int kScope = FrameScope;

    enum Method : std::int32_t { Alpha = 0, File = 1, Background = 2, Model = 3 };
    enum Operation : std::int32_t { Replacement = 0, Union = 1, Intersection = 2, Difference = 3 };

    std::string path = "{filename}_mask.png";  // "path": mask or background file per camera
    std::int32_t method = Alpha;               // "method"
    std::int32_t operation = Replacement;      // "operation"
    std::int32_t tolerance = 10;               // "tolerance": background method, 0..255
    KeySet cameras;                            // "cameras": empty, every camera of the chunk

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The mask or background file of each camera (methods 1 and 2), as the run names them.
    std::vector<std::string> frameInputs(const std::shared_ptr<Frame>& frame) const override;
    // A frame and a camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
    // The alpha and model methods read no file: only the others need their "path".
    void checkNeededParams() const override;
};

}  // namespace orb
