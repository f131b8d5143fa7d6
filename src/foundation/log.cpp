#include "foundation/log.h"

#include <cstdio>
#include <locale>
#include <mutex>

namespace orb {

namespace {

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LogSink>& installedSink() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}

void writeStandard(LogStream stream, std::string_view text) {
    // stdio rather than iostreams: the text is already formatted, and a library that writes to
    // both would depend on their synchronisation.
    std::FILE* file = stream == LogStream::err ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

}  // namespace

LogSink::~LogSink() = default;

void logWrite(LogStream stream, std::string_view text) {
    if (text.empty()) {
        return;
    }
    std::lock_guard lock(logMutex());
    if (const auto& sink = installedSink()) {
        try {
            sink->write(stream, text);
        } catch (...) {
        }
        return;
    }
    writeStandard(stream, text);
}

std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(logMutex());
    installedSink().swap(sink);
    return sink;
}

LogMessage::LogMessage(LogStream stream) : stream_(stream) {
    // A new string stream takes the global locale, which a host may have set to the user's
    // (grouped thousands, decimal commas); the standard streams keep the classic one from start-up,
    // and what the library prints reads the same under either.
    text_.imbue(std::locale::classic());
}

LogMessage::~LogMessage() {
    logWrite(stream_, text_.view());
}

LogMessage& LogMessage::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    manipulator(text_);
    return *this;
}

LogMessage& LogMessage::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    manipulator(text_);
    return *this;
}

}  // namespace orb
