#include "document/components/point_cloud_ply.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <locale>
#include <ostream>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "document/components/internal/record_gather.h"
#include "document/components/ply_reader.h"
#include "image/core/decode_budget.h"

namespace orb {

namespace {

// A member whose size is not known: its counts are bounded only by what it holds as read.
constexpr std::uint64_t kUnknownMemberBytes = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kPointPlyBufferBytes = 1 << 16;
// Records decoded per block (at most a block of bytes of binary records): memory grows with the
// records actually read, never with a count from the header.
constexpr std::uint64_t kBlockRecords = 1 << 14;
constexpr std::uint64_t kBlockBytes = 1 << 20;
// Bytes of built records given their defaults and built in one go (well inside a first-level
// data cache).
constexpr std::size_t kSliceBytes = 16 << 10;
// Holders of at least this many bytes of records are built with stores that bypass the caches
// (about a core's share of a last-level cache): records that many would only push the file's
// bytes and everything else out of the caches, and a store that bypasses them does not read its
// line from memory first.
constexpr std::size_t kStreamedHolderBytes = 4 << 20;

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

template <class T>
T fromLittleEndian(const unsigned char* p) {
    T v;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof(T));
    } else {
        unsigned char r[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            r[i] = p[sizeof(T) - 1 - i];
        }
        std::memcpy(&v, r, sizeof(T));
    }
    return v;
}

