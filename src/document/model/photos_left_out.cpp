/*
 * Gets a photo file's size, times and page headers, and words the messages about files that gave
 * none. readPhotoPages works on local records and returns a reason, empty on success, which fits
 * the reason field of PhotoLeftOut. The two messages that end an add both take their file lines
 * from photosLeftOutList, so the limit on named files holds for both.
 */
#include "document/model/photos_left_out.h"

#include "document/model/photo.h"
#include "foundation/input_files.h"
#include "foundation/utf8_stream.h"
#include "image/formats/image_io.h"

namespace orb {

std::string readPhotoPages(const std::string& path, FileInfo& times,
                           std::vector<ImageInfo>& pages) {
    // Looked up first: a FIFO or a device named in a list would block the open or feed the
    // reader without end.
    if (std::string reason = unreadableFileReason(path); !reason.empty()) {
        return reason;
    }
    FileInfo info;
    if (!fileTimes(path, info)) {
        return "cannot read the file's size and date";
    }
    utf8::ifstream stream(path, std::ios::binary);
    std::vector<ImageInfo> read;
    // Read as the photos will be (an OpenEXR file's header says U16, as its pixels will be).
    if (!stream.good() || !readImageInfoList(stream, ImageFormat::None, read, photoReadOptions()) ||
        read.empty()) {
        return imageFileFailure(path, 0, photoReadOptions());
    }
    // Only the first two pages are compared: 6000 x 4000 followed by 160 x 120 keeps page 0 alone,
    // while three pages whose first two agree all stay, whatever the size of the third.
    if (read.size() >= 2 && (read[1].width != read[0].width || read[1].height != read[0].height)) {
        read.resize(1);
    }
    // The caller's records change only here, past the last failing return.
    times = info;
    pages = std::move(read);
    return {};
}

std::string photoLeftOutLine(const PhotoLeftOut& photo) {
    return "Can't read photo " + photo.path + " (" + photo.reason + "); left out";
}

std::string photosLeftOutList(const std::vector<PhotoLeftOut>& leftOut) {
    std::string text;
    for (std::size_t i = 0; i < leftOut.size() && i < kPhotosLeftOutNamed; ++i) {
        text += (i == 0 ? "" : "\n") + leftOut[i].path + " (" + leftOut[i].reason + ")";
    }
    // The sizes are unsigned, so the subtraction needs this test: 11 files give ten lines and "and
    // 1 more", exactly 10 give no such line.
    if (leftOut.size() > kPhotosLeftOutNamed) {
        text += "\nand " + std::to_string(leftOut.size() - kPhotosLeftOutNamed) + " more";
    }
    return text;
}

std::string noPhotosLoadedMessage(const std::vector<PhotoLeftOut>& leftOut) {
    const std::string head = "Can't load photos";
    if (leftOut.empty()) {
        return head;
    }
    return head + (leftOut.size() == 1 ? ": " : ":\n") + photosLeftOutList(leftOut);
}

std::string somePhotosLeftOutMessage(const std::vector<PhotoLeftOut>& leftOut, std::size_t total) {
    if (leftOut.empty()) {
        return {};
    }
    // The verb follows the number left out, not the total: "1 of 3 photos was".
    return std::to_string(leftOut.size()) + " of " + std::to_string(total) + " photos " +
           (leftOut.size() == 1 ? "was" : "were") + " left out:\n" + photosLeftOutList(leftOut);
}

}  // namespace orb
