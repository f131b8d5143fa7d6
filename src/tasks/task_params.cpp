/*
 * Moves a task's fields to and from a ParamMap by handing a visitor to the task's description,
 * which calls one visitor method per field. The visitor passed in decides whether values are
 * written, read, checked or merely listed by key. Writing and reading have to stay inverse to each
 * other, above all for paths, which are cut to a root-relative form on the way out and resolved
 * against the root on the way in. The first bad field throws task_parameter_error, so fields or
 * map entries handled before it stay changed. The path template check, the float range test and
 * the value comparison work without a visitor.
 */
#include "tasks/task_params.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>

#include "foundation/path_confinement.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"

namespace orb {

// The key goes into the message and is also kept in key_, so a handler can find the parameter
// through key() without parsing what().
task_parameter_error::task_parameter_error(const std::string& key, const std::string& reason)
    : std::invalid_argument("Invalid parameter \"" + key + "\": " + reason), key_(key) {}

task_parameter_error::~task_parameter_error() = default;

ParamVisitor::~ParamVisitor() = default;

namespace {

// Half a step past the largest float: from here on a double rounds to an infinity as a float.
constexpr double kFloatRoundsToInfinity = 0x1.ffffffp127;
// Significant digits a refusal writes a number with, before any a float needs to read back.
constexpr int kShownDigits = 6;

// Relies on the order of the enumerators: whatever stands between Int8 and ULongLong counts as an
// integer. A non-integer type added inside that span would pass the integer checks of
// ReadingVisitor.
bool isIntegral(Variant::Type t) {
    return t >= Variant::Int8 && t <= Variant::ULongLong;
}
bool isFloating(Variant::Type t) {
    return t == Variant::Float || t == Variant::Double;
}
bool isUnsignedTag(Variant::Type t) {
    return t == Variant::UInt8 || t == Variant::UInt16 || t == Variant::UInt32 ||
           t == Variant::ULong || t == Variant::ULongLong;
}

// Words for the "got ..." half of a refusal. The order of the tests matters: a text has to be
// caught before the size test, because its size counts bytes and it would otherwise be called an
// array.
std::string typeName(const Variant& v) {
    if (!v.isValid()) {
        return "no value";
    }
    if (v.type() == Variant::String) {
        return "a text";
    }
    if (v.size() != 1) {
        return "an array of " + std::to_string(v.size()) + " values";
    }
    return isFloating(v.type()) ? "a floating value" : "an integer";
}

// The root folder in its resolved form (utf8::resolvedPath).
std::string resolvedRoot(const PathRoot& root, const std::string& key) {
    const std::string folder = utf8::resolvedPath(root.folder);
    // An empty result is taken as a folder that cannot be resolved. Going on with it would turn
    // "a.laz" into "/a.laz", a path from the top of the file system.
    if (folder.empty()) {
        throw task_parameter_error(key, "the root folder \"" + root.folder + "\" cannot be read");
    }
    return folder;
}

// `path` (relative to the root unless absolute) in resolved form, strictly inside the root: a
// path names a file or folder in the root, never the root itself (isInsideFolder's rule).
std::string resolvedInside(const PathRoot& root, const std::string& key, const std::string& path) {
    if (path.empty()) {
        throw task_parameter_error(key, "empty path");
    }
    // A std::string can carry a NUL, but system calls that take C strings stop at it, so the path
    // checked and the path opened could differ.
    if (path.find('\0') != std::string::npos) {
        throw task_parameter_error(key, "a path with a NUL byte");
    }
    // Root and path are brought to the same resolved form before they are compared. With the root
    // "/data/run", the path "../x.laz" becomes "/data/x.laz" and is refused, although its
    // unresolved text begins with the root.
    const std::string folder = resolvedRoot(root, key);
    const std::string resolved = utf8::resolvedPath(path[0] == '/' ? path : folder + "/" + path);
    if (!isInsideFolder(resolved, folder)) {
        throw task_parameter_error(key, "the path \"" + path + "\" is outside the root folder");
    }
    return resolved;
}

// Empty lines are dropped, so "a\n\nb\n" gives "a" and "b", and a closing line break adds no path.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

// A path of a map as stored: relative to a confined root (the root itself as the empty path
// where `join` has one), as given without one.
std::string storedPath(const PathRoot& root, const std::string& key, const std::string& path,
                       PathsJoin join) {
    if (!root.confined()) {
        return path;
    }
    const std::string folder = resolvedRoot(root, key);
    // The root itself has to be recognised before resolvedInside is called, which refuses both an
    // empty path and the root. The empty text returned here is what loadedPath turns back into the
    // root folder.
    if (join == PathsJoin::Semicolons &&
        (path.empty() ||
         utf8::resolvedPath(path[0] == '/' ? path : folder + "/" + path) == folder)) {
        return std::string();
    }
    const std::string inside = resolvedInside(root, key, path);
    // Cuts the root and the separator after it. For the root "/data/run" (9 characters),
    // "/data/run/a/b.laz" is cut at 10 and leaves "a/b.laz". The root "/" already ends in its
    // separator, so only 1 character goes.
    return inside.substr(folder == "/" ? 1 : folder.size() + 1);
}

// A stored path of a map resolved against a confined root (the empty path of a ";" list is the
// root itself), as given without one.
std::string loadedPath(const PathRoot& root, const std::string& key, const std::string& path,
                       PathsJoin join) {
    if (!root.confined()) {
        return path;
    }
    // Counterpart of the empty path written by storedPath. In the Lines form an empty path falls
    // through to resolvedInside and is refused there.
    if (join == PathsJoin::Semicolons && path.empty()) {
        return resolvedRoot(root, key);
    }
    return resolvedInside(root, key, path);
}

// Writes every parameter's current value.
class CollectingVisitor final : public ParamVisitor {
  public:
    // Both arguments are kept as references, so the root and the map must outlive the visitor.
    CollectingVisitor(const PathRoot& root, ParamMap& out) : root_(root), out_(out) {}

