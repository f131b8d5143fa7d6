#pragma once

// The headers of a photo file as every road that adds photos reads them (the window's Add Photos,
// Add Folder, Add Frames and drops, a script's addPhotos), and the words each road uses for the
// files it leaves out: every one named with its reader's reason, in the log as it happens and in
// the message the road ends with.
//
// Threads: plain functions of their arguments; any thread. Fails: as each function says; nothing
// throws but std::bad_alloc.

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/file_utils.h"
#include "image/core/image_reader.h"

namespace orb {

// A photo file an add left out, and why.
struct PhotoLeftOut {
    std::string path;    // as the road was given it
    std::string reason;  // in the words a message shows after the path
};

// Reads the size and times of the photo file at `path` (UTF-8) and the headers of its pages,
// pixels never, as a photo reads them (photoReadOptions of document/model/photo.h: an OpenEXR
// file's pages say U16, the sRGB colours its pixels are read as). A second page of another size
// than the first is a preview, not another view of it: then only page 0 is kept. Gives "" when at
// least one page was read; otherwise why not, and `times` and `pages` are left as they were: the
// system's reason ("No such file or directory", "a FIFO, not a regular file": looked up, never
// opened) or the image reader's own words on the file ("not an image file of a known format", "a
// BMP of 8 bits a pixel, run-length compressed (RLE8): a form this program does not read":
// imageFileFailure of image/formats/image_io.h).
std::string readPhotoPages(const std::string& path, FileInfo& times, std::vector<ImageInfo>& pages);

// The log line of a photo left out: "Can't read photo <path> (<reason>); left out".
std::string photoLeftOutLine(const PhotoLeftOut& photo);

// The photos a message names: "<path> (<reason>)" a line, the first kPhotosLeftOutNamed, then
// "and N more" (the log names every one). Empty for none.
inline constexpr std::size_t kPhotosLeftOutNamed = 10;
std::string photosLeftOutList(const std::vector<PhotoLeftOut>& leftOut);

// The message of an add that read none of its photos: "Can't load photos: <path> (<reason>)" for
// one, "Can't load photos:" and the list below it for several; "Can't load photos" alone when
// none is named.
std::string noPhotosLoadedMessage(const std::vector<PhotoLeftOut>& leftOut);

// The message of an add that read some of its `total` photos but not these: "1 of 3 photos was
// left out:" or "2 of 5 photos were left out:" and the list below it. Empty for none.
std::string somePhotosLeftOutMessage(const std::vector<PhotoLeftOut>& leftOut, std::size_t total);

}  // namespace orb
