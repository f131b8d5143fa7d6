#pragma once

// The outputs of one export or task kept off its inputs, off the open project's own files and
// off each other: an output that would write over an input (a photo the outputs are made from,
// a photo or mask of the project), over the project file, into the project's data folder (its
// component archives) or over an earlier output of the same run is refused before anything is
// written, so a template such as "{filename}.tif" run in the photos' own folder, a path typed
// into the wrong field, or two photos of one name from two folders cannot replace a photo,
// break the project or silently lose a result.
//
// Two paths name the same file when their resolved forms (utf8::resolvedPath: links followed,
// "." and ".." taken as the system takes them) are equal, or when both exist and are the same
// file through another name (a hard link; device and inode compared). A path lies in a guarded
// folder when its resolved form starts with the folder's, or when one of its existing leading
// folders is that folder through another name (a bind mount, a link resolved elsewhere). Each
// guarded path is resolved once, when the guard is made; each output once, when it is claimed.
//
// Threads: one thread at a time. Fails: by result only.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orb {

// What no output of one run may write over. Empty entries are ignored.
struct GuardedPaths {
    std::vector<std::string> inputs;          // files the run or the project reads (photos)
    std::vector<std::string> projectFiles;    // the open project's own files (its project file)
    std::vector<std::string> projectFolders;  // folders no output may go into (its data folder)
};

class OutputPathGuard {
  public:
    // What a claimed output would write over.
    enum class Clash {
        None,     // nothing: the output is this run's
        Input,    // one of the inputs
        Project,  // a project file, or a place inside a project folder
        Output,   // an output claimed before
    };

    // `inputs`: the files no output may write over.
    explicit OutputPathGuard(const std::vector<std::string>& inputs);
    explicit OutputPathGuard(const GuardedPaths& paths);

    // Takes `output` as one of this run's outputs unless it names an input, a project file, a
    // place in a project folder or an earlier output; then `other` is set to that input, file,
    // folder or output (as it was given) and nothing is taken.
    [[nodiscard]] Clash claim(const std::string& output, std::string& other);

    // What a refusal says: "\"<output>\" would write over the photo \"<other>\"", "... over the
    // project's own files (\"<other>\")" or "... would be written twice"; "" for Clash::None.
    static std::string describe(Clash clash, const std::string& output, const std::string& other);

  private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Known {
        std::map<std::string, std::string> byPath;  // resolved form -> as given
        std::map<FileId, std::string> byId;
    };
    static void add(Known& known, const std::string& path, const std::string& resolved);
    static bool find(const Known& known, const std::string& path, const std::string& resolved,
                     std::string& other);
    bool inProjectFolder(const std::string& resolved, std::string& other) const;

    Known inputs_;
    Known projectFiles_;
    Known projectFolders_;
    Known outputs_;
};

}  // namespace orb
