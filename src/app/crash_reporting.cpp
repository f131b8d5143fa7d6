/*
 * Turns a fatal signal into a text record on disk and hands the record's path to a reporter
 * program. Set-up does the work that may allocate, lock or load a library, and leaves paths, texts
 * and an open folder descriptor in g_crash for crashHandler to use. Annotations are stored as
 * finished "key=value" lines and console output as escaped bytes in a ring, so the handler can
 * copy both out unchanged. The vendor, product, version and URL must be set before
 * setupCrashReporting, which derives the folder name and the first annotations from them. Shutdown
 * restores the old signal actions before it closes the folder.
 */
#include "app/crash_reporting.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

// Passed to execve, so that the reporter sees the MOZ_CRASHREPORTER_DATA_DIRECTORY set during
// set-up.
extern char** environ;

namespace orb {

namespace {

constexpr std::size_t kTextSize = 1024;
constexpr std::size_t kPathSize = 4096;
// The position of a signal here is also its index in CrashState::previous, where the action it
// replaced is kept.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
// The alternate stack of the main thread: room for the handler when the fault is a stack overflow.
constexpr std::size_t kAltStackSize = 128 * 1024;
// The frame array lies on the handler's stack: 128 pointers of 8 bytes take 1024 bytes of it.
constexpr int kBacktraceDepth = 128;

// Everything the handler reads lives here, prepared before any crash.
struct CrashState {
    char vendor[kTextSize] = {};
    char product[kTextSize] = {};
    char version[kTextSize] = {};
    char serverUrl[kTextSize] = {};
    // One byte more than the limit, for the closing NUL that writeText relies on.
    char annotations[kCrashAnnotationLimit + 1] = {};
    // Not NUL-terminated; ringPosition and ringCount alone say which bytes are valid.
    char ring[kCrashLogSize] = {};
    std::uint64_t ringPosition = 0;  // where the next byte goes, 0..kCrashLogSize
    std::uint64_t ringCount = 0;     // bytes held, 0..kCrashLogSize
    char folder[kPathSize] = {};     // the crash folder
    char reporter[kPathSize] = {};   // the reporter program; empty for none
    int folderFd = -1;               // the crash folder, open for openat
    bool installed = false;
    struct sigaction previous[kSignalCount];
    stack_t previousStack{};
    bool stackInstalled = false;
};

CrashState g_crash;
// Guards the ring and its two counters. The handler must not take it, since the crashed thread may
// be holding it.
std::mutex g_ringMutex;
// Becomes 1 at the first crash and is not reset, so the record is written once per process.
std::atomic<int> g_handling{0};
alignas(16) char g_altStack[kAltStackSize];

// Cuts text that is too long and still terminates it: with a size of 1024, 1023 bytes are kept. A
// null pointer counts as empty text; `size` must be at least 1.
void copyText(char* out, std::size_t size, const char* text) {
    if (text == nullptr) {
        text = "";
    }
    std::size_t n = std::strlen(text);
    if (n >= size) {
        n = size - 1;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// ---- Async-signal-safe helpers of the handler -------------------------------------------------

std::size_t safeLength(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

// A write may take only part of the data, so the loop moves on by what was accepted. An
// interrupted call is repeated; any other error drops the rest silently, because the handler has
// nobody to report it to.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, safeLength(text));
}

// Decimal or hexadecimal text of `value` into `out` (at least 24 bytes).
void formatUnsigned(char* out, std::uint64_t value, unsigned base) {
    // Enough for 64 bits in the two bases used: at most 20 decimal or 16 hexadecimal digits.
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are reversed below: 255 in base 16 gives 'f', 'f' and ends
    // as "0xff". The test stands at the end so that 0 still yields one digit.
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && n < 23);
    int k = 0;
    if (base == 16) {
        out[k++] = '0';
        out[k++] = 'x';
    }
    while (n > 0) {
        out[k++] = digits[--n];
    }
    out[k] = '\0';
}

void writeNumber(int fd, std::uint64_t value, unsigned base = 10) {
    char text[32];
    formatUnsigned(text, value, base);
    writeText(fd, text);
}

// Bounded append of `text` at `end`; `room` is what is left in the buffer, NUL included.
char* appendPath(char* end, const char* text, std::size_t& room) {
    // Stopping at room 1 keeps a byte for the NUL: with room 4, "abcdef" becomes "abc". The
    // returned end points at that NUL, and `room` is updated, so the next call carries on from
    // there.
    while (*text != '\0' && room > 1) {
        *end++ = *text++;
        --room;
    }
    *end = '\0';
    return end;
}

// Returns literals, so the handler needs no buffer for the name. A signal added to kCrashSignals
// needs a case here, or the record calls it "signal".
const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "signal";
    }
}

// Reads the registers as they were when the signal arrived, from the context the kernel passes to
// an SA_SIGINFO handler, not the handler's own. Each becomes a line such as "  rip 0x4011d6".
void writeRegisters(int fd, const void* context) {
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"efl", REG_EFL},
    };
    const auto* uc = static_cast<const ucontext_t*>(context);
    for (const auto& r : kRegisters) {
        writeText(fd, "  ");
        writeText(fd, r.name);
        writeText(fd, " ");
        writeNumber(fd, static_cast<std::uint64_t>(uc->uc_mcontext.gregs[r.index]), 16);
        writeText(fd, "\n");
    }
