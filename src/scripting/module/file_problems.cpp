/*
 * Finds out why a file can't be read or written and tells the user, through a line on stderr or a
 * Python warning. The reason functions return empty text when they find no obstacle. The report
 * functions look for the reason after an action has failed and fall back on the caller's text.
 */
#include "scripting/module/file_problems.h"

#include <Python.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/input_files.h"
#include "foundation/output_path_guard.h"
#include "foundation/utf8.h"
#include "scripting/module/script_output.h"

namespace orb {

std::string pyUnreadableReason(const std::string& path) {
    return unreadableFileReason(path);
}

std::string pyUnwritableReason(const std::string& path) {
    // What the process's output guard refuses: a photo, the project's own files, another open
    // project, anything but a regular file.
    if (std::string refusal = outputRefusal({path}); !refusal.empty()) {
        return refusal;
    }
    const std::string name = utf8::encodeName(path);
    struct stat info = {};
    // A failing stat is no obstacle at this point, since the output file need not exist yet.
    if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    const std::size_t slash = name.find_last_of('/');
    // "out.ply" gives ".", "/out.ply" gives "/" and "/a/out.ply" gives "/a"; without the special
    // case for slash 0 the root would become an empty name.
    const std::string folder =
        slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
    if (::stat(folder.c_str(), &info) != 0) {
        return "folder " + folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder + " is not a folder";
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        return "folder " + folder + ": " + std::strerror(errno);
    }
    return {};
}

bool pyCheckReadable(const std::string& action, const std::string& path) {
    const std::string reason = pyUnreadableReason(path);
    if (reason.empty()) {
        return true;
    }
    pyReportFileFailure(action, path, reason);
    return false;
}

void pyReportFileFailure(const std::string& action, const std::string& path,
                         const std::string& reason) {
    pyWriteStderr("Error: Can't " + action + ": " + path + ": " + reason + "\n");
}

bool pyWarnPartlyImported(const std::string& call, const std::string& path,
                          const std::string& what) {
    const std::string text =
        utf8::repaired(call + ": " + path + ": " + what) + "; the rest was imported";
    // A script's warning filter can turn the warning into an exception. The result is then false
    // and the exception stays set for the caller to pass on.
    return PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) == 0;
}

void pyReportUnreadable(const std::string& action, const std::string& path,
                        const std::string& otherwise) {
    const std::string reason = pyUnreadableReason(path);
    pyReportFileFailure(action, path, reason.empty() ? otherwise : reason);
}

void pyReportUnwritable(const std::string& action, const std::string& path,
                        const std::string& otherwise) {
    const std::string reason = pyUnwritableReason(path);
    pyReportFileFailure(action, path, reason.empty() ? otherwise : reason);
}

}  // namespace orb