// Packs records as little-endian values into a buffer written out in blocks.
class RecordWriter {
  public:
    RecordWriter(std::ostream& out, const std::string& header)
        : out_(out), buffer_(kPointPlyBufferBytes) {
        out_.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    ~RecordWriter() { flush(); }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Room for one record of at most 32 bytes.
    void reserveRecord() {
        if (buffer_.size() - used_ < 32) {
            flush();
        }
    }
    template <class T>
    void put(T v) {
        unsigned char* dst = buffer_.data() + used_;
        std::memcpy(dst, &v, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            std::reverse(dst, dst + sizeof(T));
        }
        used_ += sizeof(T);
    }
    void flush() {
        out_.write(reinterpret_cast<const char*>(buffer_.data()),
                   static_cast<std::streamsize>(used_));
        used_ = 0;
    }

  private:
    std::ostream& out_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
};

bool isFloatType(PlyType t) {
    return t == PlyType::Float32 || t == PlyType::Float64;
}

// One value as read: a float type keeps its double, an integer type its integer.
struct Num {
    double f = 0;
    std::int64_t i = 0;
    bool isFloat = false;
};

// Truncation toward zero that never invokes undefined behaviour: NaN gives 0 and values out of
// range saturate.
std::int64_t truncateToInt(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 9.2e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (v <= -9.2e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(v);
}

float toFloat(const Num& n) {
    return n.isFloat ? static_cast<float>(n.f) : static_cast<float>(n.i);
}

std::uint32_t toUInt32(const Num& n) {
    return static_cast<std::uint32_t>(n.isFloat ? truncateToInt(n.f) : n.i);
}

std::uint8_t toColour(const Num& n) {
    return static_cast<std::uint8_t>(toUInt32(n) & 0xFF);
}

Num decodeBinary(PlyType t, const unsigned char* p) {
    Num n;
    switch (t) {
        case PlyType::Int8:
            n.i = static_cast<std::int8_t>(p[0]);
            break;
        case PlyType::UInt8:
            n.i = p[0];
            break;
        case PlyType::Int16:
            n.i = fromLittleEndian<std::int16_t>(p);
            break;
        case PlyType::UInt16:
            n.i = fromLittleEndian<std::uint16_t>(p);
            break;
        case PlyType::Int32:
            n.i = fromLittleEndian<std::int32_t>(p);
            break;
        case PlyType::UInt32:
            n.i = fromLittleEndian<std::uint32_t>(p);
            break;
        case PlyType::Float32:
            n.f = fromLittleEndian<float>(p);
            n.isFloat = true;
            break;
        case PlyType::Float64:
            n.f = fromLittleEndian<double>(p);
            n.isFloat = true;
            break;
    }
    return n;
}

// Reads one value of the type from the body, through the one PLY value reader.
bool readValue(PlyReader& src, PlyType t, Num& out) {
    double v = 0;
    if (!src.readScalar(t, v)) {
        return false;
    }
    out.isFloat = isFloatType(t);
    out.f = v;
    out.i = out.isFloat ? 0 : truncateToInt(v);
    return true;
}

// Passes over the items of an element before the one read.
bool skipElement(PlyReader& src, const PlyElement& e) {
    if (e.properties.empty()) {
        return true;  // records of no values hold no bytes
    }
    for (std::uint64_t r = 0; r < e.count; ++r) {
        for (const PlyProperty& p : e.properties) {
            if (!src.skipProperty(p)) {
                return false;
            }
        }
    }
    return true;
}

// Where one wanted field of a binary record lies, and where its bytes go in the built record.
struct FieldCopy {
    std::size_t from;
    std::size_t to;
    std::size_t size;
};

// No record type built straight from the file's bytes: every layout goes through RecordGather.
template <class T>
struct NoDirectBuild {
    static bool matches(const std::vector<FieldCopy>&, std::size_t) { return false; }
    static T build(const unsigned char*) { return T(); }
    static void stream(T*, const unsigned char*, std::size_t) {}
};

// Copies `bytes` bytes with stores that bypass the caches (ordinary ones for the parts of the
// destination outside whole 16-byte units).
void streamBytes(void* to, const void* from, std::size_t bytes) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
#if defined(__SSE2__)
    const std::size_t head =
        std::min<std::size_t>(bytes, (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16);
    std::memcpy(d, s, head);
    d += head;
    s += head;
    bytes -= head;
    for (; bytes >= 16; bytes -= 16, d += 16, s += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    }
#endif
    std::memcpy(d, s, bytes);
}

// Whether records held in `A` can be given room unwritten (PointCloudAllocator's holders).
template <class T, class A>
inline constexpr bool kRoomUnwritten = std::is_same_v<A, PointCloudAllocator<T>>;

// A range of PointCloudUnwritten values: elements of a holder constructed from it are as many
// records' room, unwritten (the iterator operations that libstdc++'s range construction uses).
class UnwrittenRange {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = PointCloudUnwritten;
    using difference_type = std::ptrdiff_t;
    using pointer = const PointCloudUnwritten*;
    using reference = PointCloudUnwritten;

    explicit UnwrittenRange(std::size_t at) : at_(static_cast<difference_type>(at)) {}
    PointCloudUnwritten operator*() const { return {}; }
    PointCloudUnwritten operator[](difference_type) const { return {}; }
    UnwrittenRange& operator++() {
        ++at_;
        return *this;
    }
    UnwrittenRange operator++(int) {
        UnwrittenRange was = *this;
        ++at_;
        return was;
    }
    UnwrittenRange& operator+=(difference_type k) {
        at_ += k;
        return *this;
    }
    difference_type operator-(const UnwrittenRange& o) const { return at_ - o.at_; }
    bool operator==(const UnwrittenRange& o) const { return at_ == o.at_; }
    bool operator!=(const UnwrittenRange& o) const { return at_ != o.at_; }

  private:
    difference_type at_;
};

// A random-access range over packed source records that yields each record built from its
// bytes, so that a vector's insert of the range constructs every record once, in place.
template <class T, class Build>
class BuildingIterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    BuildingIterator(const unsigned char* p, std::size_t stride) : p_(p), stride_(stride) {}
    T operator*() const { return Build::build(p_); }
    T operator[](difference_type k) const { return Build::build(p_ + k * stride()); }
    BuildingIterator& operator++() {
        p_ += stride_;
        return *this;
    }
    BuildingIterator operator++(int) {
        BuildingIterator was = *this;
        p_ += stride_;
        return was;
    }
    BuildingIterator& operator--() {
        p_ -= stride_;
        return *this;
    }
    BuildingIterator operator--(int) {
        BuildingIterator was = *this;
        p_ -= stride_;
        return was;
    }
    BuildingIterator& operator+=(difference_type k) {
        p_ += k * stride();
        return *this;
    }
    BuildingIterator& operator-=(difference_type k) {
        p_ -= k * stride();
        return *this;
    }
    BuildingIterator operator+(difference_type k) const { return {p_ + k * stride(), stride_}; }
    BuildingIterator operator-(difference_type k) const { return {p_ - k * stride(), stride_}; }
    difference_type operator-(const BuildingIterator& o) const { return (p_ - o.p_) / stride(); }
    bool operator==(const BuildingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const BuildingIterator& o) const { return p_ != o.p_; }
    bool operator<(const BuildingIterator& o) const { return p_ < o.p_; }

  private:
    difference_type stride() const { return static_cast<difference_type>(stride_); }
    const unsigned char* p_;
    std::size_t stride_;
};

// The vertex records of a little-endian binary member whose wanted fields are all copied as
// they are: read a block at a time and built by one RecordGather (the same bytes as a reset
// record with the fields copied over it), then finished one by one. Room for the records the
// member's known bytes hold is made at once (`bytesPresent`, 0 when unknown; a holder's room
// unwritten, each record then built in it once); past that, memory grows with the records read.
// Fails: false when the member ends early.
template <class T, class Direct, class A, class Reset, class Finish>
bool readCopiedRecords(PlyReader& src, const ProgressCallback* progress, std::uint64_t n,
                       std::size_t recordBytes, const std::vector<FieldCopy>& copies,
                       std::uint64_t bytesPresent, std::vector<T, A>& records, Reset reset,
                       Finish finish) {
    static_assert(std::is_trivially_copyable_v<T>, "records are built as bytes");
    if (n == 0) {
        return true;  // also a record of no values, whose size is 0
    }
    T base;
    reset(base);
    std::vector<unsigned char> baseBytes(sizeof(T));
    std::memcpy(baseBytes.data(), &base, sizeof(T));
    std::vector<int> from(sizeof(T), -1);
    for (const FieldCopy& c : copies) {
        for (std::size_t b = 0; b < c.size; ++b) {
            from[c.to + b] = static_cast<int>(c.from + b);
        }
    }
    const internal::RecordGather gather(from, baseBytes, recordBytes);
    // The records the known bytes hold (never more than the member declares): a holder gets
    // them as room that is written below record by record, once each, before the read returns;
    // a failed read drops the room unread (`records` is the caller's scratch).
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, bytesPresent / recordBytes));
    std::size_t written = 0;
    if constexpr (kRoomUnwritten<T, A>) {
        records = std::vector<T, A>(UnwrittenRange(0), UnwrittenRange(room));
    } else {
        records.reserve(room);
    }
    const bool stream = kRoomUnwritten<T, A> && room * sizeof(T) >= kStreamedHolderBytes;
    const std::uint64_t perBlock =
        std::clamp<std::uint64_t>(kBlockBytes / recordBytes, 1, kBlockRecords);
    // Past a holder's room (and for other records) the records of a slice are built into a
    // scratch block that stays in the first-level cache and appended from there: the records
    // are written once, where giving them their defaults first (resize) and building over them
    // wrote every record twice.
    const std::uint64_t perSlice = std::max<std::uint64_t>(1, kSliceBytes / sizeof(T));
    const bool direct = Direct::matches(copies, recordBytes);
    std::vector<T> slice(direct ? 0 : static_cast<std::size_t>(std::min(perSlice, n)));
    // Finishes the m built records at `built`, the first of them record `first` of the member.
    const auto finishSlice = [&](T* built, std::uint64_t first, std::size_t m) {
        for (std::size_t j = 0; j < m; ++j) {
            const std::uint64_t i = first + j;
            if (progress && i % 256 == 0) {
                progress->setProgress(static_cast<double>(i) * 100.0 / static_cast<double>(n));
            }
            finish(built[j]);
        }
    };
    std::vector<unsigned char> block;
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t count = std::min(perBlock, n - done);
        const std::size_t bytes = static_cast<std::size_t>(count) * recordBytes;
        block.resize(bytes + internal::RecordGather::kSourcePadding);
        if (!src.readBytes(block.data(), bytes)) {
            return false;
        }
        for (std::uint64_t k = 0; k < count;) {
            std::size_t m = static_cast<std::size_t>(std::min(perSlice, count - k));
            const unsigned char* first = block.data() + k * recordBytes;
            T* built = nullptr;
            if (kRoomUnwritten<T, A> && written < room) {
                // Built in their room, which no slice overruns.
                m = std::min(m, room - written);
                built = records.data() + written;
                if (direct && stream) {
                    Direct::stream(built, first, m);
                    finishSlice(built, done + k, m);
                } else if (direct) {
                    for (std::size_t j = 0; j < m; ++j) {
                        built[j] = Direct::build(first + j * recordBytes);
                    }
                    finishSlice(built, done + k, m);
                } else if (stream) {
                    // Built and finished in the scratch slice, then stored past the caches.
                    gather.run(first, m, reinterpret_cast<unsigned char*>(slice.data()));
                    finishSlice(slice.data(), done + k, m);
                    streamBytes(built, slice.data(), m * sizeof(T));
                } else {
                    gather.run(first, m, reinterpret_cast<unsigned char*>(built));
                    finishSlice(built, done + k, m);
                }
                written += m;
            } else if (direct) {
                // Built as they are appended, without the scratch slice.
                const std::size_t at = records.size();
                records.insert(records.end(), BuildingIterator<T, Direct>(first, recordBytes),
                               BuildingIterator<T, Direct>(first + m * recordBytes, recordBytes));
                finishSlice(records.data() + at, done + k, m);
            } else {
                gather.run(first, m, reinterpret_cast<unsigned char*>(slice.data()));
                finishSlice(slice.data(), done + k, m);
                records.insert(records.end(), slice.begin(),
                               slice.begin() + static_cast<std::ptrdiff_t>(m));
            }
            k += m;
        }
        done += count;
    }
