#pragma once

// The XML project file (".orx"): one element, "document", with the attributes "version"
// ("1.2.0") and "path" (where the data archive lies, written as
// "{projectname}.files/project.zip"). The project's data lies beside the file in the data folder
// "<name>.files": "project.zip" (the document description), "<chunk key>/chunk.zip" and
// "<chunk key>/<frame key>/frame.zip" with the frames' component archives.
// The Workspace operations that open and save such projects are declared in workspace.h.
//
// Threads: no state but SaveFailures' own, which is the thread's; any thread may call these.

#include <string>

namespace orb {

// Why the saves of this thread failed while it lives (Workspace::saveData, saveProject, saveAll),
// kept instead of logged ("Can't save project: <why>" otherwise goes to the error log), so that
// the caller says it in one message. Nests; the first reason kept wins.
// Threads: the thread that made it.
class SaveFailures {
  public:
    SaveFailures();
    ~SaveFailures();
    SaveFailures(const SaveFailures&) = delete;
    SaveFailures& operator=(const SaveFailures&) = delete;
    // "Can't save project: <why>": the first reason a save gave, or else the last file that
    // failed on the thread since this was made (lastOutputFailure, foundation/output_file.h);
    // "Can't save project" alone when neither said anything.
    std::string message() const;

  private:
    std::string first_;
    std::string* previous_;
};

// A save's reason for failing: kept by the thread's SaveFailures, or logged as "Can't save
// project: <why>" without one.
void reportSaveFailure(const std::string& why);

// The one project file version that is opened.
inline constexpr const char* kProjectFileVersion = "1.2.0";
// The data archive as the project file names it, relative to the file's folder.
inline constexpr const char* kProjectDataPathTemplate = "{projectname}.files/project.zip";

// What a project file says.
struct ProjectFileInfo {
    // The canonical path of the project file, with '/' separators.
    std::string projectPath;
    // The absolute path of the data archive.
    std::string dataPath;
};

// Reads the project file at `path`: the path made canonical, the root "document" with version
// "1.2.0" and a non-empty "path" attribute whose first "{projectname}" becomes the file's base
// name, taken relative to the file's folder (backslashes read as '/'). The data archive must lie
// inside the project file's folder (a relative path climbing out with "..", or an absolute path
// elsewhere, is refused), so that saving the project never writes or deletes outside it.
// Fails: false, `info` unchanged and `reason` (when not null) set to a message naming the file
// (canonical, as `projectPath`) and why: "Can't read project: <path> (<why>)" for a file that is
// missing or cannot be read (unreadableFileReason: "No such file or directory", "Is a directory",
// "a FIFO, not a regular file", which is never opened), or "Can't read project: <path>: "
// followed by "Invalid project file (<the XML reader's message>)" (empty, not XML, cut short,
// past the XML limits), "Invalid project file (it holds binary data, not XML text)", "Invalid
// project file (its root element is not "document")",
// "Unsupported project version", "Missing files folder path" or "Data path outside the project
// folder".
[[nodiscard]] bool readProjectFile(const std::string& path, ProjectFileInfo& info,
                                   std::string* reason = nullptr);

// Writes the project file at `path` (root "document", version "1.2.0", path
// "{projectname}.files/project.zip"), under a temporary name in the same folder renamed into
// place. Fails: false, with an earlier file at `path` left intact and no temporary behind.
[[nodiscard]] bool writeProjectFile(const std::string& path);

}  // namespace orb