    void flag(const char* key, bool& value) override { out_[key] = Variant(value ? 1 : 0); }
    void integer(const char* key, std::int32_t& value, std::int32_t, std::int32_t) override {
        out_[key] = Variant(value);
    }
    void count(const char* key, std::uint64_t& value, std::uint64_t) override {
        // Small counts stay 32-bit integers as older readers expect; larger ones keep 64 bits.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            out_[key] = Variant(static_cast<std::int32_t>(value));
        } else {
            // 2147483647 is the last count written as a 32-bit integer; 2147483648 takes this
            // branch. The unsigned tag lets ReadingVisitor::count read it back over the full
            // 64-bit range.
            out_[key] = Variant(static_cast<unsigned long long>(value));
        }
    }
    void entityKey(const char* key, std::uint32_t& value) override {
        out_[key] = Variant(static_cast<unsigned int>(value));
    }
    void real(const char* key, float& value, double, double) override {
        out_[key] = Variant(value);
    }
    void real(const char* key, double& value, double, double) override {
        out_[key] = Variant(value);
    }
    void keySet(const char* key, std::set<std::uint32_t>& value) override {
        // Leaving the key out loses nothing, since ReadingVisitor::keySet takes a missing key as
        // the empty set.
        if (!value.empty()) {
            out_[key] = Variant(std::vector<unsigned int>(value.begin(), value.end()));
        }
    }
    void classSet(const char* key, std::set<std::int32_t>& value) override {
        if (!value.empty()) {
            out_[key] = Variant(std::vector<int>(value.begin(), value.end()));
        }
    }
    void paths(const char* key, std::vector<std::string>& value, PathsJoin join) override {
        if (value.empty()) {
            return;
        }
        // Paths are gathered here first, so a refused path leaves no partial list under the key.
        std::vector<std::string> stored;
        for (const std::string& p : value) {
            // Refused for both forms: a ";" list made of the single path "a\nb" holds no ";" and
            // would be read back as the two paths "a" and "b".
            if (p.find('\n') != std::string::npos) {
                throw task_parameter_error(key, "a path with a line break");
            }
            if (p.find('\0') != std::string::npos) {
                throw task_parameter_error(key, "a path with a NUL byte");
            }
            if (join == PathsJoin::Semicolons && p.find(';') != std::string::npos) {
                throw task_parameter_error(key, "the path \"" + p +
                                                    "\" holds a \";\", which separates the "
                                                    "paths of its list");
            }
            // What is kept is the stored form, so a path naming the root becomes empty here. The
            // test below looks at that form and therefore also refuses a ";" list that ends with
            // the root folder.
            stored.push_back(storedPath(root_, key, p, join));
        }
        // The list's last ";" ends it: an empty last path would not come back.
        if (join == PathsJoin::Semicolons && stored.back().empty()) {
            // Example: "a" followed by an empty path would be written as "a;", which
            // splitPathsText reads as "a" alone. Calling back() is valid because an empty list
            // returned earlier.
            throw task_parameter_error(key, "an empty path at the end of the list");
        }
        out_[key] = Variant(joinPathsText(stored, join));
    }
    void required(const char*) override {}
    void text(const char* key, std::string& value, std::size_t) override {
        out_[key] = Variant(value);
    }
    void alias(const char*, std::int32_t&, std::int32_t, std::int32_t) override {}
    void box(const char* key, std::array<double, 4>& value) override {
        // A rectangle of zero width or height still counts as filled and is written. A NaN in any
        // corner fails its comparison, so such a box is left out like an empty one.
        if (value[0] <= value[2] && value[1] <= value[3]) {
            out_[key] = Variant(value.data(), value.size());
        }
    }
    void reals(const char* key, std::vector<double>& value) override {
        out_[key] = Variant(value.data(), value.size());
    }
    void realsWhen(const char* key, std::vector<double>& value, bool written) override {
        if (written) {
            reals(key, value);
        }
    }

