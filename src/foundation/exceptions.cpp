/*
 * Defines the shared exception classes' out-of-line members and the holder that carries an
 * exception from one thread to another. Capturing reduces the exception to a kind number and its
 * text, under the holder's lock; rethrowing copies both out and builds a new exception of the
 * matching class. A class that should keep its type on this path needs a Kind value, a test in
 * kindOf and a case in rethrowCaptured.
 */
#include "foundation/exceptions.h"

#include <new>
#include <typeinfo>

namespace orb {

// With the destructor as the first virtual function defined outside the class, compilers following
// the Itanium C++ ABI emit each class's vtable and type information in this one object file.
aborted::~aborted() = default;
opencl_not_found::~opencl_not_found() = default;
// An empty datum gives the same text as the default constructor. datumOfMissingText takes this
// sentence apart again, so the wording has to change in both places together.
vertical_datum_missing::vertical_datum_missing(const std::string& datum)
    : std::runtime_error(datum.empty() ? std::string("Vertical datum missing")
                                       : "Vertical datum missing: no geoid grid of " + datum +
                                             " is registered") {}
vertical_datum_missing::~vertical_datum_missing() = default;
vertical_datum_range::~vertical_datum_range() = default;
null_camera::~null_camera() = default;
null_chunk::~null_chunk() = default;
null_contours::~null_contours() = default;
null_dense_cloud::~null_dense_cloud() = default;
null_dense_cloud_selection::~null_dense_cloud_selection() = default;
null_depth_maps::~null_depth_maps() = default;
null_document::~null_document() = default;
null_elevation::~null_elevation() = default;
null_frame::~null_frame() = default;
null_image::~null_image() = default;
null_mesh::~null_mesh() = default;
null_model::~null_model() = default;
null_orthomosaic::~null_orthomosaic() = default;
null_photo::~null_photo() = default;
null_point_cloud::~null_point_cloud() = default;
null_shapes::~null_shapes() = default;
null_tiled_model::~null_tiled_model() = default;
disk_io_error::~disk_io_error() = default;

namespace {

// The kind is chosen by exact dynamic type: a subclass of a listed class is "other".
int kindOf(const std::exception& e) {
    const std::type_info& t = typeid(e);
    // std::bad_array_new_length derives from std::bad_alloc but fails this exact test, so it ends
    // up as Other. The null_ classes do too, and a handler for null_chunk won't match after a
    // rethrow.
    if (t == typeid(std::bad_alloc)) {
        return ExceptionHolder::BadAlloc;
    }
    if (t == typeid(std::runtime_error)) {
        return ExceptionHolder::RuntimeError;
    }
    if (t == typeid(aborted)) {
        return ExceptionHolder::Aborted;
    }
    if (t == typeid(opencl_not_found)) {
        return ExceptionHolder::OpenclNotFound;
    }
    if (t == typeid(disk_io_error)) {
        return ExceptionHolder::DiskIoError;
    }
    if (t == typeid(vertical_datum_missing)) {
        return ExceptionHolder::VerticalDatumMissing;
    }
    if (t == typeid(vertical_datum_range)) {
        return ExceptionHolder::VerticalDatumRange;
    }
    return ExceptionHolder::Other;
}

// The datum named in a vertical_datum_missing text ("" for the plain form), so that a rethrow
// says the same.
std::string datumOfMissingText(const std::string& message) {
    const std::string prefix = "Vertical datum missing: no geoid grid of ";
    const std::string suffix = " is registered";
    // The strict comparison demands at least one character between prefix and suffix, which also
    // keeps the subtraction below from wrapping around. rfind with position 0 tests only the start
    // of the text.
    if (message.size() > prefix.size() + suffix.size() && message.rfind(prefix, 0) == 0 &&
        message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // The prefix has 41 characters and the suffix 14, so for a datum "ABC" the text has 58 and
        // the call takes 58 - 41 - 14 = 3 characters from position 41.
        return message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
    }
    return "";
}

}  // namespace

void ExceptionHolder::capture(const std::exception& e) {
    MutexLocker lock(mutex);
    // Tested under the lock, because several threads may have passed failed() before any of them
    // recorded something; the later ones leave the first record alone.
    if (kind.load() != None) {
        return;
    }
    message = e.what();
    // Stored last, so failed() stays false until the text is in place.
    kind.store(kindOf(e));
}

void ExceptionHolder::captureUnknown() {
    MutexLocker lock(mutex);
    if (kind.load() != None) {
        return;
    }
    message.clear();
    kind.store(Other);
}

void rethrowCaptured(const ExceptionHolder& h) {
    // Kind and message are read together under the lock, so a record being written by another
    // thread is seen whole or not at all.
    int kind = ExceptionHolder::None;
    std::string message;
    {
        // The lock covers only the copying and is released before anything is thrown.
        MutexLocker lock(h.mutex);
        kind = h.kind.load();
        message = h.message;
    }
    switch (kind) {
        case ExceptionHolder::Other:
        case ExceptionHolder::RuntimeError:
            // An exception recorded by captureUnknown arrives here too, with an empty text.
            throw std::runtime_error(message);
        case ExceptionHolder::BadAlloc:
            throw std::bad_alloc();
        case ExceptionHolder::Aborted:
            throw aborted();
        case ExceptionHolder::OpenclNotFound:
            throw opencl_not_found();
        case ExceptionHolder::DiskIoError:
            throw disk_io_error(message);
        case ExceptionHolder::VerticalDatumMissing:
            // Passing the whole message would wrap the sentence in itself; the extracted datum
            // restores the original text, and "" restores the plain form.
            throw vertical_datum_missing(datumOfMissingText(message));
        case ExceptionHolder::VerticalDatumRange:
            throw vertical_datum_range();
        // Reached for None. The holder is not cleared by a rethrow, so calling again on a filled
        // one throws again.
        default:
            return;
    }
}

}  // namespace orb