#else
    (void)context;
    writeText(fd, "  (not recorded on this architecture)\n");
#endif
}

// Copies through a fixed stack buffer until end of file. A file that cannot be opened adds
// nothing, and the record simply goes on without it.
void copyFileInto(int fd, const char* path) {
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        writeAll(fd, buffer, static_cast<std::size_t>(n));
    }
    ::close(in);
}

// Writes piece by piece straight to the descriptor, so whatever was written before a second fault
// in here stays in the file.
void writeDumpRecord(int fd, int sig, const siginfo_t* info, const void* context) {
    writeText(fd, "Orbisculp crash record\nproduct: ");
    writeText(fd, g_crash.product);
    writeText(fd, "\nversion: ");
    writeText(fd, g_crash.version);
    writeText(fd, "\nsignal: ");
    writeNumber(fd, static_cast<std::uint64_t>(sig));
    writeText(fd, " (");
    writeText(fd, signalName(sig));
    writeText(fd, ")\ncode: ");
    // The cast to unsigned comes before the widening: a negative code such as -6 is written as
    // 4294967290, not as a 20-digit number.
    writeNumber(fd, static_cast<std::uint64_t>(static_cast<unsigned>(info ? info->si_code : 0)));
    writeText(fd, "\naddress: ");
    writeNumber(fd, reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
    writeText(fd, "\npid: ");
    writeNumber(fd, static_cast<std::uint64_t>(::getpid()));
    writeText(fd, "\nregisters:\n");
    if (context != nullptr) {
        writeRegisters(fd, context);
    }
    writeText(fd, "backtrace:\n");
    void* frames[kBacktraceDepth];
    // The frames include the handler's own calls at the top. backtrace_symbols_fd writes to the
    // descriptor directly, where backtrace_symbols would call malloc.
    const int depth = ::backtrace(frames, kBacktraceDepth);
    ::backtrace_symbols_fd(frames, depth, fd);
    writeText(fd, "maps:\n");
    // The mappings give the load address of each module, which is needed to turn the raw frame
    // addresses into places in a binary.
    copyFileInto(fd, "/proc/self/maps");
}

void writeAnnotationFile(int fd) {
    writeText(fd, g_crash.annotations);
    // Works on copies of the counters, read without the lock. appendCrashLog raises ringCount
    // above the ring size for a moment before it cuts it back, so a crash in between has to be
    // clamped here.
    std::uint64_t count = g_crash.ringCount;
    std::uint64_t position = g_crash.ringPosition;
    if (count > kCrashLogSize) {
        count = kCrashLogSize;
    }
    if (position >= kCrashLogSize) {
        position = 0;
    }
    if (count == 0) {
        return;
    }
    writeText(fd, "XLog=");
    // For example, with count 16384 and position 100, the oldest byte is at 100: 16284 bytes go
    // out from there, then the 100 newest from the start. Before the first wrap both numbers are
    // equal and this part is skipped.
    if (count > position) {
        // The older part: from where the ring wrapped up to its end.
        writeAll(fd, g_crash.ring + kCrashLogSize - (count - position), count - position);
    }
    writeAll(fd, g_crash.ring, position);
    writeText(fd, "\n");
}

// Creates "<id>.dmp" exclusively in the crash folder; the id goes to `id`. -1 when none could be.
int createDumpFile(char* id, std::size_t idSize) {
    char seconds[32], pid[32], counter[32];
    formatUnsigned(seconds, static_cast<std::uint64_t>(::time(nullptr)), 10);
    formatUnsigned(pid, static_cast<std::uint64_t>(::getpid()), 10);
    // Each attempt rebuilds the id from its first byte, giving "<seconds>-4242-0", then
    // "<seconds>-4242-1" and so on. Only a name already taken leads to another attempt; other
    // errors would come back with any counter.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        formatUnsigned(counter, attempt, 10);
        std::size_t room = idSize;
        char* end = appendPath(id, seconds, room);
        end = appendPath(end, "-", room);
        end = appendPath(end, pid, room);
        end = appendPath(end, "-", room);
        end = appendPath(end, counter, room);
        char name[256];
        room = sizeof name;
        appendPath(appendPath(name, id, room), ".dmp", room);
        const int fd = ::openat(g_crash.folderFd, name,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // On success `id` keeps the matching text, from which the caller names the ".extra" file
        // and the reporter's argument.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

void startReporter(const char* dumpPath) {
    if (g_crash.reporter[0] == '\0') {
        return;
    }
    char* argv[] = {g_crash.reporter, const_cast<char*>(dumpPath), nullptr};
    // vfork runs no fork handlers (which could wait on a lock the crashed thread holds).
    const pid_t child = ::vfork();
    // The child runs in the parent's memory while the parent is suspended, so it may do nothing
    // but execve or _exit. Plain exit would run the parent's atexit handlers and flush its
    // streams.
    if (child == 0) {
        ::execve(g_crash.reporter, argv, environ);
        ::_exit(127);
    }
}

// Writes the record first, then the annotations, and starts the reporter last, when both files are
// complete and closed. Without a dump file the other two steps are skipped; a failed ".extra" file
// does not hold back the reporter.
void crashHandler(int sig, siginfo_t* info, void* context) {
    // A fault with a different signal inside the handler enters it again; the exchange then
    // returns 1 and the call goes straight to raise instead of recursing.
    if (g_handling.exchange(1) == 0 && g_crash.folderFd >= 0) {
        const int savedErrno = errno;
        char id[128];
        const int dump = createDumpFile(id, sizeof id);
        if (dump >= 0) {
            writeDumpRecord(dump, sig, info, context);
            ::close(dump);
            char name[256];
            std::size_t room = sizeof name;
            appendPath(appendPath(name, id, room), ".extra", room);
            if (g_crash.annotations[0] != '\0') {
                const int extra =
                    ::openat(g_crash.folderFd, name,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (extra >= 0) {
                    writeAnnotationFile(extra);
                    ::close(extra);
                }
            }
            // The files were created relative to folderFd, but another program needs the full
            // path, so it is put together from the folder text.
            char dumpPath[kPathSize];
            room = sizeof dumpPath;
            char* end = appendPath(dumpPath, g_crash.folder, room);
            end = appendPath(end, "/", room);
            end = appendPath(end, id, room);
            appendPath(end, ".dmp", room);
            startReporter(dumpPath);
        }
        errno = savedErrno;
    }
    // SA_RESETHAND has put the default action back: the signal, raised again, ends the process
    // once the handler returns (a fault re-executes and ends it the same way).
    ::raise(sig);
}

// ---- Set-up -----------------------------------------------------------------------------------

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string accountHome() {
    // The entry lies in storage owned by the C library, so the folder is copied into the result at
    // once. The lookup may allocate and read files, which is why it belongs to set-up and not to
    // the handler.
    const passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// The folder of the running executable, from the kernel (never argv[0] or the current folder).
std::string executableFolder() {
    char path[kPathSize];
    // readlink does not terminate its result, hence the byte held back for the NUL. "/opt/app/bin"
    // then gives "/opt/app".
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "";
    }
    path[n] = '\0';
    std::string s(path);
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "" : s.substr(0, slash);
}

// Opens the crash folder after checking that it is a folder of this user's, narrowing its mode.
int openPrivateFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    // The checks use the open descriptor, not the path, so the folder checked is the very one the
    // handler later creates files in, even if the path is renamed or replaced.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // Any group or other bit triggers the change: 0755 & 077 is 055, so the mode becomes 0700,
    // while a folder already at 0700 is left alone.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Texts that were not set get no line at all, rather than an empty value.
void setStartupAnnotations() {
    if (g_crash.vendor[0] != '\0') {
        setCrashAnnotation("Vendor", g_crash.vendor);
    }
    if (g_crash.product[0] != '\0') {
        setCrashAnnotation("ProductName", g_crash.product);
    }
    if (g_crash.version[0] != '\0') {
        setCrashAnnotation("Version", g_crash.version);
    }
    if (g_crash.serverUrl[0] != '\0') {
        setCrashAnnotation("ServerURL", g_crash.serverUrl);
    }
    utsname u{};
    const std::string system = ::uname(&u) == 0 ? u.sysname : "Linux";
    // The pointer size gives the width of this build, not of the kernel: 8 bytes make "64bit".
    setCrashAnnotation("System", system + " " + std::to_string(sizeof(void*) * 8) + "bit");
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        const std::string memory = systemMemoryText(static_cast<std::uint64_t>(pages) *
                                                    static_cast<std::uint64_t>(pageSize));
        if (!memory.empty()) {
            setCrashAnnotation("SystemMemory", memory);
        }
    }
}

bool installHandlers() {
    // An alternate stack belongs to the thread that registers it, so this must run on the main
    // thread. It is set before the actions, so that SA_ONSTACK has a stack to switch to from the
    // first signal on.
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    stack.ss_flags = 0;
    g_crash.stackInstalled = ::sigaltstack(&stack, &g_crash.previousStack) == 0;
    struct sigaction action {};
    action.sa_sigaction = &crashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // Blocks no further signals; the one being handled is blocked anyway until the handler
    // returns, which holds back the final raise until then.
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kCrashSignals[i], &action, &g_crash.previous[i]) != 0) {
            // Undoes the signals already changed, so a failure leaves all actions as they were.
            for (int k = 0; k < i; ++k) {
                (void)::sigaction(kCrashSignals[k], &g_crash.previous[k], nullptr);
            }
            return false;
        }
    }
    return true;
}

}  // namespace