#if defined(__SSE2__)
    if (stream) {
        _mm_sfence();  // the streamed stores ordered before whatever publishes the holder
    }
#endif
    return true;
}

// Where a wanted field lies in the record and the PLY types whose bytes it holds as they are
// (a little-endian binary value of such a type is copied, not converted).
struct NativeField {
    std::size_t offset;
    PlyType type;
    PlyType sameBits;
};

// Reads the "vertex" records of a member into `out`: `reset` gives a record its defaults, `set`
// stores property `field` (an index into `wanted`) from a value, `finish` completes a record.
// Fails: false for a bad header, a big-endian member, a member that ends early, a text value
// that is not a number, vertex records that have no values, or more than `maxRecords` of them
// declared. `bytesPresent`: see readCopiedRecords. `Direct` builds records of one common
// binary layout straight from their bytes (NoDirectBuild: none).
template <class T, class A, class Reset, class Set, class Finish, class Direct = NoDirectBuild<T>>
bool readMember(std::istream& in, const ProgressCallback* progress,
                const std::vector<std::string>& wanted, const std::vector<NativeField>& native,
                std::vector<T, A>& out, Reset reset, Set set, Finish finish,
                std::vector<char>* present = nullptr, std::uint64_t bytesPresent = 0,
                std::uint64_t maxRecords = std::numeric_limits<std::uint64_t>::max(),
                Direct = Direct(), std::uint64_t memberBytes = kUnknownMemberBytes) {
    if (!in.good()) {
        return false;
    }
    in.imbue(std::locale::classic());
    // The member's stated size, when known, bounds its counts (readHeader holds each to the bytes
    // after the header); otherwise the records grow block by block with what is read, never with
    // a stated count.
    PlyReader src(in, memberBytes);
    if (!src.readHeader()) {
        return false;
    }
    const PlyHeader& header = src.header();
    // Members are written little-endian; a big-endian one would read as garbage.
    if (header.format == PlyFormat::BinaryBigEndian) {
        return false;
    }
    const int vertex = header.lastElement("vertex");
    std::vector<T, A> records;
    if (vertex < 0) {
        out.swap(records);
        return true;
    }
    for (int e = 0; e < vertex; ++e) {
        if (!skipElement(src, header.elements[e])) {
            return false;
        }
    }
    const PlyElement& element = header.elements[vertex];
    const std::uint64_t n = element.count;
    if (n > 0 && element.properties.empty()) {
        return false;  // a count that no data backs
    }
    if (n > maxRecords) {
        return false;  // more than the caller may hold, however many bytes follow
    }
    if (memberBytes != kUnknownMemberBytes) {
        // The count fits the member's bytes: room for every record is made at once, so none is
        // copied as the list grows (which took three times the records' memory at its last
        // doubling), and the room is held to the decoding budget.
        if (budgetProduct(n, sizeof(T)) > decodeBudget()) {
            return false;
        }
        bytesPresent = std::max(bytesPresent, src.bodyBytes());
    }
    // Field of each property: a later property of the same name wins.
    std::vector<int> field(element.properties.size(), -1);
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        int last = -1;
        for (std::size_t p = 0; p < element.properties.size(); ++p) {
            if (!element.properties[p].list && element.properties[p].name == wanted[w]) {
                last = static_cast<int>(p);
            }
        }
        if (last >= 0) {
            field[last] = static_cast<int>(w);
        }
    }
    std::vector<char> found(wanted.size(), 0);
    for (int f : field) {
        if (f >= 0) {
            found[static_cast<std::size_t>(f)] = 1;
        }
    }
    bool fixed = header.format == PlyFormat::BinaryLittleEndian;
    std::size_t recordBytes = 0;
    std::vector<std::size_t> offset(element.properties.size());
    for (std::size_t p = 0; p < element.properties.size(); ++p) {
        fixed = fixed && !element.properties[p].list;
        offset[p] = recordBytes;
        recordBytes += plySize(element.properties[p].type);
    }
    // Binary values whose bytes are the field's own are copied straight into the record.
    std::vector<FieldCopy> copies;
    std::vector<std::size_t> converted;
    if (fixed) {
        for (std::size_t p = 0; p < element.properties.size(); ++p) {
            if (field[p] < 0) {
                continue;
            }
            const NativeField& n = native[static_cast<std::size_t>(field[p])];
            const PlyType t = element.properties[p].type;
            if (std::endian::native == std::endian::little && (t == n.type || t == n.sameBits)) {
                copies.push_back({offset[p], n.offset, plySize(t)});
            } else {
                converted.push_back(p);
            }
        }
    }
    if (fixed && converted.empty()) {
        if (!readCopiedRecords<T, Direct>(src, progress, n, recordBytes, copies, bytesPresent,
                                          records, reset, finish)) {
            return false;
        }
        out.swap(records);
        if (present) {
            present->swap(found);
        }
        return true;
    }
    std::vector<unsigned char> block;
    const std::uint64_t perBlock =
        fixed ? std::clamp<std::uint64_t>(kBlockBytes / recordBytes, 1, kBlockRecords)
              : kBlockRecords;
    // The records the known bytes can hold, each at least its fewest bytes.
    records.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        n, bytesPresent / std::max<std::uint64_t>(1, src.minimumItemBytes(element)))));
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t count = std::min(perBlock, n - done);
        records.resize(static_cast<std::size_t>(done + count));
        if (fixed) {
            block.resize(static_cast<std::size_t>(count) * recordBytes);
            if (!src.readBytes(block.data(), block.size())) {
                return false;
            }
        }
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t i = done + k;
            if (progress && i % 256 == 0) {
                progress->setProgress(static_cast<double>(i) * 100.0 / static_cast<double>(n));
            }
            T& r = records[static_cast<std::size_t>(i)];
            reset(r);
            if (fixed) {
                const unsigned char* record = block.data() + k * recordBytes;
                for (const FieldCopy& c : copies) {
                    std::memcpy(reinterpret_cast<unsigned char*>(&r) + c.to, record + c.from,
                                c.size);
                }
                for (std::size_t p : converted) {
                    set(r, field[p], decodeBinary(element.properties[p].type, record + offset[p]));
                }
                finish(r);
                continue;
            }
            for (std::size_t p = 0; p < element.properties.size(); ++p) {
                const PlyProperty& prop = element.properties[p];
                if (field[p] < 0) {
                    if (!src.skipProperty(prop)) {
                        return false;
                    }
                    continue;
                }
                Num v;
                if (!readValue(src, prop.type, v)) {
                    return false;
                }
                set(r, field[p], v);
            }
            finish(r);
        }
        done += count;
    }
    out.swap(records);
    if (present) {
        present->swap(found);
    }
    return true;
}