  private:
    const PathRoot& root_;
    ParamMap& out_;
};

// Reads (or, without a map, only checks) the values; throws at the first bad one.
class ReadingVisitor final : public ParamVisitor {
  public:
    // With a null map, find() reports every key as missing. The methods that start from the
    // field's current value then run their range tests on that value, which is how checkParams
    // works.
    ReadingVisitor(const ParamMap* map, const PathRoot& root) : map_(map), root_(root) {}

    void flag(const char* key, bool& value) override {
        const Variant* v = find(key);
        if (v == nullptr) {
            return;
        }
        // integral() also takes a whole floating value, so 1.0 is read as a set flag while 0.5 is
        // refused.
        const std::int64_t n = integral(key, *v, "a flag (the integer 0 or 1)");
        if (n != 0 && n != 1) {
            throw task_parameter_error(key, "a flag is 0 or 1, not " + std::to_string(n));
        }
        value = n == 1;
    }
    void integer(const char* key, std::int32_t& value, std::int32_t min,
                 std::int32_t max) override {
        // Starting from the current value means the range is tested even when the map lacks the
        // key. The 64-bit type keeps a value such as 3000000000 intact until the test, where a
        // 32-bit one could wrap into the range.
        std::int64_t n = value;
        if (const Variant* v = find(key)) {
            n = integral(key, *v, "an integer");
        }
        if (n < min || n > max) {
            throw task_parameter_error(key, std::to_string(n) + " is outside " +
                                                std::to_string(min) + " to " + std::to_string(max));
        }
        value = static_cast<std::int32_t>(n);
    }
    void count(const char* key, std::uint64_t& value, std::uint64_t max) override {
        std::uint64_t n = value;
        if (const Variant* v = find(key)) {
            // Unsigned values are read directly because integral() stops at 9223372036854775807,
            // while a count may go up to the largest unsigned 64-bit number.
            if (v->isValid() && v->size() == 1 && isUnsignedTag(v->type())) {
                n = v->toULongLong();
            } else {
                const std::int64_t s = integral(key, *v, "a count");
                // Tested before the cast, which would turn -1 into 18446744073709551615 and pass
                // it whenever max is the default.
                if (s < 0) {
                    throw task_parameter_error(
                        key, "a count cannot be negative (" + std::to_string(s) + ")");
                }
                n = static_cast<std::uint64_t>(s);
            }
        }
        if (n > max) {
            throw task_parameter_error(key, std::to_string(n) + " is above " + std::to_string(max));
        }
        value = n;
    }
    void entityKey(const char* key, std::uint32_t& value) override {
        const Variant* v = find(key);
        // Nothing is left to check without a map entry: each value the 32-bit field can hold is an
        // allowed key.
        if (v == nullptr) {
            return;
        }
        std::uint64_t n = 0;
        if (v->isValid() && v->size() == 1 && isUnsignedTag(v->type())) {
            n = v->toULongLong();
        } else {
            const std::int64_t s = integral(key, *v, "a key (an unsigned integer)");
            if (s < 0) {
                throw task_parameter_error(key, "a key cannot be negative");
            }
            n = static_cast<std::uint64_t>(s);
        }
        // The limit is tested in 64 bits, since narrowing first would turn 4294967296 into key 0.
        if (n > std::numeric_limits<std::uint32_t>::max()) {
            throw task_parameter_error(key, "a key above 4294967295");
        }
        value = static_cast<std::uint32_t>(n);
    }
    void real(const char* key, float& value, double min, double max) override {
        double d = value;
        readReal(key, d);
        // The test takes the double as read, before narrowing. The message below converts to float
        // only under the overflow limit; a larger value, an infinity or a NaN is shown as the
        // double.
        if (!floatParamAccepts(d, min, max)) {
            // Named as the float it would be, so that one beyond a bound never reads as the bound.
            throw outside(key,
                          std::fabs(d) < kFloatRoundsToInfinity
                              ? toStringRoundTrip(static_cast<float>(d), kShownDigits)
                              : shown(d),
                          min, max);
        }
        value = static_cast<float>(d);
    }
    void real(const char* key, double& value, double min, double max) override {
        double d = value;
        readReal(key, d);
        if (!(d >= min && d <= max)) {  // NaN fails both
            throw outside(key, shown(d), min, max);
        }
        value = d;
    }
    void keySet(const char* key, std::set<std::uint32_t>& value) override {
        // Needed because a missing key means an empty set here. Without this return, checkParams
        // would clear the field it is meant to check.
        if (map_ == nullptr) {
            return;
        }
        // Filled apart from the field, so a bad element leaves the old set in place. Repeated keys
        // in the array collapse into one.
        std::set<std::uint32_t> keys;
        for (std::int64_t n : integralArray(key)) {
            if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
                throw task_parameter_error(key, std::to_string(n) + " is no key");
            }
            keys.insert(static_cast<std::uint32_t>(n));
        }
        value = std::move(keys);
    }
    void classSet(const char* key, std::set<std::int32_t>& value) override {
        // Unlike entity keys, the field's type is wider than the allowed range, so classes set by
        // code need a check of their own.
        if (map_ == nullptr) {
            for (std::int32_t c : value) {
                checkClass(key, c);
            }
            return;
        }
        std::set<std::int32_t> classes;
        for (std::int64_t n : integralArray(key)) {
            checkClass(key, n);
            classes.insert(static_cast<std::int32_t>(n));
        }
        value = std::move(classes);
    }
    void paths(const char* key, std::vector<std::string>& value, PathsJoin join) override {
        if (map_ == nullptr) {
            return;  // paths set by code are the code's own
        }
        // Stays empty when the map lacks the key, and the assignment at the end then empties the
        // field.
        std::vector<std::string> out;
        if (const Variant* v = find(key)) {
            // A text value counts its closing NUL in size(), so "ab" has size 3. The size test
            // below compares that with the length read back plus one, and an embedded NUL makes
            // the two differ.
            if (v->type() != Variant::String) {
                throw task_parameter_error(key, "expected a text of paths, got " + typeName(*v));
            }
            // The text ends at its first NUL: a value that holds more would be cut silently.
            if (v->size() != v->toString().size() + 1) {
                throw task_parameter_error(key, "a text with a NUL byte");
            }
            for (const std::string& p : splitPathsText(v->toString(), join)) {
                out.push_back(loadedPath(root_, key, p, join));
            }
        }
        value = std::move(out);
    }
    void required(const char* key) override {
        // Looks for presence alone. The value under the key is read and judged by the field's own
        // visit, and without a map there is nothing to look up.
        if (map_ != nullptr && map_->find(key) == map_->end()) {
            throw task_parameter_error(key, "missing");
        }
    }
    void box(const char* key, std::array<double, 4>& value) override {
        // Works on a copy, so the finite test covers the current box when the key is missing and a
        // refusal leaves the field as it was.
        std::array<double, 4> b = value;
        if (const Variant* v = find(key)) {
            if (!v->isValid() || v->size() != 4 ||
                !(isFloating(v->type()) || isIntegral(v->type()))) {
                throw task_parameter_error(key,
                                           "expected 4 numbers (minimum x, minimum y, "
                                           "maximum x, maximum y), got " +
                                               typeName(*v));
            }
            // The size test above guarantees four elements, which is what keeps the copy within
            // the array.
            const std::vector<double> d = v->toDoubleVector();
            std::copy(d.begin(), d.end(), b.begin());
        }
        // The order of the corners is not tested: a maximum below its minimum is the legal empty
        // rectangle.
        for (double d : b) {
            if (!std::isfinite(d)) {
                throw task_parameter_error(key, "a bound that is not a finite number");
            }
        }
        value = b;
    }

