#include "scripting/host/interceptor.h"

#include <atomic>
#include <ostream>
#include <streambuf>
#include <vector>

namespace orb {

namespace {

std::atomic<CrashLogAppender> crashLogAppender{nullptr};

// Appends `bytes` as UTF-8, each byte of an invalid or cut sequence as U+FFFD.
void appendUtf8(std::string& out, std::string_view bytes) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        size_t length = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        bool valid = length != 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (valid && length > 1) {
            // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
            const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            valid = !(length == 2 && c < 0xC2) && !(length == 3 && c == 0xE0 && c1 < 0xA0) &&
                    !(length == 3 && c == 0xED && c1 >= 0xA0) &&
                    !(length == 4 && c == 0xF0 && c1 < 0x90) &&
                    !(length == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)));
        }
        if (!valid) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(bytes.data() + i, length);
        i += length;
    }
}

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
            {
                std::lock_guard<std::mutex> textLock(owner_->mutex);
                appendUtf8(owner_->text, flushed);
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