std::string headerStart(std::uint64_t n) {
    return "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(n) + "\n";
}

}  // namespace

namespace {

template <class T>
bool readVertexCount(PointCloudHolder<T>& holder, std::istream& in) {
    PlyHeader header;
    if (!in.good() || !readPlyHeader(in, header)) {
        return false;
    }
    const int v = header.lastElement("vertex");
    holder.count = v < 0 ? 0 : header.elements[v].count;
    return true;
}

}  // namespace

bool readPlyVertexCount(PointCloudHolder<PointCloud::Track>& holder, std::istream& in) {
    return readVertexCount(holder, in);
}

bool readPlyVertexCount(PointCloudHolder<PointCloud::Point>& holder, std::istream& in) {
    return readVertexCount(holder, in);
}

bool readPlyVertexCount(PointCloudHolder<PointCloud::Projection>& holder, std::istream& in) {
    return readVertexCount(holder, in);
}

// --- Writers ---

bool PointCloud::Tracks::writePly(const Tracks* tracks, const ProgressCallback& progress,
                                  std::ostream& out) {
    if (!tracks) {
        return false;
    }
    out.imbue(std::locale::classic());
    const auto& e = tracks->elements;
    RecordWriter w(out, headerStart(e.size()) +
                            "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                            "end_header\n");
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (i % 100 == 0) {
            progress.setProgress(static_cast<double>(i) * 100.0 / static_cast<double>(e.size()));
        }
        w.reserveRecord();
        for (int c = 0; c < 3; ++c) {
            w.put(e[i].color[c]);
        }
    }
    return true;
}

