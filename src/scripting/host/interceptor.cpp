#include "scripting/host/interceptor.h"

#include <atomic>
#include <ostream>
#include <streambuf>
#include <vector>

#include "foundation/utf8.h"

namespace orb {

namespace {

std::atomic<CrashLogAppender> crashLogAppender{nullptr};

}  // namespace

void setCrashLogAppender(CrashLogAppender appender) {
    crashLogAppender.store(appender);
}

void copyToCrashLog(std::string_view text) {
    if (const CrashLogAppender append = crashLogAppender.load(); append != nullptr) {
        append(text);
    }
}

struct Interceptor::Shared {
    std::mutex mutex;  // guards text
    std::string text;
    std::function<void()> received;
};

// The capturing buffer. No put area: every character and block reaches overflow or xsputn at
// once, under the buffer's mutex, so writers on several threads never share buffer pointers.
class OutputStream : public std::streambuf {
  public:
    OutputStream(std::shared_ptr<Interceptor::Shared> owner, std::streambuf* previous,
                 bool passThrough)
        : owner_(std::move(owner)), previous_(previous), passThrough_(passThrough) {}

    // From now on only forward to the previous buffer; the owner is released.
    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_.reset();
        buffer_.clear();
        passThrough_ = true;
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return c;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (passThrough_ && previous_ != nullptr) {
            previous_->sputc(traits_type::to_char_type(c));
        }
        if (owner_ != nullptr) {
            buffer_ += traits_type::to_char_type(c);
        }
        return c;
    }

    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (passThrough_ && previous_ != nullptr) {
            previous_->sputn(bytes, n);
        }
        if (owner_ != nullptr) {
            buffer_.append(bytes, static_cast<size_t>(n));
        }
        return n;
    }

    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (passThrough_ && previous_ != nullptr) {
            previous_->pubsync();
        }
        if (owner_ == nullptr) {
            buffer_.clear();
            return 0;
        }
        copyToCrashLog(buffer_);
        if (!passThrough_) {
            const std::string_view flushed(buffer_.data(), buffer_.find('\0') == std::string::npos
                                                               ? buffer_.size()
                                                               : buffer_.find('\0'));
            const std::string text = utf8::repaired(flushed);
            {
                std::lock_guard<std::mutex> textLock(owner_->mutex);
                owner_->text += text;
            }
            if (owner_->received) {
                owner_->received();
            }
        }
        buffer_.clear();
        return 0;
    }

  private:
    std::mutex mutex_;  // guards everything below
    std::string buffer_;
    std::shared_ptr<Interceptor::Shared> owner_;  // null once detached
    std::streambuf* previous_;
    bool passThrough_;
};

namespace {

// Detached buffers stay allocated for the life of the process (see the header): a late writer
// may still hold one. Reachable from here, so leak checkers do not count them.
std::mutex retiredMutex;
std::vector<OutputStream*>* retired = new std::vector<OutputStream*>;

}  // namespace

Interceptor::Interceptor() : shared_(std::make_shared<Shared>()) {}

Interceptor::~Interceptor() {
    finish();
}

void Interceptor::setReceived(std::function<void()> received) {
    shared_->received = std::move(received);
}

void Interceptor::initialize(std::ostream& stream, bool passThrough) {
    finish();
    std::streambuf* previous = stream.rdbuf();
    // Pass-through still collects each batch for the crash log, for an owner nobody reads.
    std::shared_ptr<Shared> owner = passThrough ? std::make_shared<Shared>() : shared_;
    buffer_ = new OutputStream(std::move(owner), previous, passThrough);
    savedBuffer_ = previous;
    stream_ = &stream;
    stream.rdbuf(buffer_);
}

void Interceptor::finish() {
    if (stream_ == nullptr) {
        return;
    }
    stream_->rdbuf(savedBuffer_);
    buffer_->detach();
    {
        std::lock_guard<std::mutex> lock(retiredMutex);
        retired->push_back(buffer_);
    }
    buffer_ = nullptr;
    stream_ = nullptr;
    savedBuffer_ = nullptr;
}

std::string Interceptor::takeText() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::string text;
    text.swap(shared_->text);
    return text;
}

}  // namespace orb