    void reals(const char* key, std::vector<double>& value) override {
        std::vector<double> r = value;
        if (const Variant* v = find(key)) {
            // The field's present length is the required count, so the task has to size the vector
            // before it is described. A field of 3 values takes just arrays of 3.
            if (!v->isValid() || v->size() != value.size() ||
                !(isFloating(v->type()) || isIntegral(v->type()))) {
                throw task_parameter_error(key, "expected " + std::to_string(value.size()) +
                                                    " numbers, got " + typeName(*v));
            }
            r = v->toDoubleVector();
        }
        for (double d : r) {
            if (!std::isfinite(d)) {
                throw task_parameter_error(key, "a value that is not a finite number");
            }
        }
        value = std::move(r);
    }
    void realsWhen(const char* key, std::vector<double>& value, bool) override {
        reals(key, value);
    }

    void text(const char* key, std::string& value, std::size_t maxBytes) override {
        std::string t = value;
        if (const Variant* v = find(key)) {
            if (v->type() != Variant::String) {
                throw task_parameter_error(key, "expected a text, got " + typeName(*v));
            }
            t = v->toString();
            // The text ends at its first NUL: a value that holds more would be cut silently.
            if (v->size() != t.size() + 1) {
                throw task_parameter_error(key, "a text with a NUL byte");
            }
        }
        // The limit counts bytes, not characters: "é" in UTF-8 uses two of them.
        if (t.size() > maxBytes) {
            throw task_parameter_error(key, "a text of " + std::to_string(t.size()) +
                                                " bytes, above " + std::to_string(maxBytes));
        }
        // A text from the map has already passed the size test, so this one serves texts set by
        // code, whose std::string may hold a NUL.
        if (t.find('\0') != std::string::npos) {
            throw task_parameter_error(key, "a text with a NUL byte");
        }
        value = std::move(t);
    }
    void alias(const char* key, std::int32_t& value, std::int32_t min, std::int32_t max) override {
        // Without this test a missing older key would send the current value through integer() and
        // check it a second time, against the bounds given for the alias.
        if (find(key) != nullptr) {
            integer(key, value, min, max);
        }
    }

