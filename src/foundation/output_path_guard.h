#pragma once

// The outputs of one export or task kept off its inputs and off each other: an output that would
// write over an input (a photo the outputs are made from) or over an earlier output of the same
// run is refused before anything is written, so a template such as "{filename}.tif" run in the
// photos' own folder, or two photos of one name from two folders, cannot replace a photo or
// silently lose a result.
//
// Two paths name the same file when their resolved forms (utf8::resolvedPath: links followed,
// "." and ".." taken as the system takes them) are equal, or when both exist and are the same
// file through another name (a hard link; device and inode compared). Each input is resolved
// once, when the guard is made; each output once, when it is claimed.
//
// Threads: one thread at a time. Fails: by result only.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orb {

class OutputPathGuard {
  public:
    // What a claimed output would write over.
    enum class Clash {
        None,    // nothing: the output is this run's
        Input,   // one of the inputs
        Output,  // an output claimed before
    };

    // `inputs`: the files no output may write over (empty entries are ignored).
    explicit OutputPathGuard(const std::vector<std::string>& inputs);

    // Takes `output` as one of this run's outputs unless it names an input or an earlier output;
    // then `other` is set to that input or output (as it was given) and nothing is taken.
    [[nodiscard]] Clash claim(const std::string& output, std::string& other);

  private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Known {
        std::map<std::string, std::string> byPath;  // resolved form -> as given
        std::map<FileId, std::string> byId;
    };
    static void add(Known& known, const std::string& path, const std::string& resolved);
    static bool find(const Known& known, const std::string& path, const std::string& resolved,
                     std::string& other);

    Known inputs_;
    Known outputs_;
};

}  // namespace orb
