#pragma once

// Crash reporting: when the process is killed by a fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS) it leaves a dump record and an annotation file in the user's private
// crash folder and starts the crash reporter program, if one is installed beside the executable.
//
//   initCrashLog();                       // first thing in main
//   setCrashVendor("Kestrin"); setCrashProduct("Orbisculp Pro");
//   setCrashVersion(1, 2, 6, 0); setCrashServerUrl(url);
//   (void)setupCrashReporting();          // result only says whether the handler is installed
//   ...
//   shutdownCrashReporting();             // last thing in main
//
// Files. The crash folder is $HOME/.<vendor>/<product>/"Crash Reports" (vendor and product
// lower-cased; the account's home folder when HOME is not set), made with mode 0700; one the
// user does not own, or that is not a folder, disables the handler, and a wider mode is narrowed
// to 0700. After a crash the handler writes "<id>.dmp" (the signal, its code and address, the
// registers, a backtrace and /proc/self/maps, as text) and "<id>.extra" (the annotations, one
// "key=value" line each in ascending key order, then "XLog=" and the last 16384 bytes of the
// escaped console output), both created inside the open folder with O_EXCL | O_NOFOLLOW and mode
// 0600: an existing file or a planted link is never written through. <id> is the time, the
// process id and a counter.
//
// The reporter. The program "crashreporter" in the folder of /proc/self/exe (never the current
// folder or argv[0]'s), started with its own path and the dump record's path, and the crash
// folder in MOZ_CRASHREPORTER_DATA_DIRECTORY; the crashed process does not wait for it. When no
// executable file of that name is there, none is started.
//
// After the files (and the reporter) the signal is raised again with its default action, so the
// process ends as it would have without the handler (its exit status names the signal).
//
// Threads: the setters and setupCrashReporting on the main thread at start-up, before other
// threads; setCrashAnnotation on one thread at a time; appendCrashLog from any thread (one lock).
// The handler runs on the faulting thread (on an alternate signal stack for the main thread, so
// a stack overflow there is reported too), allocates nothing and calls only async-signal-safe
// functions on buffers prepared beforehand. Fails: by result; nothing throws.

#include <cstdint>
#include <string>

namespace orb {

// The size of the console log ring, in escaped bytes.
constexpr std::size_t kCrashLogSize = 16384;
// The longest annotation text kept, in characters.
constexpr std::size_t kCrashAnnotationLimit = 9999;

// Prepares the console ring and its lock. First step of main.
void initCrashLog();
// Uninstalls the handler (restoring the signal actions it replaced) and closes the crash folder.
// Last step of main.
void shutdownCrashReporting();

// Texts of the crash annotations, each kept up to 1023 bytes.
void setCrashVendor(const char* vendor);
void setCrashProduct(const char* product);
void setCrashVersion(int major, int minor, int patch, int build);
void setCrashServerUrl(const char* url);

// Makes the crash folder, finds the reporter, installs the handler and sets the start-up
// annotations ("Vendor", "ProductName", "Version", "ServerURL" when not empty, "System",
// "SystemMemory"). A second call returns true at once. False, with nothing installed, when the
// crash folder cannot be made safe or the signal actions cannot be set.
[[nodiscard]] bool setupCrashReporting();

// The crash folder setupCrashReporting makes: `home` (or the account's home folder when empty)
// followed by "/.", the lower-cased vendor, "/", the lower-cased product and "/Crash Reports".
std::string crashDataDirectory(const std::string& home, const std::string& vendor,
                               const std::string& product);
// Makes the folder `path` and its missing parents with mode 0700. False when a part cannot be
// made (an existing part is fine).
[[nodiscard]] bool makeDirectories(const std::string& path);

// Sets one annotation (keys without "=" or line breaks, values without line breaks). A set that
// would make the text longer than kCrashAnnotationLimit changes nothing.
void setCrashAnnotation(const std::string& key, const std::string& value);
// The annotation text as the annotation file would hold it.
std::string crashAnnotationText();

// Adds console text to the ring, escaped; the ring keeps the last kCrashLogSize escaped bytes.
void appendCrashLog(const std::string& text);
// The ring's bytes, oldest first.
std::string crashLogText();

// A backslash doubled, a line feed as "\n" and a tab as "\t"; every other byte unchanged.
std::string escapeAnnotation(const std::string& text);
// The reverse: "\\", "\n" and "\t" back; a backslash before any other byte drops both; a final
// backslash is dropped.
std::string unescapeAnnotation(const std::string& text);

// "16.0 GB" above 10 GiB, "8.00 GB" above 1 GiB, "512 MB" above 1 MiB; empty otherwise.
std::string systemMemoryText(std::uint64_t bytes);

}  // namespace orb
