#pragma once

// Synthetic photos of printed targets for the marker detector tests: coded rings, crosses and
// plain discs drawn on a plane, seen through a homography (perspective), supersampled, blurred
// and with seeded noise, with the true centre of every target in the photo's pixel coordinates
// (origin at the top-left corner of the image, pixel centres at + 0.5).

#include <cstdint>
#include <vector>

#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {
namespace marker_scenes {

enum class TargetKind { coded, cross, circle };

// One target on the plane. Plane units are photo pixels where the homography is the identity.
struct PlaneTarget {
    TargetKind kind = TargetKind::circle;
    vector2<double> centre;  // on the plane
    double radius = 8;       // disc radius R (coded, circle) or half-size of a cross patch
    int bits = 12;           // coded: code bits
    uint32_t code = 0;       // coded: bit k dark = sector k counted from `angle` towards -y
                             // (counter-clockwise on screen, as a printed sheet seen upright)
    double angle = 0;  // rotation of the pattern, radians (coded: counter-clockwise on screen)
    double edgeAngle = 1.5707963267948966;  // cross: angle between its two edges, radians
};

// How the plane is photographed.
struct PhotoStyle {
    size_t width = 640, height = 480;
    // Plane -> photo homography (row-major 3x3); identity by default.
    double homography[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int supersample = 4;   // samples per pixel along each axis
    double blurSigma = 0;  // Gaussian blur after drawing, pixels (0: none)
    double noiseSigma =
        0;  // The plane point that lands on a photo position (the inverse homography).
    vector2<double> planePosition(const PhotoStyle& style, const vector2<double>& photo);

    // Gaussian noise, grey levels (0: none)
    uint32_t seed = 1;  // noise seed
    unsigned char dark = 30, light = 220;
    bool inverted = false;  // light targets on a dark background
};

// A homography with mild perspective: a rotation by `roll` about the photo centre, a scale, and
// the projective terms `px`, `py` (per pixel) that tilt the plane, keeping the photo centre fixed.
void tiltedHomography(const PhotoStyle& style, double roll, double scale, double px, double py,
                      double* h);

// The photo of the targets, one 8-bit channel.
typed_image<unsigned char> drawTargets(const std::vector<PlaneTarget>& targets,
                                       const PhotoStyle& style);

// Where the centre of a target lands in the photo.
vector2<double> photoPosition(const PhotoStyle& style, const vector2<double>& plane);

// The plane point that lands on a photo position (the inverse homography).
vector2<double> planePosition(const PhotoStyle& style, const vector2<double>& photo);

// Gaussian noise of the given sigma added to every sample (clamped to 0 .. 255), seeded.
void addNoise(typed_image<unsigned char>& image, double sigma, uint32_t seed);

}  // namespace marker_scenes
}  // namespace orb