void initCrashLog() {
    std::lock_guard<std::mutex> lock(g_ringMutex);
    // Resetting the counters is enough: the old bytes stay in the ring, but with a count of 0
    // nothing reads them.
    g_crash.ringPosition = 0;
    g_crash.ringCount = 0;
}

void shutdownCrashReporting() {
    // The actions go back first, so no handler of ours can run with a closed, or since reused,
    // folder descriptor. A second call finds both conditions false and does nothing.
    if (g_crash.installed) {
        for (int i = 0; i < kSignalCount; ++i) {
            (void)::sigaction(kCrashSignals[i], &g_crash.previous[i], nullptr);
        }
        if (g_crash.stackInstalled) {
            (void)::sigaltstack(&g_crash.previousStack, nullptr);
            g_crash.stackInstalled = false;
        }
        g_crash.installed = false;
    }
    if (g_crash.folderFd >= 0) {
        ::close(g_crash.folderFd);
        g_crash.folderFd = -1;
    }
}

void setCrashVendor(const char* vendor) {
    copyText(g_crash.vendor, sizeof g_crash.vendor, vendor);
}

void setCrashProduct(const char* product) {
    copyText(g_crash.product, sizeof g_crash.product, product);
}

void setCrashVersion(int major, int minor, int patch, int build) {
    std::snprintf(g_crash.version, sizeof g_crash.version, "%d.%d.%d.%d", major, minor, patch,
                  build);
}

