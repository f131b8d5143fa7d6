#pragma once

// What the alignment benchmarks share: the redirection of the system's log, the alignment
// parameters a user's camera alignment task passes, and the accuracy of estimated camera poses
// against known ones, the same for every side of a comparison.
//
// Accuracy: the estimated centres are carried onto the true ones by the least-squares similarity
// (numeric's estimateSimilarity, with scale), then the rotation error of each camera is the angle
// between its true rotation and the carried estimate, and the position error is the distance
// between its true centre and the carried estimate, in percent of the scene size.
//
// Poses: `rotation` is world-to-camera, row-major (x_camera = R (X - centre)), `centre` the
// camera centre, each in its own side's frame.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alignment/sfm/alignment_params.h"
#include "alignment/sfm/testing/rendered_scene.h"
#include "alignment/sfm/testing/rendered_scene_chunk.h"
#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/log.h"
#include "numeric/similarity_transform.h"

namespace orb::bench {

// Sends the system's log output stream to the end of a file while alive; its error stream still
// goes to standard error. Restores the sink it replaced when destroyed.
class LogTo {
  public:
    explicit LogTo(const std::string& path)
        : sink_(std::make_shared<FileSink>(path)), previous_(installLogSink(sink_)) {}
    ~LogTo() { installLogSink(previous_); }
    LogTo(const LogTo&) = delete;
    LogTo& operator=(const LogTo&) = delete;

  private:
    class FileSink : public LogSink {
      public:
        explicit FileSink(const std::string& path) : file_(path, std::ios::app) {}
        void write(LogStream stream, std::string_view text) override {
            if (stream == LogStream::err) {
                std::fwrite(text.data(), 1, text.size(), stderr);
                std::fflush(stderr);
                return;
            }
            file_.write(text.data(), static_cast<std::streamsize>(text.size()));
            file_.flush();
        }

      private:
        std::ofstream file_;
    };

    std::shared_ptr<FileSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

// A chunk of one frame whose cameras are the first `count` views of a rendered scene, all of one
// frame-type sensor of the scene's size; with `knownIntrinsics` the scene's true calibration is
// given to that sensor and fixed, otherwise alignment calibrates it itself.
using SceneChunk = testing::RenderedSceneChunk;

inline SceneChunk sceneChunk(const testing::RenderedScene& s, std::size_t count,
                             bool knownIntrinsics) {
    std::vector<std::size_t> views(std::min(count, s.views.size()));
    for (std::size_t k = 0; k < views.size(); ++k) {
        views[k] = k;
    }
    return testing::renderedSceneChunk(s, views, knownIntrinsics);
}

// The parameters of a camera alignment task left at its defaults: thresholds in units of the
// mean image size ((width + height) / 2, pixels), and the given method.
inline AlignmentParams userAlignmentParams(double meanImageSize, AlignmentMethod method) {
    const AlignmentTaskParams task;
    AlignmentParams p;
    p.method = method;
    p.filterThreshold = task.filterThreshold * static_cast<float>(meanImageSize);
    p.modelThreshold = task.modelThreshold * static_cast<float>(meanImageSize);
    p.angleThreshold = task.angleThreshold;
    p.sigma = task.sigma;
    p.matchLevel = task.matchLevel;
    p.confidence = kAlignmentConfidence;
    p.minImages = task.minImages;
    p.filterSigma = task.filterSigma;
    p.adaptiveFitting = task.adaptiveFitting;
    return p;
}

struct Pose {
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double centre[3] = {0, 0, 0};
};

struct PoseErrors {
    bool fitted = false;  // false: fewer than 3 cameras, or their centres fix no similarity
    std::size_t cameras = 0;
    double rotationMeanDegrees = 0;
    double rotationMaxDegrees = 0;
    double positionRmsPercent = 0;
    double positionMaxPercent = 0;
};

// Errors of `estimated` against `truth` (pairs at equal index; only those compared), the
// position errors in percent of `sceneSize` (in the units of the true centres).
inline PoseErrors poseErrors(const std::vector<Pose>& estimated, const std::vector<Pose>& truth,
                             double sceneSize) {
    PoseErrors out;
    const std::size_t n = std::min(estimated.size(), truth.size());
    out.cameras = n;
    std::vector<double> source, target;
    for (std::size_t k = 0; k < n; ++k) {
        source.insert(source.end(), estimated[k].centre, estimated[k].centre + 3);
        target.insert(target.end(), truth[k].centre, truth[k].centre + 3);
    }
    double T[16];
    if (n < 3 || !estimateSimilarity(T, source.data(), target.data(), n, nullptr, true, nullptr)) {
        return out;
    }
    out.fitted = true;
    const double scale = std::sqrt(T[0] * T[0] + T[4] * T[4] + T[8] * T[8]);
    double G[9];  // the similarity's rotation
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            G[3 * i + j] = T[4 * i + j] / scale;
        }
    }
    double squares = 0;
    double angles = 0;
    for (std::size_t k = 0; k < n; ++k) {
        double d2 = 0;
        for (int i = 0; i < 3; ++i) {
            const double* c = estimated[k].centre;
            const double v =
                T[4 * i] * c[0] + T[4 * i + 1] * c[1] + T[4 * i + 2] * c[2] + T[4 * i + 3];
            d2 += (v - truth[k].centre[i]) * (v - truth[k].centre[i]);
        }
        squares += d2;
        out.positionMaxPercent = std::max(out.positionMaxPercent, 100 * std::sqrt(d2) / sceneSize);
        // Carried into the true frame the estimate is R G^T; its angle to the truth is that of
        // Rtrue (R G^T)^T = Rtrue G R^T.
        const double* Rt = truth[k].rotation;
        const double* Re = estimated[k].rotation;
        double trace = 0;  // sum over i, j of Rtrue[i][j] (G R^T)[j][i]
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double m = 0;  // (G R^T)[j][i]
                for (int l = 0; l < 3; ++l) {
                    m += G[3 * j + l] * Re[3 * i + l];
                }
                trace += Rt[3 * i + j] * m;
            }
        }
        const double angle = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
        angles += angle;
        out.rotationMaxDegrees = std::max(out.rotationMaxDegrees, angle);
    }
    out.rotationMeanDegrees = angles / static_cast<double>(n);
    out.positionRmsPercent = 100 * std::sqrt(squares / static_cast<double>(n)) / sceneSize;
    return out;
}

}  // namespace orb::bench