  private:
    const Variant* find(const char* key) const {
        if (map_ == nullptr) {
            return nullptr;
        }
        auto it = map_->find(key);
        // The pointer refers into the map itself, so it holds only while the map is alive and the
        // entry stays in it.
        return it == map_->end() ? nullptr : &it->second;
    }

    static std::int64_t integral(const char* key, const Variant& v, const char* expected) {
        if (v.isValid() && v.size() == 1) {
            if (isIntegral(v.type())) {
                // Just these two unsigned types can exceed the signed 64-bit range; the narrower
                // ones fit whatever they hold.
                if (v.type() == Variant::ULong || v.type() == Variant::ULongLong) {
                    const unsigned long long u = v.toULongLong();
                    if (u >
                        static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
                        throw task_parameter_error(
                            key, "the integer " + std::to_string(u) + " is too large");
                    }
                    return static_cast<std::int64_t>(u);
                }
                return v.toLongLong();
            }
            if (isFloating(v.type())) {
                // 2.0 is taken as 2, while 2.5, NaN and infinities fall through to the refusal.
                // The limit lies below 2^53 (9007199254740992), up to which a double holds each
                // integer exactly, so the cast cannot hide a rounded number.
                const double d = v.toDouble();
                // A whole number that came through a floating type is still that number.
                if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
                    return static_cast<std::int64_t>(d);
                }
            }
        }
        // Reached by each value not converted above. A text is quoted in the message, so "12"
        // given for a number is seen to be a text.
        throw task_parameter_error(
            key, std::string("expected ") + expected + ", got " + typeName(v) +
                     (v.type() == Variant::String && v.isValid() ? " \"" + v.toString() + "\""
                                                                 : std::string()));
    }

    std::vector<std::int64_t> integralArray(const char* key) const {
        const Variant* v = find(key);
        if (v == nullptr) {
            return {};
        }
        // Stricter than integral(): an array of floating values is refused even when all of them
        // are whole.
        if (!isIntegral(v->type())) {
            throw task_parameter_error(key, "expected an array of integers, got " + typeName(*v));
        }
        std::vector<std::int64_t> out;
        for (long long n : v->toLongLongVector()) {
            out.push_back(n);
        }
        // The signed copy above cannot represent unsigned values beyond 9223372036854775807. This
        // second pass reads them unsigned and throws before the copy is returned.
        if (isUnsignedTag(v->type())) {
            for (unsigned long long u : v->toULongLongVector()) {
                if (u > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
                    throw task_parameter_error(
                        key, "the integer " + std::to_string(u) + " is too large");
                }
            }
        }
        return out;
    }

    static void checkClass(const char* key, std::int64_t c) {
        // Takes 64 bits so that callers can test before narrowing; 4294967298 cut to 32 bits would
        // pass as class 2.
        if (c < 0 || c > 255) {
            throw task_parameter_error(key, std::to_string(c) + " is no point class (0 to 255)");
        }
    }

    // The number under `key` into `value`, which stays when the map lacks the key.
    void readReal(const char* key, double& value) const {
        if (const Variant* v = find(key)) {
            if (!v->isValid() || v->size() != 1 ||
                !(isFloating(v->type()) || isIntegral(v->type()))) {
                throw task_parameter_error(key, "expected a number, got " + typeName(*v));
            }
            // Integers are welcome for a real field, so 3 is read as 3.0. Range and NaN are left
            // to the two real() overloads.
            value = v->toDouble();
        }
    }

    // A number as the refusals write it: general notation, six significant digits.
    static std::string shown(double value) {
        std::ostringstream s;
        s << value;
        return s.str();
    }
    static task_parameter_error outside(const char* key, const std::string& value, double min,
                                        double max) {
        return task_parameter_error(key, value + " is outside " + shown(min) + " to " + shown(max));
    }

    const ParamMap* map_;
    const PathRoot& root_;
};

}  // namespace