void setCrashServerUrl(const char* url) {
    copyText(g_crash.serverUrl, sizeof g_crash.serverUrl, url);
}

std::string crashDataDirectory(const std::string& home, const std::string& vendor,
                               const std::string& product) {
    const std::string base = home.empty() ? accountHome() : home;
    // Only the vendor and product part is lower-cased; the home folder keeps its spelling, since
    // paths are case-sensitive.
    return base + lower("/." + vendor + "/" + product) + "/Crash Reports";
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Starts at 1 to pass over a leading slash, then makes each parent in turn. For "a//b/c/" it
    // makes "a/", "a//b" and "a//b/c"; the first of two adjacent slashes is skipped.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash + 1 < path.size() && path[slash + 1] == '/') {
            continue;
        }
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST does not tell a folder from another kind of entry; openPrivateFolder checks that for
    // the crash folder.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool setupCrashReporting() {
    if (g_crash.installed) {
        return true;
    }
    const char* home = std::getenv("HOME");
    const std::string folder =
        crashDataDirectory(home != nullptr ? home : "", g_crash.vendor, g_crash.product);
    // A longer path would be cut by copyText and name another folder. A relative HOME is refused
    // because its meaning would change with the current folder.
    if (folder.size() >= kPathSize || folder[0] != '/' || !makeDirectories(folder)) {
        return false;
    }
    const int fd = openPrivateFolder(folder);
    if (fd < 0) {
        return false;
    }
    copyText(g_crash.folder, sizeof g_crash.folder, folder.c_str());
    (void)::setenv("MOZ_CRASHREPORTER_DATA_DIRECTORY", folder.c_str(), 1);
    const std::string exeFolder = executableFolder();
    const std::string reporter = exeFolder.empty() ? "" : exeFolder + "/crashreporter";
    struct stat st {};
    // S_ISREG is needed beside X_OK, because a folder with search permission passes access too.
    if (!reporter.empty() && reporter.size() < kPathSize && ::stat(reporter.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && ::access(reporter.c_str(), X_OK) == 0) {
        copyText(g_crash.reporter, sizeof g_crash.reporter, reporter.c_str());
    } else {
        g_crash.reporter[0] = '\0';
    }
    // The first backtrace loads the unwinder, which must not happen inside the handler.
    void* frames[4];
    (void)::backtrace(frames, 4);
    // Stored before the handlers go in, since crashHandler writes nothing while folderFd is
    // negative.
    g_crash.folderFd = fd;
    if (!installHandlers()) {
        ::close(fd);
        g_crash.folderFd = -1;
        return false;
    }
    g_crash.installed = true;
    setStartupAnnotations();
    return true;
}