bool PointCloud::Points::writePly(const Points* points, const ProgressCallback& progress,
                                  std::ostream& out) {
    if (!points) {
        return false;
    }
    out.imbue(std::locale::classic());
    const auto& e = points->elements;
    bool withW = false;
    std::uint64_t valid = 0;
    for (const Point& p : e) {
        withW = withW || !(p.coord[3] == 1.0f);
        valid += p.valid() ? 1 : 0;
    }
    RecordWriter w(out, headerStart(valid) +
                            "property float x\nproperty float y\nproperty float z\n" +
                            (withW ? "property float w\n" : "") + "property uint id\nend_header\n");
    for (std::size_t i = 0; i < e.size(); ++i) {
        const Point& p = e[i];
        if (!p.valid()) {
            continue;
        }
        if (i % 100 == 0) {
            progress.setProgress(static_cast<double>(i) * 100.0 / static_cast<double>(e.size()));
        }
        w.reserveRecord();
        for (int c = 0; c < (withW ? 4 : 3); ++c) {
            w.put(p.coord[c]);
        }
        w.put(p.track_id);
    }
    return true;
}

bool PointCloud::Projections::writePly(const Projections* projections, std::ostream& out) {
    if (!projections) {
        return false;
    }
    out.imbue(std::locale::classic());
    const auto& e = projections->elements;
    bool withSize = false;
    for (const Projection& p : e) {
        if (!(p.size == 0.0f)) {
            withSize = true;
            break;
        }
    }
    RecordWriter w(out, headerStart(e.size()) + "property float x\nproperty float y\n" +
                            (withSize ? "property float size\n" : "") +
                            "property int id\nend_header\n");
    for (const Projection& p : e) {
        w.reserveRecord();
        w.put(p.coord[0]);
        w.put(p.coord[1]);
        if (withSize) {
            w.put(p.size);
        }
        w.put(p.track_id);
    }
    return true;
}

