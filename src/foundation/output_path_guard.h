#pragma once

// The outputs of one export or task kept off its inputs, off the open projects' own files and
// off each other: an output that would write over an input (a photo the outputs are made from,
// a photo of the project), over the project file, into the project's data folder (its
// component archives) or over an earlier output of the same run is refused before anything is
// written, so a template such as "{filename}.tif" run in the photos' own folder, a path typed
// into the wrong field, or two photos of one name from two folders cannot replace a photo,
// break the project or silently lose a result.
//
// Two layers. OutputPathGuard is one run's guard: the places it is given and the outputs it
// took, for a run that must also keep its outputs apart. The process's guard is what every file
// written at all is measured against: each open document registers an OutputRefuser (its
// photos, project file, data archive and data folder; the project library adds the data folders
// other programs hold), and OutputClaim, which OutputFile (foundation/output_file.h) makes for
// every file it writes, asks them all. A writer cannot write without a claim: the claim is in
// the constructor of the one type that opens a file for writing.
//
// Two paths name the same file when their resolved forms (utf8::resolvedPath: links followed,
// "." and ".." taken as the system takes them) are equal, or when both exist and are the same
// file through another name (a hard link; device and inode compared, while the guarded path still
// names the file they were taken from). An input also keeps the identity it had when it was
// taken (GuardedPaths::knownInputs): a photo whose folder was renamed since is still the photo
// under its new name, by its device and inode, whatever its size and times became (touched,
// appended to, tagged in place); only its birth time, which no edit of the file changes, tells
// it from a later file given the same inode once the photo was deleted (where the file system
// keeps no birth time, device and inode alone decide, and such a later file is refused too). A
// project file replaced by a save (a rename frees its old inode) guards its old inode no more.
// A path lies in a guarded folder when its resolved form starts with the folder's, or when one
// of its existing leading folders is that folder through another name (a bind mount, a link
// resolved elsewhere). Each guarded path is resolved once, when the guard is made; each output
// once, when it is claimed.
//
// Threads: an OutputPathGuard belongs to one thread at a time; the process's guard (the
// registry, outputRefusal, OutputClaim) is safe from any thread. Fails: by result only.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orb {

// A file as the system knows it whatever it is named and however it is edited in place: device
// and inode, with the birth time (nanoseconds since the epoch; 0 where the file system keeps
// none) that tells it from a later file given the same inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t born = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed). Fails: false when nothing is there.
[[nodiscard]] bool fileIdentity(const std::string& path, FileIdentity& out);

// An input as it was when it was taken: its path then and the identity of its file.
struct KnownFile {
    std::string path;
    FileIdentity identity;

    bool operator==(const KnownFile&) const = default;
};

// What no output of one run may write over. Empty entries are ignored.
struct GuardedPaths {
    std::vector<std::string> inputs;          // files the run or the project reads (photos)
    std::vector<std::string> projectFiles;    // the open project's own files (its project file)
    std::vector<std::string> projectFolders;  // folders no output may go into (its data folder)
    // Inputs as they were when taken (a photo when the project opened or it was added): one of
    // them reached under another name since (its folder renamed) is refused as its input.
    std::vector<KnownFile> knownInputs;

    bool operator==(const GuardedPaths&) const = default;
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
    // What claim would answer, without taking `output`.
    [[nodiscard]] Clash check(const std::string& output, std::string& other) const;

    // What a refusal says: "\"<output>\" would write over the photo \"<other>\"", "... over the
    // project's own files (\"<other>\")" or "... would be written twice"; "" for Clash::None.
    static std::string describe(Clash clash, const std::string& output, const std::string& other);

