#pragma once

// File name templates expanded for the objects of a document: export and import operations that
// write or read one file per camera, camera group, frame or chunk expand the user's template
// ("{filename}_mask.png", "{group}-{frame:03}.jpg") once per object. The syntax, the format spec
// and the safety rules are those of foundation/file_template.h: expansion is one pass, so text
// taken from the document (a label holding "{filenum}", say) is never expanded again, and names
// (labels, file names, extensions) cannot add folders or climb out of one ('/', '\' and NUL become
// '_', a name of only dots becomes underscores). Folders ({imagefolder}) are inserted as they are.
//
// Fields and their values:
//   {frame}        index of the frame within its chunk plus 1, a number
//   {imagefolder}  folder of the plane-0 photo of the frame's first camera (also in the camera
//                  expander: always the first camera's, not the given camera's)
//   {chunklabel}   the chunk's label
//   {projectfolder} the folder of the project file of the chunk's document (inserted as it is)
//   {projectname}  that file's name before its last '.'; both empty for a document never saved
//   {filenum}      the `filenum` argument, a number (callers pass the 0-based position of the
//                  object in the list being exported, or 0)
//   {filename}     the file name of the camera's plane-0 photo before its last '.'
//   {fileext}      the part of that file name after its last '.', empty when it has none
//   {camera}       the camera's label
//   {group}        the camera group's label
// A field whose source is missing (an empty pointer, a camera without a plane-0 photo, a frame
// whose chunk or a camera whose frame has gone, a frame no longer in its chunk's frame list for
// {frame}, a chunk outside a document for the project fields) stays in the result as written, as
// do unknown fields.
//
// Fails: never by result; template_field_error (foundation/file_template.h) naming a field whose
// width no file name can hold ("{filenum:>10000000}": more than kMaxFileNameBytes), before
// anything is padded; otherwise exceptions come only from memory allocation and from the
// document accessors called (Chunk::currentFrame loads the frame: disk_io_error when it can't be
// read).
// Threads: no state and no lock of its own; labels, paths and camera lists are read through the
// model's accessors under their own locks, so expansion may run on a job thread while the
// interface shows the same document.

#include <memory>
#include <string>

namespace orb {

class Camera;
class CameraGroup;
class Chunk;
class Frame;

// {frame} {imagefolder} {chunklabel} {projectfolder} {projectname} {filenum} for the frame.
std::string expandFrameTemplate(const std::string& text, const std::shared_ptr<Frame>& frame,
                                unsigned long filenum);

// {filename} {fileext} {camera}, and the fields of expandFrameTemplate for the camera's frame.
std::string expandCameraTemplate(const std::string& text, const std::shared_ptr<Camera>& camera,
                                 unsigned long filenum);

// {group}, and the fields of expandFrameTemplate for the given frame.
std::string expandGroupTemplate(const std::string& text, const std::shared_ptr<CameraGroup>& group,
                                const std::shared_ptr<Frame>& frame, unsigned long filenum);

// The fields of expandFrameTemplate with the chunk's current frame as the frame; {chunklabel}
// comes from the given chunk, also when it has no current frame.
std::string expandChunkTemplate(const std::string& text, const std::shared_ptr<Chunk>& chunk,
                                unsigned long filenum);

}  // namespace orb