// --- Readers ---

namespace {

// The projections member as the writer stores it without sizes (x, y, id as 12 bytes), built
// straight into the records: the SSE2 form moves the id's dword to the last lane and clears
// the size's.
struct ProjectionFromXyId {
    static bool matches(const std::vector<FieldCopy>& copies, std::size_t recordBytes) {
        const FieldCopy want[] = {{0, offsetof(PointCloud::Projection, coord), 4},
                                  {4, offsetof(PointCloud::Projection, coord) + 4, 4},
                                  {8, offsetof(PointCloud::Projection, track_id), 4}};
        if (recordBytes != 12 || copies.size() != 3) {
            return false;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            if (copies[i].from != want[i].from || copies[i].to != want[i].to ||
                copies[i].size != want[i].size) {
                return false;
            }
        }
        return true;
    }
    // Reads 16 bytes from `p` (the block's padding covers the last record's 4 extra bytes).
    static PointCloud::Projection build(const unsigned char* p) {
        PointCloud::Projection r;
#if defined(__SSE2__)
        static_assert(sizeof(PointCloud::Projection) == 16 &&
                      offsetof(PointCloud::Projection, size) == 8 &&
                      offsetof(PointCloud::Projection, track_id) == 12);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i built = _mm_and_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 1, 0)),
                                            _mm_setr_epi32(-1, -1, 0, -1));
        std::memcpy(static_cast<void*>(&r), &built, sizeof r);
#else
        std::memcpy(r.coord, p, 8);
        std::memcpy(&r.track_id, p + 8, 4);
#endif
        return r;
    }
    // Builds `m` records at `out` from the packed ones at `p` with stores that bypass the caches
    // (where `out` is 16-byte aligned, as the allocator's storage is), the same bytes as build.
    static void stream(PointCloud::Projection* out, const unsigned char* p, std::size_t m) {
#if defined(__SSE2__)
        if (reinterpret_cast<std::uintptr_t>(out) % 16 == 0) {
            const __m128i keep = _mm_setr_epi32(-1, -1, 0, -1);
            __m128i* to = reinterpret_cast<__m128i*>(out);
            for (std::size_t j = 0; j < m; ++j) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * j));
                _mm_stream_si128(
                    to + j, _mm_and_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 1, 0)), keep));
            }
            return;
        }
#endif
        for (std::size_t j = 0; j < m; ++j) {
            out[j] = build(p + 12 * j);
        }
    }
};

}  // namespace

