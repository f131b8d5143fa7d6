#pragma once

// UTF-8 file names and paths meeting the platform: the name codec hook and path helpers.
//
// Borrows: the installed codec. Threads: install the codec before other threads start; the helpers
// may then run on any thread. Fails: nothing throws except allocation.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orb {

// File names and paths are std::string in UTF-8 throughout the system. This header is where they
// meet the platform: a process-wide codec hook (installed by the program shell before any other
// thread starts) and path helpers that fall back to plain byte operations with POSIX calls when
// no codec is installed. No helper here throws on its own; only allocation can throw.
namespace utf8 {

// The platform's text codec for names. Installed once at start-up with setCodec; the helpers below
// delegate case mapping, name encoding and the absolute/relative path operations to it.
class Utf8Codec {
  public:
    virtual ~Utf8Codec();
    // Unicode-aware lower/upper case of UTF-8 text.
    virtual std::string toLower(const std::string& text) const = 0;
    virtual std::string toUpper(const std::string& text) const = 0;
    // UTF-8 name -> the byte form the platform's file calls expect, and back.
    virtual std::string encodeName(const std::string& name) const = 0;
    virtual std::string decodeName(const std::string& name) const = 0;
    // `path` made absolute against the base folder (an absolute path is kept), with ".", ".." and
    // repeated separators resolved lexically. baseIsDirectory is 1 when `base` names a folder and
    // 0 when it names a file, whose folder is then the base.
    virtual std::string absolutePath(const std::string& path, const std::string& base,
                                     int baseIsDirectory) const = 0;
    // The path leading from the base folder to `path`, cleaned likewise, climbing with "..".
    virtual std::string relativePath(const std::string& path, const std::string& base,
                                     int baseIsDirectory) const = 0;
};

// Installs `codec` (may be null) and returns the previously installed one. Not owning: the caller
// keeps the codec alive while installed. Call before other threads start; readers take no lock.
Utf8Codec* setCodec(Utf8Codec* codec);

// UTF-8 name -> name for the platform's file calls; without a codec a copy of the input.
std::string encodeName(const std::string& name);
// File-system name -> UTF-8; without a codec a copy of the input.
std::string decodeName(const std::string& name);

// Case mapping; without a codec only the ASCII letters change (every byte from 0x80 up, i.e. all
// of non-ASCII UTF-8, is kept as it is, whatever the process locale).
std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);

// `path` made absolute against `base` (see Utf8Codec::absolutePath). Without a codec: an absolute
// path is returned untouched; otherwise base folder and path are joined (a relative base starts
// from the current folder, backslashes count as '/') and the result goes through resolvedPath,
// so an existing target comes back as its realpath and a missing one with the links of its
// existing leading folders resolved and its ".", ".." and repeated separators cleaned.
std::string absolutePath(const std::string& path, const std::string& base, int baseIsDirectory);

// The path from the base folder to `path` (see Utf8Codec::relativePath). Without a codec both go
// through resolvedPath (an empty base stands for the current folder), so paths that exist and
// paths not written yet are measured in the same terms; then the base loses its file name when
// baseIsDirectory is 0, both are split into components and the common leading components
// dropped: the base folder itself gives "", a path inside it "sub/file.jpg", a sibling
// "../other/file.jpg" and an ancestor only the climbing steps ending in '/' ("../../").
std::string relativePath(const std::string& path, const std::string& base, int baseIsDirectory);

// realpath of the path (never through the codec); the path unchanged when realpath fails.
std::string canonicalPath(const std::string& path);

// The one absolute form of a path whether or not it exists yet (never through the codec):
// backslashes count as '/', a relative path starts from the current folder, and the components
// are walked as the system walks them: each step that reaches something existing is resolved by
// realpath (links included, so ".." after a link leaves the link's target), steps below a missing
// component are taken by name (".", ".." and repeated separators; ".." stops at the root). An
// existing path gives its realpath; a file about to be written gives the path it will have once
// written. "" for "". Save targets go through it once before any path is measured against them.
std::string resolvedPath(const std::string& path);

// The current working folder; empty when getcwd fails. Never through the codec.
std::string currentDirectory();

// The components of a '/'-separated path, empty components dropped ("/a//b/" -> {"a", "b"}).
std::vector<std::string> splitPath(const std::string& path);

// Multibyte text of the current locale <-> wide string (mbstowcs / wcstombs). Text that the
// locale cannot convert gives an empty result.
std::wstring toWide(const std::string& text);
std::string fromWide(const std::wstring& text);

// The longest beginning of `text` of at most `maxBytes` bytes that does not end inside a UTF-8
// character: a character the cut (or the text's own end) would split is left out whole, and so
// is a last byte that begins a longer character than the bytes after it complete (a Latin-1
// letter there reads as one). Other bytes that are no UTF-8 (a lone continuation byte, Latin-1
// text) are kept as they are. Every place that shortens a text for a message cuts it here.
std::string truncated(std::string_view text, std::size_t maxBytes);

// `bytes` as valid UTF-8: each byte of a sequence that is no UTF-8 (cut, overlong, a surrogate,
// beyond U+10FFFF, a Latin-1 byte) becomes U+FFFD; valid text comes back unchanged.
std::string repaired(std::string_view bytes);
// Whether `text` is valid UTF-8 (repaired would give it back unchanged).
bool isValid(std::string_view text);
// The character at byte `i` of `text`, `i` moved past it: U+FFFD, `i` moved one byte, for a byte
// that begins no UTF-8 sequence (as repaired reads it). False, nothing changed, at the end.
bool nextCharacter(std::string_view text, std::size_t& i, char32_t& c);
// `c` (at most U+10FFFF) as UTF-8, appended to `out`.
void appendCharacter(std::string& out, char32_t c);

// mkdir of encodeName(path) with mode 0777; false on failure with the reason left in errno.
[[nodiscard]] bool makeDirectory(const std::string& path);
// remove of encodeName(path); false on failure with the reason left in errno.
[[nodiscard]] bool removeFile(const std::string& path);

}  // namespace utf8

// Copy of `text` without leading and trailing blanks (0x20 only; tabs and other white space
// stay). Text of blanks only, or empty, gives "".
std::string trim(const std::string& text);

// Replaces every occurrence of `what` in `text`; the search resumes after the inserted text, so a
// replacement containing `what` is not replaced again. An empty `what` changes nothing.
void replaceAll(std::string& text, const std::string& what, const std::string& with);

// Natural order of names: -1, 0 or +1. Digit runs compare by value ("img2" < "img10"), runs with
// a leading zero digit by digit ("file010" < "file9"), ASCII white space is ignored, other bytes
// compare case-sensitively as signed chars (so non-ASCII UTF-8 sorts before ASCII). Both
// arguments are NUL-terminated.
int naturalCompare(const char* a, const char* b);

// Stores value under key only when the key is new; returns whether it stored.
bool insertIfAbsent(std::map<std::string, std::string>& map, const std::string& key,
                    const std::string& value);

}  // namespace orb
