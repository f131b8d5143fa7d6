#pragma once

// The parameters of a task as a ParamMap: one description per task (AbstractTask::visitParams
// names each field with its key, type and allowed range) serves saving, loading and checking, so
// the three cannot disagree.
//
// Loading is strict: a value of the wrong type (a text for a number, a fraction for an integer,
// an array for one value), a value outside its range (NaN included), a required key that is
// missing or a path outside the given root is an error that names the key
// (`task_parameter_error`), and the task keeps every parameter it had. Flags travel as the
// integers 0 and 1, key sets as arrays of unsigned integers, 64-bit counts as 64-bit integers
// when they do not fit 32 bits (never truncated).
//
// Threads: none of its own; a visitor is used by one thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/variant.h"

namespace orb {

// A parameter that cannot be taken; key() is the parameter's key.
// Message: Invalid parameter "<key>": <reason>.
class task_parameter_error : public std::invalid_argument {
  public:
    task_parameter_error(const std::string& key, const std::string& reason);
    ~task_parameter_error() override;
    const std::string& key() const { return key_; }

  private:
    std::string key_;
};

// Where the paths of a parameter map live. Without a folder the map is trusted (code that built it
// itself, the batch list): paths are kept as given. With a folder the map came from outside (a
// file or a network peer): stored paths are relative to the folder and resolved against it, and a
// path that leads outside it (through "..", an absolute path elsewhere or a symbolic link) is
// refused, on loading and on saving alike. Inside means strictly below (isInsideFolder,
// foundation/path_confinement.h): a path names something in the folder, never the folder itself,
// but for the empty path of a ";" list (PathsJoin::Semicolons), which names it as such lists'
// readers take it (the only such list, of files a run reads, refuses a folder by name).
struct PathRoot {
    std::string folder;
    bool confined() const { return !folder.empty(); }
};

// Whether a float parameter declared over [min, max] takes `value`. Ranges are declared in
// doubles but the field keeps a float: the float `value` rounds to is compared with the bounds
// rounded to the nearest float the same way (within the finite floats), so that the float
// nearest a bound no float holds exactly (1e-6 as a float lies below the double 1e-6) is inside,
// on every road that sets the field, and the next float beyond it is not. False for NaN and for
// a value that rounds to an infinity.
bool floatParamAccepts(double value, double min, double max);

// Resolves `path` against `root` (see PathRoot). Fails: task_parameter_error naming `key` when the
// root is set and the path is empty, leads outside it or names the root itself.
std::string resolveTaskPath(const PathRoot& root, const std::string& key, const std::string& path);

// The run-time check of a path template, made after its fields are filled in: `expanded` (the
// template `pattern` expanded for one object) must lie in the folder the template names, so that
// what the fields insert (a label, a photo's folder, the project's name) adds names and folders
// below it but never leads elsewhere ("../" steps, an absolute path, a link out). The folder a
// template names is its literal text before the first field, up to the last separator there (no
// separator: the working folder, or the root when one is set); a template that begins with a
// field giving a folder of the document, {projectfolder} or {imagefolder}, names that folder,
// which `expandField` gives for the field alone. A template without fields names its own folder,
// so a path the user typed is theirs to choose. With a confined root, relative paths are taken
// against it and the path must lie in the root too (the check loading made, made again after
// expansion). Inside means strictly below (isInsideFolder). A relative template that began with
// one of those two fields, which a confined map's loading put below the root ("<root>/
// {projectfolder}/e7/model.obj"), is taken without that root (`expandField` expands the rest),
// since the field's folder is absolute and the root would stand in the path twice.
// Returns the path to use: `expanded` itself without a root, its resolved form with one; `folder`,
// when given, receives the folder the template names, absolute and resolved.
// Fails: task_parameter_error naming `key` for an empty path or one outside either folder.
std::string confineExpandedPath(const PathRoot& root, const std::string& key,
                                const std::string& pattern, const std::string& expanded,
                                const std::function<std::string(const std::string&)>& expandField,
                                std::string* folder = nullptr);

// How the file paths of one parameter are joined into its one text.
enum class PathsJoin {
    // One path a line (the files a job reads or writes, a single "path"); empty lines are passed
    // over, and a path with a line break cannot be stored.
    Lines,
    // Joined by ";", none after the last (Import Cameras' distortion grids, as every reader of
    // such a list takes it): each ";" ends a path, so a last ";" adds none while an empty path
    // between two stays one, which names the root folder itself. A text with a line break and no
    // ";" is read one path a line: the form this program's earlier job lists hold. A path with a
    // ";" or a line break, or an empty last path, cannot be stored.
    Semicolons,
};

// The paths of a parameter's text, as `join` reads it; nothing resolved or checked.
std::vector<std::string> splitPathsText(const std::string& text, PathsJoin join);
// The text of `paths` joined as `join` writes them; nothing checked (collectParams refuses what
// the form cannot hold).
std::string joinPathsText(const std::vector<std::string>& paths, PathsJoin join);

// One task's parameters, field by field. Ranges are inclusive.
class ParamVisitor {
  public:
    virtual ~ParamVisitor();
    // A flag, exchanged as the integer 0 or 1.
    virtual void flag(const char* key, bool& value) = 0;
    // A 32-bit integer (enumerations included) within [min, max].
    virtual void integer(const char* key, std::int32_t& value, std::int32_t min,
                         std::int32_t max) = 0;
    // An unsigned 64-bit count up to max.
    virtual void count(const char* key, std::uint64_t& value,
                       std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) = 0;
    // An entity key (unsigned 32-bit; 4294967295 is "none").
    virtual void entityKey(const char* key, std::uint32_t& value) = 0;
    // A finite floating value within [min, max]; a float's bounds as floatParamAccepts takes them.
    virtual void real(const char* key, float& value, double min, double max) = 0;
    virtual void real(const char* key, double& value, double min, double max) = 0;
    // A set of entity keys (cameras, frames), exchanged as an ascending unsigned array, written
    // only when not empty; a map without the key empties it.
    virtual void keySet(const char* key, std::set<std::uint32_t>& value) = 0;
    // A set of point classes (0 to 255), as keySet.
    virtual void classSet(const char* key, std::set<std::int32_t>& value) = 0;
    // File paths, exchanged as one text in the form `join` names (splitPathsText); resolved
    // against the root of the map (PathRoot). Written only when not empty; a path that form
    // cannot hold is refused on saving.
    virtual void paths(const char* key, std::vector<std::string>& value, PathsJoin join) = 0;
    // Marks `key` as needed: a loaded map must hold it (the task cannot run without it).
    virtual void required(const char* key) = 0;
    // A text (a label, an argument line, a coordinate system's WKT) of at most maxBytes bytes
    // without NUL bytes, exchanged as a text value.
    virtual void text(const char* key, std::string& value, std::size_t maxBytes) = 0;
    // A second, older key of an integer already visited under its own key: read after it (so it
    // wins when a map holds both) and checked against [min, max], but never written.
    virtual void alias(const char* key, std::int32_t& value, std::int32_t min,
                       std::int32_t max) = 0;
    // A rectangle (minimum x, minimum y, maximum x, maximum y) of finite values, exchanged as an
    // array of exactly four doubles and written only when not empty (a maximum below its minimum
    // on either axis is the empty rectangle, which the default usually is).
    virtual void box(const char* key, std::array<double, 4>& value) = 0;
    // A fixed number of finite values (an offset, a view), exchanged as an array of exactly
    // value.size() doubles; a map with another count is refused.
    virtual void reals(const char* key, std::vector<double>& value) = 0;
    // Values as reals that only one choice of another field uses (the plane of a planar
    // projection): read and checked as reals whenever a map holds them, but written only when
    // `written`, so that the map of another choice stays as readers that know no such key take it.
    virtual void realsWhen(const char* key, std::vector<double>& value, bool written) = 0;
};

// A visitor of some kinds of field only: every kind it does not override is passed over (a
// search for one field among a task's; a visitor that must see every kind derives from
// ParamVisitor itself, so that a new kind of field is never passed over unseen).
class PartialParamVisitor : public ParamVisitor {
  public:
    void flag(const char*, bool&) override {}
    void integer(const char*, std::int32_t&, std::int32_t, std::int32_t) override {}
    void count(const char*, std::uint64_t&, std::uint64_t) override {}
    void entityKey(const char*, std::uint32_t&) override {}
    void real(const char*, float&, double, double) override {}
    void real(const char*, double&, double, double) override {}
    void keySet(const char*, std::set<std::uint32_t>&) override {}
    void classSet(const char*, std::set<std::int32_t>&) override {}
    void paths(const char*, std::vector<std::string>&, PathsJoin) override {}
    void required(const char*) override {}
    void text(const char*, std::string&, std::size_t) override {}
    void alias(const char*, std::int32_t&, std::int32_t, std::int32_t) override {}
    void box(const char*, std::array<double, 4>&) override {}
    void reals(const char*, std::vector<double>&) override {}
    void realsWhen(const char*, std::vector<double>&, bool) override {}
};

// The enumerator of E whose value is `code`, for an enum numbered from 0 to `last` (a task's
// choice as its maps and settings carry it), into `out`; false, `out` unchanged, for a code that
// names none.
template <class E>
[[nodiscard]] constexpr bool choiceFromCode(std::int32_t code, E last, E& out) {
    if (code < 0 || code > static_cast<std::int32_t>(last)) {
        return false;
    }
    out = static_cast<E>(code);
    return true;
}

// The fields a task describes, visited by the functions below.
using ParamDescription = std::function<void(ParamVisitor&)>;

// Every key the description reads: its fields' keys and the older keys they are also read under.
std::set<std::string> paramKeys(const ParamDescription& describe);

// Every parameter with its current value into `out` (key sets and paths only when not empty),
// paths relative to a set root. Fails: task_parameter_error for a path outside the root.
void collectParams(const ParamDescription& describe, const PathRoot& root, ParamMap& out);

// Reads `map` into the fields (a key that is missing keeps its field; key sets are emptied first).
// Fails: task_parameter_error for the first bad value in the order of the description; fields read
// before it are changed, so callers read into a copy (AbstractTask::loadParams does).
void readParams(const ParamDescription& describe, const ParamMap& map, const PathRoot& root);

// Checks the current values against their ranges (fields set by code rather than from a map).
// Fails: task_parameter_error naming the first field out of range.
void checkParams(const ParamDescription& describe);

// The check of the file a task or job reads or writes, which each names "path": one that names
// nothing (empty, or white space only, as a text or as paths) cannot run whatever the document.
// Fails: task_parameter_error "Invalid parameter \"path\": missing" for such a "path" in the
// description; nothing for a description without a "path".
void checkPathNamed(const ParamDescription& describe);

// Two values of a parameter are the same: same element type, count and elements (floating
// elements by ==, so NaN is never the same).
bool sameParamValue(const Variant& a, const Variant& b);

}  // namespace orb