bool PointCloud::Tracks::readPly(Tracks* tracks, const ProgressCallback& progress, std::istream& in,
                                 std::uint64_t bytesPresent, std::uint64_t memberBytes) {
    if (!tracks) {
        return false;
    }
    static const std::vector<std::string> kWanted = {"red", "green", "blue"};
    static const std::vector<NativeField> kNative = {
        {offsetof(Track, color), PlyType::UInt8, PlyType::Int8},
        {offsetof(Track, color) + 1, PlyType::UInt8, PlyType::Int8},
        {offsetof(Track, color) + 2, PlyType::UInt8, PlyType::Int8}};
    return readMember(
        in, &progress, kWanted, kNative, tracks->elements, [](Track& t) { t = Track(); },
        [](Track& t, int f, const Num& v) { t.color[f] = toColour(v); }, [](Track&) {}, nullptr,
        bytesPresent, std::numeric_limits<std::uint64_t>::max(), NoDirectBuild<Track>(),
        memberBytes);
}

bool PointCloud::Points::readPly(Points* points, const ProgressCallback& progress, std::istream& in,
                                 std::uint64_t bytesPresent, std::uint64_t memberBytes) {
    if (!points) {
        return false;
    }
    static const std::vector<std::string> kWanted = {"x", "y", "z", "w", "id"};
    static const std::vector<NativeField> kNative = {
        {offsetof(Point, coord), PlyType::Float32, PlyType::Float32},
        {offsetof(Point, coord) + 4, PlyType::Float32, PlyType::Float32},
        {offsetof(Point, coord) + 8, PlyType::Float32, PlyType::Float32},
        {offsetof(Point, coord) + 12, PlyType::Float32, PlyType::Float32},
        {offsetof(Point, track_id), PlyType::UInt32, PlyType::Int32}};
    return readMember(
        in, &progress, kWanted, kNative, points->elements, [](Point& p) { p = Point(); },
        [](Point& p, int f, const Num& v) {
            if (f < 4) {
                p.coord[f] = toFloat(v);
            } else {
                p.track_id = toUInt32(v);
            }
        },
        [](Point& p) { p.flags |= Point::kValid; }, nullptr, bytesPresent,
        std::numeric_limits<std::uint64_t>::max(), NoDirectBuild<Point>(), memberBytes);
}

bool PointCloud::Projections::readPly(Projections* projections, std::istream& in,
                                      std::uint64_t bytesPresent, std::uint64_t memberBytes) {
    if (!projections) {
        return false;
    }
    static const std::vector<std::string> kWanted = {"x", "y", "size", "id"};
    static const std::vector<NativeField> kNative = {
        {offsetof(Projection, coord), PlyType::Float32, PlyType::Float32},
        {offsetof(Projection, coord) + 4, PlyType::Float32, PlyType::Float32},
        {offsetof(Projection, size), PlyType::Float32, PlyType::Float32},
        {offsetof(Projection, track_id), PlyType::UInt32, PlyType::Int32}};
    return readMember(
        in, nullptr, kWanted, kNative, projections->elements,
        [](Projection& p) { p = Projection(); },
        [](Projection& p, int f, const Num& v) {
            if (f < 2) {
                p.coord[f] = toFloat(v);
            } else if (f == 2) {
                p.size = toFloat(v);
            } else {
                p.track_id = toUInt32(v);
            }
        },
        [](Projection&) {}, nullptr, bytesPresent, std::numeric_limits<std::uint64_t>::max(),
        ProjectionFromXyId(), memberBytes);
}

