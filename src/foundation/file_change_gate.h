#pragma once

// A check made immediately before a thread changes the file system: before an OutputFile makes
// the temporary it will fill (output_file.h, under every writer of the program), before a file
// is renamed into place (renameFile, and so every OutputFile's commit and every save), before a
// file or an entry of a folder tree is removed (removeFile, removeDirectoryTree) and before a
// folder is made (makeDirectory, makeUniqueDirectory), the gate installed on the thread is asked,
// and a change it refuses is not made. Writers that make or remove a file otherwise (the markers
// of a product folder and of a job's new folder, a folder path made whole) ask fileChangeAllowed
// themselves. A processing node runs every job under one
// (network/protocol/dispatch_client.h) that asks whether the node still holds its work item, so
// that a node the server took as lost writes nothing into the project however late it goes on,
// whatever step of whatever job it was in.
//
// A writer's own temporaries are its own until they are renamed: making, filling and removing
// an output temporary ("<destination>.tmp" and 12 hex digits, output_file.h) or its scratch, and
// renaming one temporary onto another, ask no gate. What a refused writer leaves is therefore a
// temporary at most, which the sweeps of stale temporaries remove.
//
//   class Held : public FileChangeGate { bool allows(...) override { return stillMine(); } };
//   Held gate;
//   const FileChangeGateScope scope(&gate);
//   replaceFileWithBytes(path, bytes);   // false, nothing renamed, errno EPERM when refused
//
// Conventions: `path` is the path as the caller gave it (not resolved); for a rename, `source` is
// the file that takes its place. A gate is called on the changing thread, possibly on several
// threads at once (the pool's), and must not itself change files through file_utils.h with a
// result it depends on (it would be asked again).
//
// Borrows: the gate, which must outlive the scope that installed it and every pool loop started
// under it. Threads: a gate belongs to the thread that installed it and to the blocks of the worker
// pool (block_pool.h) that the thread's loops run, on whatever thread they run; a thread started
// otherwise runs ungated. Fails: a refused change returns false from its function with errno
// EPERM; nothing throws.

#include <string>

namespace orb {

// What a change does to `path`.
enum class FileChange {
    Write,       // a temporary is made beside `path`, to be filled and renamed onto it, or
                 // an empty marker file is made at `path`
    Rename,      // `source` is renamed onto `path`, replacing what is there
    Remove,      // `path` (a file, a link or an empty folder) is removed
    MakeFolder,  // the folder `path` is made
};

// Implemented by whoever must see every change first.
class FileChangeGate {
  public:
    virtual ~FileChangeGate();
    // Whether the change may be made now; `source` is empty unless `change` is Rename.
    [[nodiscard]] virtual bool allows(FileChange change, const std::string& path,
                                      const std::string& source) = 0;
};

// The gate installed on this thread; null when none.
FileChangeGate* fileChangeGate();

// Installs `gate` (null: none) on this thread for the life of the scope; the gate installed
// before it is in force again afterwards. A gate that refines another asks previous() itself.
class FileChangeGateScope {
  public:
    explicit FileChangeGateScope(FileChangeGate* gate);
    ~FileChangeGateScope();
    FileChangeGateScope(const FileChangeGateScope&) = delete;
    FileChangeGateScope& operator=(const FileChangeGateScope&) = delete;

    FileChangeGate* previous() const { return previous_; }

  private:
    FileChangeGate* previous_;
};

// What the writers ask before a change: true without a gate and for a writer's own temporaries
// (see above), else the gate's answer; errno is EPERM when it refuses.
[[nodiscard]] bool fileChangeAllowed(FileChange change, const std::string& path,
                                     const std::string& source = std::string());

}  // namespace orb