std::vector<std::string> splitPathsText(const std::string& text, PathsJoin join) {
    // The form is chosen from the text as a whole: "a\nb" is read as two lines, but a single ";"
    // anywhere makes the ";" the separator, and a line break then stays inside its path.
    const bool earlierLines =
        text.find(';') == std::string::npos && text.find('\n') != std::string::npos;
    if (join == PathsJoin::Lines || earlierLines) {
        return splitLines(text);
    }
    std::vector<std::string> out;
    std::size_t begin = 0;
    // "a;;b;" gives "a", an empty path and "b": after the last ";" begin equals the size and the
    // loop ends. An empty text gives no path at all, while ";" alone gives one empty path.
    while (begin < text.size()) {
        const std::size_t end = text.find(';', begin);
        if (end == std::string::npos) {
            out.push_back(text.substr(begin));
            break;
        }
        out.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

std::string joinPathsText(const std::vector<std::string>& paths, PathsJoin join) {
    const char* separator = join == PathsJoin::Semicolons ? ";" : "\n";
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The separator goes before each path but the first, so none follows the last one.
        text += (i == 0 ? "" : separator) + paths[i];
    }
    return text;
}

bool floatParamAccepts(double value, double min, double max) {
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    // The comparison is strict because the limit is a tie between the largest float and the next
    // step, and ties round to the even side, here to infinity. It also keeps the cast below within
    // the float range.
    if (!(std::fabs(value) < kFloatRoundsToInfinity)) {  // NaN fails too
        return false;
    }
    const float rounded = static_cast<float>(value);
    // Example: the float nearest 0.1 is about 0.1000000015, so against a maximum of 0.1 in doubles
    // a field standing at its own maximum would fail; rounded alike, the two are equal. The clamp
    // lets a range declared wider than floats reach be cast without overflow.
    return rounded >= static_cast<float>(std::clamp(min, -kFloatMax, kFloatMax)) &&
           rounded <= static_cast<float>(std::clamp(max, -kFloatMax, kFloatMax));
}

std::string resolveTaskPath(const PathRoot& root, const std::string& key, const std::string& path) {
    // Without a root the path comes back untouched, and even an empty one is not refused here.
    if (!root.confined()) {
        return path;
    }
    return resolvedInside(root, key, path);
}

std::string confineExpandedPath(const PathRoot& root, const std::string& key,
                                const std::string& pattern, const std::string& expanded,
                                const std::function<std::string(const std::string&)>& expandField,
                                std::string* folderOut) {
    if (expanded.empty()) {
        throw task_parameter_error(key, "empty path");
    }
    if (expanded.find('\0') != std::string::npos) {
        throw task_parameter_error(key, "a path with a NUL byte");
    }
    // Relative names in both the template and the expanded path start from this folder: the
    // resolved root, or the working folder when there is none.
    const std::string base = root.confined() ? resolvedRoot(root, key) : utf8::currentDirectory();
    std::string templateText = pattern;
    std::string path = expanded;
    if (root.confined()) {
        // A map's relative path is loaded below the root; one that began with a folder field
        // ("{projectfolder}/e7/model.obj") names that folder, which is absolute already, not a
        // folder of that name in the root: the root would stand in the path twice.
        const std::string rooted = base == "/" ? base : base + "/";
        // With the root "/data", the template "/data/{projectfolder}/e7/m.obj" becomes
        // "{projectfolder}/e7/m.obj" and is expanded afresh, replacing the path passed in. The
        // prefix is compared as text, so the template has to carry the root in its resolved form,
        // as loadedPath gives it.
        for (const char* field : {"{projectfolder}", "{imagefolder}"}) {
            if (pattern.rfind(rooted + field, 0) == 0) {
                templateText = pattern.substr(rooted.size());
                path = expandField(templateText);
            }
        }
    }
    std::string named;
    bool leadingFolderField = false;
    for (const char* field : {"{projectfolder}", "{imagefolder}"}) {
        if (templateText.rfind(field, 0) == 0) {
            named = expandField(field);
            leadingFolderField = true;
        }
    }
    if (!leadingFolderField) {
        // "out/run_{label}.obj" has the literal "out/run_" and names "out/". Cutting at the last
        // separator keeps a half-written file name from being taken for a folder. Without a "{"
        // the whole template is the literal.
        const std::string literal = templateText.substr(0, templateText.find('{'));
        const std::size_t cut = literal.find_last_of("/\\");
        named = cut == std::string::npos ? std::string() : literal.substr(0, cut + 1);
    }
    // A leading backslash counts as absolute too. An empty name becomes the base folder itself.
    const auto absolute = [&](const std::string& p) {
        return utf8::resolvedPath(!p.empty() && (p[0] == '/' || p[0] == '\\') ? p : base + "/" + p);
    };
    const std::string folder = absolute(named);
    const std::string target = absolute(path);
    // With the base "/w" and the template "out/{label}.obj", a label "../b" gives "/w/b.obj",
    // which does not lie below "/w/out" and is refused.
    if (!isInsideFolder(target, folder)) {
        throw task_parameter_error(key, "the path \"" + path + "\" leads out of the folder \"" +
                                            folder + "\" that its template names");
    }
    // The test above is not enough with a root, because a folder field may name a folder that lies
    // outside it.
    if (root.confined() && !isInsideFolder(target, base)) {
        throw task_parameter_error(key, "the path \"" + path + "\" is outside the root folder");
    }
    // Written after both tests, so a refused path leaves the caller's string as it was.
    if (folderOut != nullptr) {
        *folderOut = folder;
    }
    return root.confined() ? target : path;
}

bool sameParamValue(const Variant& a, const Variant& b) {
    // Comes first because the code below uses the type and size of `a` for both values. The same
    // number under two types, such as 1 as a 32-bit and as a 64-bit integer, counts as different.
    if (a.type() != b.type() || a.size() != b.size()) {
        return false;
    }
    // Floating values cannot go through the byte comparison: 0.0 and -0.0 are equal but differ in
    // their bytes, and a NaN could match itself.
    if (a.type() == Variant::Float || a.type() == Variant::Double) {
        const std::vector<double> x = a.toDoubleVector();
        const std::vector<double> y = b.toDoubleVector();
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!(x[i] == y[i])) {
                return false;
            }
        }
        return true;
    }
    const std::size_t bytes = a.size() * Variant::elementSize(a.type());
    // The zero test comes first since memcmp must not be given a null pointer, even for no bytes.
    return bytes == 0 || std::memcmp(a.data(), b.data(), bytes) == 0;
}

