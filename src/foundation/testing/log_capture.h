#pragma once

#include "foundation/log.h"

#include <memory>
#include <mutex>
#include <string>

namespace orb::testing {

// Collects what the library prints while it lives, in place of the standard streams, and restores
// the sink it replaced when destroyed.
//
//   LogCapture log;
//   runSomething();
//   EXPECT_THAT(log.out(), HasSubstr("done in"));
class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<Sink>()), previous_(installLogSink(sink_)) {}
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { installLogSink(previous_); }

    // The text written so far to the output stream, the error stream, or both in order.
    std::string out() const { return sink_->text(LogStream::out); }
    std::string err() const { return sink_->text(LogStream::err); }
    std::string all() const { return sink_->all(); }
    // Forgets what was collected so far.
    void clear() { sink_->clear(); }

  private:
    class Sink : public LogSink {
      public:
        void write(LogStream stream, std::string_view text) override {
            std::lock_guard lock(mutex_);
            (stream == LogStream::err ? err_ : out_).append(text);
            all_.append(text);
        }
        std::string text(LogStream stream) const {
            std::lock_guard lock(mutex_);
            return stream == LogStream::err ? err_ : out_;
        }
        std::string all() const {
            std::lock_guard lock(mutex_);
            return all_;
        }
        void clear() {
            std::lock_guard lock(mutex_);
            out_.clear();
            err_.clear();
            all_.clear();
        }

      private:
        mutable std::mutex mutex_;
        std::string out_, err_, all_;
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace orb::testing
