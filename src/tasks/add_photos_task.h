#pragma once

// Image files into cameras of a chunk: every file's headers read once, unreadable files dropped,
// the files in natural order of their paths, their images laid out as cameras and frames, each
// camera given its photos, a sensor from the photo metadata, the photo's orientation and, from
// GPS metadata, a reference location.
//
// A task made from a parameter map names its files under "paths" (one path a line); with a
// confined root (PathRoot) each is resolved against it and refused outside it.

#include <cstdint>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

class TaskAddPhotos : public TaskOf<TaskAddPhotos> {
  public:
    static constexpr const char* kName = "AddPhotos";
    static constexpr int kScope = FrameScope;

    // How images become cameras and frames.
    enum ImageLayout : std::int32_t {
        CameraPerImage = 0,  // one camera per image of every file, all in the first frame
        CameraPerFile = 1,   // one camera per file, image k in frame k
        CameraPerLayer = 2,  // one camera per image position, file i in frame i
    };

    std::vector<std::string> paths;
    std::int32_t cameraGroupKey = -1;  // a key naming no group: no group
    std::int32_t layout = CameraPerImage;

    // Adds the files to the chunk of `frame` (the frame itself only leads to its chunk).
    // Every file left out is named in the log with its reader's reason ("Can't read photo <path>
    // (<reason>); left out": document/model/photos_left_out.h).
    // Fails: "Empty file list"; "Can't load photos: " naming each file and its reason when no
    // file can be read (the chunk unchanged); null_frame, null_chunk. A photo that fails to open
    // leaves its camera without it.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;
    void visitParams(ParamVisitor& v) override;

    // The file name after the last "/" or "\"; " [k+1]" appended for image k > 0.
    static std::string cameraLabel(const std::string& path, int imageIndex);
};

}  // namespace orb