  private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Named {
        std::string given, resolved;
        // Set for a known input: its identity counts wherever the file is named now.
        bool known = false;
        FileIdentity identity;
    };
    struct Known {
        std::map<std::string, std::string> byPath;  // resolved form -> as given
        std::map<FileId, Named> byId;               // as the path named it when added
    };
    // The entry of `id`, while its path still names that file: a file deleted or replaced since
    // (a save renames a new project file into place) leaves its inode to whatever file comes next.
    // A known input's entry also while the file at `current` is the one it was taken as.
    static const Named* stillNamed(const std::map<FileId, Named>& byId, const FileId& id,
                                   const FileIdentity* current = nullptr);
    static void add(Known& known, const std::string& path, const std::string& resolved);
    static bool find(const Known& known, const std::string& path, const std::string& resolved,
                     std::string& other);
    bool inProjectFolder(const std::string& resolved, std::string& other) const;

    Clash checkResolved(const std::string& output, const std::string& resolved,
                        std::string& other) const;

    Known inputs_;
    Known projectFiles_;
    Known projectFolders_;
    Known outputs_;
};

// What a file is written for.
enum class OutputUse {
    // Anything a user named or a run derived from what a user named: an export, its side files
    // and tiles, a project saved under a new name, a log. Refused on every place the process's
    // guard keeps.
    Export,
    // The open project's own data, written by the code that keeps it (a save, a build, a
    // component's archive, a processing node's files in its project): the project's places are
    // its own. Refused only on what a rename must not replace.
    ProjectData,
};

// Says why the first of `paths` that it refuses must not be written, or "" when it refuses
// none. Called from any thread, concurrently.
using OutputRefuser = std::function<std::string(const std::vector<std::string>& paths)>;

// The registration of one OutputRefuser; its destruction (or reset) takes the refuser out and
// waits for calls of it still running. Owns: the registration. Threads: one owner.
class OutputRefuserRegistration {
  public:
    OutputRefuserRegistration() = default;
    OutputRefuserRegistration(OutputRefuserRegistration&& other) noexcept;
    OutputRefuserRegistration& operator=(OutputRefuserRegistration&& other) noexcept;
    OutputRefuserRegistration(const OutputRefuserRegistration&) = delete;
    OutputRefuserRegistration& operator=(const OutputRefuserRegistration&) = delete;
    ~OutputRefuserRegistration();
    void reset();

  private:
    friend OutputRefuserRegistration registerOutputRefuser(OutputRefuser, int);
    std::uint64_t id_ = 0;
};

// Adds `refuser` to the process's guard until the registration ends. Refusers are asked in
// ascending `order`, then in the order registered: the first refusal is the one given.
// The refuser must not register or unregister refusers itself.
[[nodiscard]] OutputRefuserRegistration registerOutputRefuser(OutputRefuser refuser, int order = 0);

// Why `paths` must not be written for `use`, naming the first path refused, or "" when every
// one may be: for every use a path that names something a rename must not replace (a folder, a
// FIFO, a device, a socket: "\"<path>\" is a FIFO, not a regular file"; a symbolic link is
// replaced itself and is fine), and for exports what a registered refuser refuses.
std::string outputRefusal(const std::vector<std::string>& paths, OutputUse use = OutputUse::Export);

// The claim of a writer on the files it will create, made before any is written: granted when
// outputRefusal finds nothing, and then, for exports, the temporaries that stopped writes of
// those names left beside them are removed (removeStaleOutputTemporaries), so a run killed
// half-way leaves no litter once it is run again. OutputFile makes one for each file it writes
// unless it is given the claim of a whole set. Threads: one thread once made.
class OutputClaim {
  public:
    explicit OutputClaim(std::vector<std::string> paths, OutputUse use = OutputUse::Export);
    explicit OutputClaim(const std::string& path, OutputUse use = OutputUse::Export);

    bool granted() const { return refusal_.empty(); }
    // Why not: outputRefusal's text; "" when granted.
    const std::string& refusal() const { return refusal_; }
    OutputUse use() const { return use_; }
    // Whether `path`, as given, is one of the claimed paths.
    bool covers(const std::string& path) const;
    const std::vector<std::string>& paths() const { return paths_; }

  private:
    std::vector<std::string> paths_;
    std::set<std::string> index_;  // paths_, for covers: a set may hold thousands of tiles
    OutputUse use_;
    std::string refusal_;
};

}  // namespace orb