bool readPlyPoints(std::istream& in, const ProgressCallback& progress,
                   std::vector<PlyPointRecord>& points, PlyPointFields& fields,
                   std::uint64_t maxRecords, std::uint64_t bytesPresent) {
    static const std::vector<std::string> kWanted = {"x",  "y",   "z",     "nx",   "ny",
                                                     "nz", "red", "green", "blue", "class"};
    static const std::vector<NativeField> kNative = {
        {offsetof(PlyPointRecord, position), PlyType::Float32, PlyType::Float32},
        {offsetof(PlyPointRecord, position) + 4, PlyType::Float32, PlyType::Float32},
        {offsetof(PlyPointRecord, position) + 8, PlyType::Float32, PlyType::Float32},
        {offsetof(PlyPointRecord, normal), PlyType::Float32, PlyType::Float32},
        {offsetof(PlyPointRecord, normal) + 4, PlyType::Float32, PlyType::Float32},
        {offsetof(PlyPointRecord, normal) + 8, PlyType::Float32, PlyType::Float32},
        {offsetof(PlyPointRecord, colour), PlyType::UInt8, PlyType::Int8},
        {offsetof(PlyPointRecord, colour) + 1, PlyType::UInt8, PlyType::Int8},
        {offsetof(PlyPointRecord, colour) + 2, PlyType::UInt8, PlyType::Int8},
        {offsetof(PlyPointRecord, pointClass), PlyType::UInt8, PlyType::Int8}};
    std::vector<PlyPointRecord> records;
    std::vector<char> found;
    const bool read = readMember(
        in, &progress, kWanted, kNative, records, [](PlyPointRecord& r) { r = PlyPointRecord(); },
        [](PlyPointRecord& r, int f, const Num& v) {
            if (f < 3) {
                r.position[f] = toFloat(v);
            } else if (f < 6) {
                r.normal[f - 3] = toFloat(v);
            } else if (f < 9) {
                r.colour[f - 6] = toColour(v);
            } else {
                r.pointClass = toColour(v);
            }
        },
        [](PlyPointRecord&) {}, &found, bytesPresent, maxRecords);
    if (!read) {
        return false;
    }
    found.resize(kWanted.size(), 0);
    PlyPointFields present;
    present.normals = found[3] && found[4] && found[5];
    present.colours = found[6] && found[7] && found[8];
    present.classes = found[9] != 0;
    // Colours count only as a triple: a file with red and green alone has none.
    if (!present.colours) {
        for (PlyPointRecord& r : records) {
            r.colour[0] = r.colour[1] = r.colour[2] = 0;
        }
    }
    points.swap(records);
    fields = present;
    return true;
}

namespace {

// A record of the older single tie point member.
struct TiePointRecord {
    float xyz[3] = {0, 0, 0};
    std::uint8_t rgb[3] = {255, 255, 255};
    std::uint32_t frame = 0;
    std::uint32_t flags = 1;
};
static_assert(sizeof(TiePointRecord) == kTiePointRecordBytes);

}  // namespace

bool readTiePointsPly(const std::shared_ptr<PointCloud>& cloud, const ProgressCallback& progress,
                      std::istream& in, std::vector<std::uint32_t>* frames,
                      std::uint64_t memberBytes) {
    if (!cloud) {
        return false;
    }
    static const std::vector<std::string> kWanted = {"x",     "y",    "z",     "red",
                                                     "green", "blue", "frame", "flags"};
    static const std::vector<NativeField> kNative = {
        {offsetof(TiePointRecord, xyz), PlyType::Float32, PlyType::Float32},
        {offsetof(TiePointRecord, xyz) + 4, PlyType::Float32, PlyType::Float32},
        {offsetof(TiePointRecord, xyz) + 8, PlyType::Float32, PlyType::Float32},
        {offsetof(TiePointRecord, rgb), PlyType::UInt8, PlyType::Int8},
        {offsetof(TiePointRecord, rgb) + 1, PlyType::UInt8, PlyType::Int8},
        {offsetof(TiePointRecord, rgb) + 2, PlyType::UInt8, PlyType::Int8},
        {offsetof(TiePointRecord, frame), PlyType::UInt32, PlyType::Int32},
        {offsetof(TiePointRecord, flags), PlyType::UInt32, PlyType::Int32}};
    std::vector<TiePointRecord> records;
    std::vector<char> present;
    const bool ok = readMember(
        in, &progress, kWanted, kNative, records, [](TiePointRecord& r) { r = TiePointRecord(); },
        [](TiePointRecord& r, int f, const Num& v) {
            if (f < 3) {
                r.xyz[f] = toFloat(v);
            } else if (f < 6) {
                r.rgb[f - 3] = toColour(v);
            } else if (f == 6) {
                r.frame = toUInt32(v);
            } else {
                r.flags = toUInt32(v);
            }
        },
        [](TiePointRecord&) {}, &present, 0, std::numeric_limits<std::uint64_t>::max(),
        NoDirectBuild<TiePointRecord>(), memberBytes);
    if (!ok) {
        return false;
    }
    auto points = std::make_shared<PointCloud::Points>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    points->elements.resize(records.size());
    tracks->elements.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        PointCloud::Point& p = points->elements[i];
        std::memcpy(p.coord, records[i].xyz, sizeof records[i].xyz);
        p.flags = records[i].flags & PointCloud::Point::kValid;
        p.track_id = static_cast<std::uint32_t>(i);
        std::memcpy(tracks->elements[i].color, records[i].rgb, 3);
    }
    if (frames && present.size() > 6 && present[6]) {
        frames->resize(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            (*frames)[i] = records[i].frame;
        }
    }
    cloud->setPoints(points);
    cloud->setTracks(tracks);
    return true;
}

}  // namespace orb
