#pragma once

// The files a task writes under a file-name template, one per camera, per frame or per chunk:
// where each lands, checked before anything is written.
//
// A camera template's folder part is the folder the user chose; its file-name part must expand to
// a plain name in that folder (a field that inserts a folder, {imagefolder} say, would carry the
// file elsewhere). Labels cannot add folders in any template (document/model/file_templates.h).
// Every expanded template is checked again as `confineExpandedPath` (task_params.h) says: it
// lies in the folder the template names, and with a network root folder set (networkBasePath)
// in that root too (a relative output resolved against it; "..", an absolute path elsewhere or a
// symbolic link out refused).
//
// A field wider than a file name can be ("{filenum:>10000000}", foundation/file_template.h) is
// refused by every function here as a task_parameter_error naming `key` and the field, before
// anything is padded or written; so is a whole expanded path one of whose names (a folder's or
// the file's, each on its own) is longer than a file name can be (255 bytes: NAME_MAX), naming
// the fields that make that name (overlongNameRefusal): 'Invalid parameter "path": the name
// "___b.ply" that the field "{chunklabel:_>255}" makes is 259 bytes, longer than a file name
// can be (255 bytes)'. These are the names every road plans and every run writes.
//
// Beside an output a run may write files it names from the output's name (a material library,
// texture pages, world files, tiles): an OutputPlace judges those as the output itself, naming
// the fields that make the output's name. And a run makes the folders its expanded names need
// below the folder the template names (OutputPlace::makeFolders): "{filenum}/x_{filenum}.tif"
// into a fresh folder writes "0/x_0.tif" and "1/x_1.tif"; planning makes nothing.
//
// Threads: no state of its own; the document is read through its accessors. Fails: as each says.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orb {

class Camera;
class CameraGroup;
class Chunk;
class Frame;

// One output of a template expanded for one object (a camera, a camera group, a frame, a
// chunk), judged and confined as the functions below say, with what a run needs beside it.
// Threads: one thread at a time.
class OutputPlace {
  public:
    OutputPlace(std::string key, std::string pattern, std::string path, std::string folder,
                std::function<std::string(const std::string&)> expandField);

    // The output's file, as the run writes it.
    const std::string& path() const { return path_; }

    // `files`, the files the run writes from this output's name (any in the folder of path() or
    // below it whose name is made from its name: "m.mtl", "tex1.jpg", "o.jpg.aux.xml",
    // "o-1-2.tif"; path() among them or not), each judged as path() is: one of whose names is
    // longer than a file name can be is refused naming the fields that make the name of path()
    // in its place. Returns `files`.
    // Fails: task_parameter_error naming the key: 'Invalid parameter "path": the name
    // "___b.jpg.aux.xml" that the field "{chunklabel:_>250}" makes is 262 bytes, longer than a
    // file name can be (255 bytes)'.
    std::vector<std::string> judged(std::vector<std::string> files) const;

    // Makes the folders that path() and `files` (judged beside it) lie in below the folder the
    // template names, those its fields and the text after them add, before the run writes its
    // first file: that folder itself and anything above it are never made (a folder the user
    // named that is missing fails the write, as before). Each folder is asked of the thread's
    // file change gate. Fails: std::runtime_error "Can't create folder: <folder> (<reason>)"; the
    // folders made before it stay, empty.
    void makeFolders(const std::vector<std::string>& files = {}) const;

  private:
    std::string key_;
    std::string pattern_;
    std::string path_;
    std::string folder_;  // the folder the template names, absolute
    std::function<std::string(const std::string&)> expandField_;
};

// The places of cameraOutputPath, frameOutputPath, groupOutputPath and chunkOutputPath below.
// Fails: as those.
OutputPlace cameraOutputPlace(const std::string& pattern, const std::shared_ptr<Camera>& camera,
                              std::size_t index, const char* key);
OutputPlace frameOutputPlace(const std::string& pattern, const std::shared_ptr<Frame>& frame,
                             const char* key);
OutputPlace groupOutputPlace(const std::string& pattern, const std::shared_ptr<CameraGroup>& group,
                             const std::shared_ptr<Frame>& frame, const char* key);
OutputPlace chunkOutputPlace(const std::string& pattern, const std::shared_ptr<Chunk>& chunk,
                             const char* key);

// The output path of camera number `index` (its {filenum}) under `pattern`.
// Fails: task_parameter_error naming `key` for a file name that is not a plain name in the
// template's folder, a name longer than a file name, or an output outside that folder or the
// network root.
std::string cameraOutputPath(const std::string& pattern, const std::shared_ptr<Camera>& camera,
                             std::size_t index, const char* key);

// The camera as the owner of an output is named (TaskOutput::object): "camera \"IMG_1.JPG\"".
std::string cameraObject(const Camera& camera);

// The output path of the frame under `pattern` ({filenum} 0), confined as above.
// Fails: task_parameter_error naming `key` for a name longer than a file name, or an output
// outside the template's folder or the network root.
std::string frameOutputPath(const std::string& pattern, const std::shared_ptr<Frame>& frame,
                            const char* key);

// The output path of the camera group's file under `pattern` in the frame ({filenum} 0), confined
// as above. Fails: as frameOutputPath.
std::string groupOutputPath(const std::string& pattern, const std::shared_ptr<CameraGroup>& group,
                            const std::shared_ptr<Frame>& frame, const char* key);

// The output path of the chunk under `pattern` (expandChunkTemplate, {filenum} 0; the fields of
// its current frame), confined as above. Fails: task_parameter_error naming `key` for a field
// wider than a file name, a name longer than one, or an output outside the template's folder or
// the network root.
std::string chunkOutputPath(const std::string& pattern, const std::shared_ptr<Chunk>& chunk,
                            const char* key);

// `path` confined to the network root when one is set (relative paths resolved against it);
// unchanged otherwise. Fails: task_parameter_error naming `key` for a path outside the root or
// a name in it longer than a file name can be.
std::string confinedOutputPath(const std::string& path, const char* key);

}  // namespace orb
