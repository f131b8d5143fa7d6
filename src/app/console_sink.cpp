/*
 * Feeds console text to the crash log ring from two sides: the sink's own messages, and what other
 * code writes to std::cout and std::cerr while a StreamCopies object lives.
 */
#include "app/console_sink.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "app/crash_reporting.h"
#include "scripting/host/interceptor.h"

namespace orb {

namespace {

void appendToCrashLog(std::string_view text) {
    appendCrashLog(std::string(text));
}

}  // namespace

void installCrashLogCopies(bool installed) {
    setCrashLogAppender(installed ? &appendToCrashLog : nullptr);
}

StreamCopies::StreamCopies()
    : out_(std::make_unique<Interceptor>()), err_(std::make_unique<Interceptor>()) {
    out_->initialize(std::cout, true);
    err_->initialize(std::cerr, true);
}

StreamCopies::~StreamCopies() = default;

void ConsoleSink::write(LogStream stream, std::string_view text) {
    // The ring takes the text before the stream does, so a failing or blocking write cannot keep
    // it out.
    appendCrashLog(std::string(text));
    std::FILE* out = stream == LogStream::err ? stderr : stdout;
    (void)std::fwrite(text.data(), 1, text.size(), out);
    (void)std::fflush(out);
}

}  // namespace orb