namespace {

// Notes the key of every field (and every older key an integer is also read under).
class KeyVisitor final : public ParamVisitor {
  public:
    // The overrides below take down the key and leave the field alone, so a description can be
    // listed at any time. The set absorbs a key that is visited twice, as by required() and then
    // by its field.
    explicit KeyVisitor(std::set<std::string>& keys) : keys_(keys) {}

    void flag(const char* key, bool&) override { keys_.insert(key); }
    void integer(const char* key, std::int32_t&, std::int32_t, std::int32_t) override {
        keys_.insert(key);
    }
    void count(const char* key, std::uint64_t&, std::uint64_t) override { keys_.insert(key); }
    void entityKey(const char* key, std::uint32_t&) override { keys_.insert(key); }
    void real(const char* key, float&, double, double) override { keys_.insert(key); }
    void real(const char* key, double&, double, double) override { keys_.insert(key); }
    void keySet(const char* key, std::set<std::uint32_t>&) override { keys_.insert(key); }
    void classSet(const char* key, std::set<std::int32_t>&) override { keys_.insert(key); }
    void paths(const char* key, std::vector<std::string>&, PathsJoin) override {
        keys_.insert(key);
    }
    void required(const char* key) override { keys_.insert(key); }
    void text(const char* key, std::string&, std::size_t) override { keys_.insert(key); }
    void alias(const char* key, std::int32_t&, std::int32_t, std::int32_t) override {
        keys_.insert(key);
    }
    void box(const char* key, std::array<double, 4>&) override { keys_.insert(key); }
    void reals(const char* key, std::vector<double>&) override { keys_.insert(key); }
    void realsWhen(const char* key, std::vector<double>&, bool) override { keys_.insert(key); }

