#pragma once

// The shared exception classes and the holder that carries a parallel loop's first exception back
// to the thread that owns the loop.
//
// Threads: an ExceptionHolder may be filled from many threads at once (it locks itself); the owner
// rethrows after the loop.

#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/thread.h"

// The exception classes that the whole system shares. Every one derives from std::runtime_error
// and carries a fixed message, except disk_io_error, which carries the text it was given.

#define ORB_FIXED_MESSAGE_ERROR(name, text)  \
    class name : public std::runtime_error { \
      public:                                \
        name() : std::runtime_error(text) {} \
        ~name() override;                    \
    }

namespace orb {

// Thrown by progress callbacks when the user cancels.
ORB_FIXED_MESSAGE_ERROR(aborted, "Aborted by user");
// Thrown by GPU code when no OpenCL runtime can be loaded.
ORB_FIXED_MESSAGE_ERROR(opencl_not_found, "OpenCL not found");
// A compound system's heights need a geoid grid that is not registered. The plain form says
// "Vertical datum missing"; the form with a datum says "Vertical datum missing: no geoid grid
// of <datum> is registered", so that the user knows which grid to install.
class vertical_datum_missing : public std::runtime_error {
  public:
    vertical_datum_missing() : std::runtime_error("Vertical datum missing") {}
    explicit vertical_datum_missing(const std::string& datum);
    ~vertical_datum_missing() override;
};
ORB_FIXED_MESSAGE_ERROR(vertical_datum_range, "Vertical datum out of range");
// Missing-object errors of the document and processing code.
ORB_FIXED_MESSAGE_ERROR(null_camera, "Null camera");
ORB_FIXED_MESSAGE_ERROR(null_chunk, "Null chunk");
ORB_FIXED_MESSAGE_ERROR(null_contours, "Null contours");
ORB_FIXED_MESSAGE_ERROR(null_dense_cloud, "Null dense cloud");
ORB_FIXED_MESSAGE_ERROR(null_dense_cloud_selection, "Null dense cloud selection");
ORB_FIXED_MESSAGE_ERROR(null_depth_maps, "Null depth maps");
ORB_FIXED_MESSAGE_ERROR(null_document, "Null document");
ORB_FIXED_MESSAGE_ERROR(null_elevation, "Null elevation");
ORB_FIXED_MESSAGE_ERROR(null_frame, "Null frame");
ORB_FIXED_MESSAGE_ERROR(null_image, "Null image");
ORB_FIXED_MESSAGE_ERROR(null_mesh, "Null mesh");
ORB_FIXED_MESSAGE_ERROR(null_model, "Null model");
ORB_FIXED_MESSAGE_ERROR(null_orthomosaic, "Null orthomosaic");
ORB_FIXED_MESSAGE_ERROR(null_photo, "Null photo");
ORB_FIXED_MESSAGE_ERROR(null_point_cloud, "Null point cloud");
ORB_FIXED_MESSAGE_ERROR(null_shapes, "Null shapes");
ORB_FIXED_MESSAGE_ERROR(null_tiled_model, "Null tiled model");

#undef ORB_FIXED_MESSAGE_ERROR

// A component archive or other file could not be read or written; carries its own text
// (for example "Can't read project: " followed by the path).
class disk_io_error : public std::runtime_error {
  public:
    explicit disk_io_error(const std::string& message) : std::runtime_error(message) {}
    ~disk_io_error() override;
};

// Hands the first exception raised inside a parallel loop or worker thread back to the thread
// that owns the loop. Bodies test `kind` (non-zero once anything was captured) and skip their
// work; the owner calls rethrowCaptured() after the loop. Only std::bad_alloc,
// std::runtime_error itself, aborted, opencl_not_found, disk_io_error and the two vertical datum
// errors keep their type; everything else arrives as std::runtime_error with its text.
class ExceptionHolder {
  public:
    enum Kind : int {
        None = 0,
        Other = 1,
        BadAlloc = 2,
        RuntimeError = 3,
        Aborted = 4,
        OpenclNotFound = 5,
        DiskIoError = 6,
        VerticalDatumMissing = 7,
        VerticalDatumRange = 8,
    };

    ExceptionHolder() = default;
    ExceptionHolder(const ExceptionHolder&) = delete;
    ExceptionHolder& operator=(const ExceptionHolder&) = delete;

    // Records e unless something was recorded before; the first record wins.
    void capture(const std::exception& e);
    // Records an exception that is no std::exception (kind Other, empty message).
    void captureUnknown();
    // True once anything was captured; cheap enough to test in every iteration.
    bool failed() const { return kind.load(std::memory_order_relaxed) != None; }

    std::atomic<int> kind{None};
    std::string message;
    // Guards kind with message as one record; mutable so that a const holder can be read whole.
    mutable Mutex mutex;
};

// Throws what the holder captured, as described above; returns normally when nothing was.
void rethrowCaptured(const ExceptionHolder& h);

// Runs body() and records any exception in holder instead of letting it escape. Skips the body
// when the holder already holds a failure. For use inside parallel loop bodies and thread entries.
template <class Body>
void runCapturing(ExceptionHolder& holder, Body&& body) {
    if (holder.failed()) {
        return;
    }
    try {
        body();
    } catch (const std::exception& e) {
        holder.capture(e);
    } catch (...) {
        holder.captureUnknown();
    }
}

}  // namespace orb
