/*
 * Stores one tagged value and works out from its tag and element count where the bytes live.
 * assignElements and the zero-filling constructor choose the place, and data() applies the same
 * rule to find it again, so the three must change together. The typed getters meet in scalarAs and
 * vectorAs, which read the stored bytes directly when the tag matches and otherwise read a
 * temporary made by convertVariant. Tag, count, buffer pointer and buffer size describe one state:
 * clear() resets them together, and a move hands them over before resetting its source.
 */
#include "foundation/variant.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "foundation/variant_text.h"

namespace orb {

namespace {

void* allocateBytes(std::uint64_t count, size_t elementSize) {
    // Dividing the limit avoids the overflow that multiplying could cause. With a 64-bit size_t
    // and 8-byte elements, a count of 2^61 is refused here, while its product would wrap to 0 and
    // give a tiny buffer.
    if (elementSize != 0 && count > std::numeric_limits<size_t>::max() / elementSize) {
        throw std::bad_alloc();
    }
    return ::operator new(static_cast<size_t>(count) * elementSize);
}

}  // namespace

size_t Variant::elementSize(Type type) {
    switch (type) {
        case Int8:
        case UInt8:
        case String:
            return 1;
        case Int16:
        case UInt16:
            return 2;
        case Int32:
        case UInt32:
        case Float:
            return 4;
        // These four tags count 8 bytes each, which for Long and ULong holds only where the native
        // long is 64 bits wide.
        case Long:
        case ULong:
        case LongLong:
        case ULongLong:
        case Double:
            return 8;
        default:
            return 0;
    }
}

// Fills an empty value. The tag and count are set only once the buffer exists, so a failed
// allocation leaves the value empty.
void Variant::assignElements(Type type, const void* elements, size_t count) {
    // The value must not own a buffer yet, because heapData_ is overwritten without being freed.
    const size_t size = elementSize(type);
    // A text takes a buffer even for one byte, so "" becomes a one-byte buffer holding the NUL,
    // and String readers can use heapData_ directly.
    if (count >= 2 || type == String) {
        void* buffer = allocateBytes(count, size);
        if (count > 0) {
            std::memcpy(buffer, elements, count * size);
        }
        heapData_ = buffer;
        // This is a size in bytes, not elements: three doubles give 24. The copy operations
        // allocate and copy by this number alone, without looking at the tag.
        heapSize_ = count * size;
    } else if (count == 1) {
        std::memcpy(inline_, elements, size);
    }
    type_ = type;
    count_ = count;
}

// In each constructor the tag must match the parameter type, since assignElements copies
// elementSize(tag) bytes from an untyped pointer. A wider tag would read past the value.
Variant::Variant(signed char value) {
    assignElements(Int8, &value, 1);
}
Variant::Variant(unsigned char value) {
    assignElements(UInt8, &value, 1);
}
Variant::Variant(short value) {
    assignElements(Int16, &value, 1);
}
Variant::Variant(unsigned short value) {
    assignElements(UInt16, &value, 1);
}
Variant::Variant(int value) {
    assignElements(Int32, &value, 1);
}
Variant::Variant(unsigned int value) {
    assignElements(UInt32, &value, 1);
}
Variant::Variant(long value) {
    assignElements(Long, &value, 1);
}
Variant::Variant(unsigned long value) {
    assignElements(ULong, &value, 1);
}
Variant::Variant(long long value) {
    assignElements(LongLong, &value, 1);
}
Variant::Variant(unsigned long long value) {
    assignElements(ULongLong, &value, 1);
}
Variant::Variant(float value) {
    assignElements(Float, &value, 1);
}
Variant::Variant(double value) {
    assignElements(Double, &value, 1);
}

// The elements are copied before the constructor returns, so the caller keeps ownership of its
// array. It must hold at least count elements.
Variant::Variant(const signed char* data, size_t count) {
    assignElements(Int8, data, count);
}
Variant::Variant(const unsigned char* data, size_t count) {
    assignElements(UInt8, data, count);
}
Variant::Variant(const short* data, size_t count) {
    assignElements(Int16, data, count);
}
Variant::Variant(const unsigned short* data, size_t count) {
    assignElements(UInt16, data, count);
}
Variant::Variant(const int* data, size_t count) {
    assignElements(Int32, data, count);
}
Variant::Variant(const unsigned int* data, size_t count) {
    assignElements(UInt32, data, count);
}
Variant::Variant(const long* data, size_t count) {
    assignElements(Long, data, count);
}
Variant::Variant(const unsigned long* data, size_t count) {
    assignElements(ULong, data, count);
}
Variant::Variant(const long long* data, size_t count) {
    assignElements(LongLong, data, count);
}
Variant::Variant(const unsigned long long* data, size_t count) {
    assignElements(ULongLong, data, count);
}
Variant::Variant(const float* data, size_t count) {
    assignElements(Float, data, count);
}
Variant::Variant(const double* data, size_t count) {
    assignElements(Double, data, count);
}

// An empty vector may return a null data(); that is fine because a count of 0 copies nothing and
// still sets the tag.
Variant::Variant(const std::vector<signed char>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned char>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<short>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned short>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<int>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned int>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<long>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned long>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<long long>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned long long>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<float>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<double>& v) : Variant(v.data(), v.size()) {}

Variant::Variant(const std::string& text) {
    // c_str() supplies the terminating NUL, so size() + 1 bytes are copied.
    assignElements(String, text.c_str(), text.size() + 1);
}

// Null is replaced first because building a std::string from a null pointer is undefined. Text
// passed this way ends at its first NUL.
Variant::Variant(const char* text) : Variant(std::string(text ? text : "")) {}

Variant::Variant(Type type, size_t count) {
    const size_t size = elementSize(type);
    // Returning early leaves the member initialisers in force, which is the empty value.
    if (size == 0) {
        return;
    }
    // A text needs room for its NUL, otherwise toString() would have no buffer to read.
    if (type == String && count == 0) {
        count = 1;
    }
    // Zero or one numeric element needs no work here, as inline_ already starts out zeroed.
    if (count >= 2 || type == String) {
        void* buffer = allocateBytes(count, size);
        std::memset(buffer, 0, count * size);
        heapData_ = buffer;
        heapSize_ = count * size;
    }
    type_ = type;
    count_ = count;
}

Variant::Variant(const Variant& other) {
    // The buffer is allocated before anything else is set. If that throws, the constructor has
    // acquired nothing that needs freeing.
    if (other.heapData_) {
        heapData_ = allocateBytes(other.heapSize_, 1);
        std::memcpy(heapData_, other.heapData_, static_cast<size_t>(other.heapSize_));
    }
    heapSize_ = other.heapSize_;
    std::memcpy(inline_, other.inline_, sizeof inline_);
    type_ = other.type_;
    count_ = other.count_;
}

Variant::Variant(Variant&& other) noexcept
    : type_(other.type_),
      count_(other.count_),
      heapData_(other.heapData_),
      heapSize_(other.heapSize_) {
    std::memcpy(inline_, other.inline_, sizeof inline_);
    // The pointer must be dropped before clear(), which would otherwise free the buffer this
    // object has just taken over.
    other.heapData_ = nullptr;
    other.clear();
}

Variant& Variant::operator=(const Variant& other) {
    // Without this check clear() would destroy the source before it is copied.
    if (this == &other) {
        return *this;
    }
    clear();
    if (other.heapData_) {
        heapData_ = allocateBytes(other.heapSize_, 1);
        std::memcpy(heapData_, other.heapData_, static_cast<size_t>(other.heapSize_));
        heapSize_ = other.heapSize_;
    }
    std::memcpy(inline_, other.inline_, sizeof inline_);
    // The tag and count come last, after the allocation that can throw, so a failure cannot leave
    // a tag that promises elements.
    type_ = other.type_;
    count_ = other.count_;
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    // Frees the buffer held so far; overwriting heapData_ directly would leak it.
    clear();
    type_ = other.type_;
    count_ = other.count_;
    heapData_ = other.heapData_;
    heapSize_ = other.heapSize_;
    std::memcpy(inline_, other.inline_, sizeof inline_);
    other.heapData_ = nullptr;
    other.clear();
    return *this;
}

// Deleting a null pointer does nothing, so empty and inline values need no separate case.
Variant::~Variant() {
    ::operator delete(heapData_);
}

void Variant::clear() noexcept {
    ::operator delete(heapData_);
    // Nulling the pointer keeps the destructor or a second clear() from freeing the same buffer
    // again.
    heapData_ = nullptr;
    heapSize_ = 0;
    std::memset(inline_, 0, sizeof inline_);
    type_ = Empty;
    count_ = 0;
}

const void* Variant::data() const {
    if (count_ == 0) {
        return nullptr;
    }
    // The place is derived from tag and count, not from whether heapData_ is set: Int32 with count
    // 1 is inline, String with count 1 is in the buffer.
    if (type_ == String || count_ >= 2) {
        return heapData_;
    }
    // Relies on the numeric tags being contiguous from Int8 to Double.
    if (type_ >= Int8 && type_ <= Double) {
        return inline_;
    }
    return nullptr;
}

void* Variant::data() {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is allowed because this overload runs on a non-const object.
    return const_cast<void*>(std::as_const(*this).data());
}

template <class T>
T Variant::scalarAs(Type tag) const {
    if (type_ == Empty) {
        return T();
    }
    // Both source and converted are declared outside the branch, so the pointer still refers to a
    // living object when the bytes are copied below.
    const Variant* source = this;
    Variant converted;
    if (type_ != tag) {
        // The whole value is converted even though one element is read, so a scalar getter on a
        // long array of another type costs time and memory for every element.
        converted = convertVariant(*this, tag);
        if (converted.type_ != tag) {
            return T();
        }
        source = &converted;
    }
    // Reached for an empty vector and also for the text "", which parses to a typed value with no
    // elements. data() is null then and must not be copied from.
    if (source->count_ == 0) {
        return T();
    }
    T value;
    // T must have the size that elementSize gives for tag. For Variant("2.9").toInt() the source
    // is the converted Int32 value, and its 4 inline bytes hold 2.
    std::memcpy(&value, source->data(), sizeof value);
    return value;
}

template <class T>
std::vector<T> Variant::vectorAs(Type tag) const {
    if (type_ == Empty) {
        return {};
    }
    const Variant* source = this;
    Variant converted;
    if (type_ != tag) {
        converted = convertVariant(*this, tag);
        if (converted.type_ != tag) {
            return {};
        }
        source = &converted;
    }
    std::vector<T> values(static_cast<size_t>(source->count_));
    // With no elements data() is null, and memcpy requires valid pointers even for a length of 0.
    if (!values.empty()) {
        std::memcpy(values.data(), source->data(), values.size() * sizeof(T));
    }
    return values;
}

// Each getter must pair its C++ type with the matching tag, as variantTypeOf does, because the
// helpers copy raw bytes.
signed char Variant::toChar() const {
    return scalarAs<signed char>(Int8);
}
unsigned char Variant::toUChar() const {
    return scalarAs<unsigned char>(UInt8);
}
short Variant::toShort() const {
    return scalarAs<short>(Int16);
}
unsigned short Variant::toUShort() const {
    return scalarAs<unsigned short>(UInt16);
}
int Variant::toInt() const {
    return scalarAs<int>(Int32);
}
unsigned int Variant::toUInt() const {
    return scalarAs<unsigned int>(UInt32);
}
long Variant::toLong() const {
    return scalarAs<long>(Long);
}
unsigned long Variant::toULong() const {
    return scalarAs<unsigned long>(ULong);
}
long long Variant::toLongLong() const {
    return scalarAs<long long>(LongLong);
}
unsigned long long Variant::toULongLong() const {
    return scalarAs<unsigned long long>(ULongLong);
}
float Variant::toFloat() const {
    return scalarAs<float>(Float);
}
double Variant::toDouble() const {
    return scalarAs<double>(Double);
}
bool Variant::toBool() const {
    // Goes through int, so only the low 32 bits of a wider integer count: 4294967296 (2^32) gives
    // false.
    return toInt() != 0;
}

std::vector<signed char> Variant::toCharVector() const {
    return vectorAs<signed char>(Int8);
}
std::vector<unsigned char> Variant::toUCharVector() const {
    return vectorAs<unsigned char>(UInt8);
}
std::vector<short> Variant::toShortVector() const {
    return vectorAs<short>(Int16);
}
std::vector<unsigned short> Variant::toUShortVector() const {
    return vectorAs<unsigned short>(UInt16);
}
std::vector<int> Variant::toIntVector() const {
    return vectorAs<int>(Int32);
}
std::vector<unsigned int> Variant::toUIntVector() const {
    return vectorAs<unsigned int>(UInt32);
}
std::vector<long> Variant::toLongVector() const {
    return vectorAs<long>(Long);
}
std::vector<unsigned long> Variant::toULongVector() const {
    return vectorAs<unsigned long>(ULong);
}
std::vector<long long> Variant::toLongLongVector() const {
    return vectorAs<long long>(LongLong);
}
std::vector<unsigned long long> Variant::toULongLongVector() const {
    return vectorAs<unsigned long long>(ULongLong);
}
std::vector<float> Variant::toFloatVector() const {
    return vectorAs<float>(Float);
}
std::vector<double> Variant::toDoubleVector() const {
    return vectorAs<double>(Double);
}

std::string Variant::toString() const {
    if (type_ == Empty) {
        return std::string();
    }
    if (type_ == String) {
        // Building from a bare pointer stops at the first NUL, so bytes stored after an embedded
        // one are left out.
        return std::string(static_cast<const char*>(heapData_));
    }
    const Variant text = convertVariant(*this, String);
    // A numeric value without elements converts to the empty value, which has no buffer, so the
    // tag is checked before heapData_ is read.
    return text.type_ == String ? std::string(static_cast<const char*>(text.heapData_))
                                : std::string();
}

}  // namespace orb