  private:
    std::set<std::string>& keys_;
};

}  // namespace

std::set<std::string> paramKeys(const ParamDescription& describe) {
    std::set<std::string> keys;
    KeyVisitor visitor(keys);
    describe(visitor);
    return keys;
}

void collectParams(const ParamDescription& describe, const PathRoot& root, ParamMap& out) {
    // The map is not cleared first, and entries written before a refusal remain in it.
    CollectingVisitor visitor(root, out);
    describe(visitor);
}

void readParams(const ParamDescription& describe, const ParamMap& map, const PathRoot& root) {
    // Passing the map's address selects reading; checkParams passes null to the same visitor.
    ReadingVisitor visitor(&map, root);
    describe(visitor);
}

namespace {

// Whether a description holds a "path" that names nothing.
class UnnamedPath final : public PartialParamVisitor {
  public:
    bool unnamed = false;

    void paths(const char* key, std::vector<std::string>& value, PathsJoin) override {
        // Compared as strings, since == on two char pointers would compare addresses. The list
        // counts as unnamed when no path in it has a visible character; all_of is true for an
        // empty list, which covers that case as well.
        if (std::string(key) == kKey) {
            unnamed = unnamed || std::all_of(value.begin(), value.end(), blank);
        }
    }
    void text(const char* key, std::string& value, std::size_t) override {
        if (std::string(key) == kKey) {
            unnamed = unnamed || blank(value);
        }
    }

    static constexpr const char* kKey = "path";

  private:
    static bool blank(const std::string& text) {
        // isspace is undefined for negative values other than EOF, so bytes above 127, as in UTF-8
        // names, have to pass as unsigned char. An empty text counts as blank.
        return std::all_of(text.begin(), text.end(),
                           [](unsigned char c) { return std::isspace(c) != 0; });
    }
};

}  // namespace

void checkPathNamed(const ParamDescription& describe) {
    UnnamedPath path;
    describe(path);
    // Tested after the whole visit. The flag starts false, so a description without a "path"
    // passes.
    if (path.unnamed) {
        throw task_parameter_error(UnnamedPath::kKey, "missing");
    }
}

void checkParams(const ParamDescription& describe) {
    // The visitor needs a root to refer to, and this one must live as long as the visitor does. It
    // is not consulted, because paths() returns early without a map.
    const PathRoot none;
    ReadingVisitor visitor(nullptr, none);
    describe(visitor);
}

}  // namespace orb
