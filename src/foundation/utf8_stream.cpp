#include "foundation/utf8_stream.h"

#include "foundation/input_files.h"
#include "foundation/utf8.h"

namespace orb {

namespace utf8 {

namespace {

// Opens `buffer` on the encoded name; success clears every state bit of the stream (an earlier
// failure is forgotten), failure adds failbit and keeps the other bits.
void openOn(std::ios& stream, std::filebuf& buffer, const char* path,
            std::ios_base::openmode mode) {
    const std::string encoded = encodeName(std::string(path ? path : ""));
    if (buffer.open(encoded, mode) != nullptr) {
        stream.clear();
    } else {
        stream.setstate(std::ios_base::failbit);
    }
}

}  // namespace

ifstream::ifstream(const char* path, std::ios_base::openmode mode) {
    open(path, mode);
}

ifstream::ifstream(const std::string& path, std::ios_base::openmode mode) {
    open(path.c_str(), mode);
}

ifstream::~ifstream() = default;

void ifstream::open(const char* path, std::ios_base::openmode mode) {
    // A FIFO would block the open and a device feed the reader without end: only regular
    // files are opened for reading (input_files.h).
    if (!nonRegularFileMessage(path ? path : "").empty()) {
        setstate(std::ios_base::failbit);
        return;
    }
    openOn(*this, *rdbuf(), path, mode | std::ios_base::in);
}

void ifstream::open(const std::string& path, std::ios_base::openmode mode) {
    open(path.c_str(), mode);
}

ofstream::ofstream(size_t bufferSize) : writeBuffer_(bufferSize, '\0') {}

ofstream::ofstream(const char* path, std::ios_base::openmode mode, size_t bufferSize)
    : writeBuffer_(bufferSize, '\0') {
    open(path, mode);
}

ofstream::ofstream(const std::string& path, std::ios_base::openmode mode, size_t bufferSize)
    : writeBuffer_(bufferSize, '\0') {
    open(path.c_str(), mode);
}

ofstream::~ofstream() {
    // The file buffer may be writing through our buffer, so the file is closed before the
    // buffer member is freed. Nothing may leave a destructor.
    if (rdbuf()->is_open() && rdbuf()->close() == nullptr) {
        setstate(std::ios_base::failbit);
    }
}

void ofstream::open(const char* path, std::ios_base::openmode mode) {
    openOn(*this, *rdbuf(), path, mode | std::ios_base::out);
    if (!writeBuffer_.empty()) {
        rdbuf()->pubsetbuf(writeBuffer_.data(), static_cast<std::streamsize>(writeBuffer_.size()));
    }
}

void ofstream::open(const std::string& path, std::ios_base::openmode mode) {
    open(path.c_str(), mode);
}

fstream::fstream(const char* path, std::ios_base::openmode mode) {
    open(path, mode);
}

fstream::fstream(const std::string& path, std::ios_base::openmode mode) {
    open(path.c_str(), mode);
}

fstream::~fstream() = default;

void fstream::open(const char* path, std::ios_base::openmode mode) {
    openOn(*this, *rdbuf(), path, mode);
}

void fstream::open(const std::string& path, std::ios_base::openmode mode) {
    open(path.c_str(), mode);
}

}  // namespace utf8

}  // namespace orb
