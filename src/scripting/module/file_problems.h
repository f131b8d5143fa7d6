#pragma once

// Why a call could not use a file, in words a script can show: the module's file readers answer
// with their result (None, False) and, beside it, one line on sys.stderr that names the file and
// the reason ("Error: Can't open image: /data/a.tif: No such file or directory").
//
// Threads: pyReportFileFailure and pyWarnPartlyImported with the interpreter lock held;
// pyUnreadableReason anywhere.
// Fails: never.

#include <string>

namespace orb {

// Why the file at the UTF-8 path cannot be read: the system's reason ("No such file or
// directory", "Is a directory", "Permission denied"), "a FIFO, not a regular file" (or a device,
// a socket: looked up, never opened), or "" when it opens for reading.
std::string pyUnreadableReason(const std::string& path);

// True when the file at the UTF-8 path opens for reading; otherwise false, with the failure line
// of `action` and the system's reason written.
[[nodiscard]] bool pyCheckReadable(const std::string& action, const std::string& path);

// Writes "Error: Can't <action>: <path>: <reason>" and a line end to sys.stderr.
void pyReportFileFailure(const std::string& action, const std::string& path,
                         const std::string& reason);

// Why no file can be written at the UTF-8 path: the process's output guard refuses it (a photo,
// the open project's own files, another open project, anything but a regular file:
// outputRefusal, foundation/output_path_guard.h), its folder is missing or not writable, or the
// path names a folder; "" when nothing stands in the way.
std::string pyUnwritableReason(const std::string& path);

// Warns that a call applied its import though part of the file could not be read: a
// RuntimeWarning "<call>: <path>: <what>; the rest was imported", in UTF-8 whatever bytes `what`
// quotes from the file (utf8::repaired). False when a filter made the warning an error: that
// exception is then set and says, as the warning does, that the import was applied.
[[nodiscard]] bool pyWarnPartlyImported(const std::string& call, const std::string& path,
                                        const std::string& what);

// pyReportFileFailure with pyUnreadableReason(path), or `otherwise` when the file is readable
// (then the content was the problem: "not an image", "no layer 3").
void pyReportUnreadable(const std::string& action, const std::string& path,
                        const std::string& otherwise);
// The same for a file that was to be written, with pyUnwritableReason(path).
void pyReportUnwritable(const std::string& action, const std::string& path,
                        const std::string& otherwise);

}  // namespace orb