void setCrashAnnotation(const std::string& key, const std::string& value) {
    // Parses the stored text back into a map, sets the one key and writes everything out again.
    // With "B=2" stored, setting A to "1" gives "A=1" then "B=2"; setting B again replaces its
    // line.
    std::map<std::string, std::string> entries;
    const std::string text = g_crash.annotations;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        // Splits at the first "=", so a value may contain more of them, as a URL's query does.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            entries[line] = "";
        } else {
            entries[line.substr(0, eq)] = line.substr(eq + 1);
        }
        start = end + 1;
    }
    entries[key] = value;
    std::string rebuilt;
    for (const auto& [k, v] : entries) {
        rebuilt += k + "=" + v + "\n";
    }
    // The new text is built aside and copied in one step, so an oversized set leaves the old lines
    // whole. The extra byte copied is the NUL.
    if (rebuilt.size() <= kCrashAnnotationLimit) {
        std::memcpy(g_crash.annotations, rebuilt.c_str(), rebuilt.size() + 1);
    }
}

std::string crashAnnotationText() {
    return g_crash.annotations;
}

void appendCrashLog(const std::string& text) {
    // Escaping allocates and is done before the lock is taken, to keep other logging threads
    // waiting less.
    const std::string escaped = escapeAnnotation(text);
    std::lock_guard<std::mutex> lock(g_ringMutex);
    size_t done = 0;
    while (done < escaped.size()) {
        // The position may rest at the ring's very end after an exact fill and goes back to 0 only
        // when more bytes arrive.
        if (g_crash.ringPosition >= kCrashLogSize) {
            g_crash.ringPosition = 0;
        }
        const size_t room = kCrashLogSize - g_crash.ringPosition;
        // For example, 1000 bytes at position 16000 go in as 384 up to the end and 616 from the
        // start, leaving the position at 616. Text longer than the ring overwrites its own
        // beginning.
        const size_t n = std::min(room, escaped.size() - done);
        std::memcpy(g_crash.ring + g_crash.ringPosition, escaped.data() + done, n);
        g_crash.ringPosition += n;
        g_crash.ringCount += n;
        done += n;
    }
    if (g_crash.ringCount > kCrashLogSize) {
        g_crash.ringCount = kCrashLogSize;
    }
}

