#pragma once

// Keypoint detection on one image (one plane of one frame camera): the full keypoint set (at
// most keypointLimit keypoints with 128-byte descriptors and a colour each) and the subset (at
// most 2048 keypoints spread over the image, black colours) that pair selection matches. A
// spherical (equirectangular) photo is detected in three re-projections (a cylindrical band
// around the horizon and perspective views of the two poles) whose keypoints are mapped back.
//
// Threads: one call per image at a time; the conversions, warps, detector and colour sampling
// run parallel loops inside.

#include <memory>
#include <stdexcept>
#include <string>

#include "alignment/features/matching_types.h"
#include "foundation/matrix.h"

namespace orb {

class Camera;
class Photo;
struct Calibration;

// A photo whose pixels cannot be read (a missing, damaged or truncated file): "Can't load image: ",
// the photo's path and why (Photo::loadFailureMessage). A std::runtime_error, so a caller that
// catches those sees it unchanged; matchPhotos catches this one to leave the photo out and go on.
class image_load_error : public std::runtime_error {
  public:
    explicit image_load_error(const Photo& photo);
    ~image_load_error() override;
    // The photo's path as the photo holds it.
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Fills width, height (0 for a spherical photo), descriptorLength, keypoints, descriptors and
// colors of both sets (created empty by the caller; cameraKey and plane are the caller's).
// Plane 0's mask serves every plane and is applied only with params.filterMask.
// Fails: null_camera; null_chunk when the camera left its chunk; null_photo without a photo;
// image_load_error "Can't load image: <path> (<why>)" when the photo has no pixels,
// std::runtime_error "Image size mismatch: <path>" when it is not of its sensor's size (the
// camera's read), both sets untouched; std::bad_alloc.
void detectKeypoints(const MatchingParams& params, const std::shared_ptr<Camera>& camera, int plane,
                     ColorKeypoints& full, ColorKeypoints& subset);

// Appends the keypoints and descriptors of `source` to `destination`, keeping the polarity
// groups contiguous (destination's keypoints first within a group). Nothing for a source without
// keypoints or a non-empty destination of another descriptor length; width, height and colors of
// the destination are not touched.
void mergeKeypoints(Keypoints& destination, const Keypoints& source);

// Empties the keypoint and descriptor arrays (capacity kept).
void clearKeypoints(Keypoints& set);

// Moves every keypoint from a view's pixels into the photo's: unprojected with the view
// calibration, rotated by R (photo direction = R x view direction), projected with the photo's.
void mapKeypointsToCamera(Keypoints& keypoints, const Matrix3x3& R,
                          const Calibration& viewCalibration, const Calibration& photoCalibration);

}  // namespace orb