std::string crashLogText() {
    std::lock_guard<std::mutex> lock(g_ringMutex);
    // A position at the end is read as 0, so a ring filled exactly once comes out whole through
    // the first append and the second adds nothing.
    std::uint64_t position = g_crash.ringPosition >= kCrashLogSize ? 0 : g_crash.ringPosition;
    const std::uint64_t count = g_crash.ringCount;
    std::string out;
    if (count > position) {
        out.append(g_crash.ring + kCrashLogSize - (count - position), count - position);
    }
    out.append(g_crash.ring, position);
    return out;
}

std::string escapeAnnotation(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Backslashes are doubled so that a typed backslash followed by "n" stays distinct from an
        // escaped line feed.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescapeAnnotation(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Takes the byte after the backslash along with it, so in an escaped backslash followed by
        // "n" the "n" is not read as a line feed.
        if (++i >= text.size()) {
            break;
        }
        if (text[i] == '\\') {
            out += '\\';
        } else if (text[i] == 'n') {
            out += '\n';
        } else if (text[i] == 't') {
            out += '\t';
        }
    }
    return out;
}

std::string systemMemoryText(std::uint64_t bytes) {
    char text[64];
    constexpr double kGiB = 1073741824.0;
    // The comparisons are strict, so a value exactly on a bound falls to the next form: 10 GiB
    // gives "10.00 GB" and 1 GiB gives "1024 MB".
    if (bytes > 10737418240ull) {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / kGiB);
    } else if (bytes > 1073741824ull) {
        std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / kGiB);
    } else if (bytes > 1048576ull) {
        // Adding 0.5 before the cut rounds to the nearest: 1572864 bytes are 1.5 MiB and give "2
        // MB". At most 1024 reaches the cast, so int is wide enough.
        std::snprintf(text, sizeof text, "%d MB",
                      static_cast<int>(static_cast<double>(bytes) / 1048576.0 + 0.5));
    } else {
        return "";
    }
    return text;
}

}  // namespace orb
