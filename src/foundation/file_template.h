#pragma once

// File name templates with "{field:spec}" fields, as users type them in export and import dialogs
// and scripts.
//
// Threads: pure functions; a TemplateFields is used by one thread at a time. Fails: malformed
// fields stay in the result as written; a field wider than a file name can be is refused
// (template_field_error), and overlongNameRefusal says which fields make a name too long.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace orb {

// File name templates as users type them into export and import dialogs and script calls:
// ordinary text with fields in braces, "{name}" or "{name:spec}", e.g. "{filename}_mask.png" or
// "{group}-{frame:03}.jpg". The spec is a subset of the Python format mini-language; with the text
// and unsigned values that templates carry only fill, width, alignment and the number base change
// the output. Unknown fields, unterminated fields and malformed specs stay in the result as
// written (or are applied as far as they parse). The one refusal is a width no file name can
// hold: see kMaxFileNameBytes.
//
// Expansion is one left-to-right pass over the template: text inserted for a field is never
// scanned for fields again, so a label such as "{filenum}" comes out literally. Text values are
// names (labels from imported files and scripts): they cannot add folders or climb out of one, see
// templateSafeName. Folder values that the system itself derives from its own paths are inserted
// as they are (TemplateFields::setPath).

// The widest field a template may ask for: a file name (one component of a path) holds at most
// 255 bytes on the file systems the program writes (ext4, XFS, Btrfs, NTFS, APFS), so a field
// padded wider ("{filenum:>10000000}", "{chunklabel:999999999}") names no file; padding it would
// only take the memory (or the stack) that the width asks for.
inline constexpr int32_t kMaxFileNameBytes = 255;

// A field whose width is more than kMaxFileNameBytes, or past the 32-bit range. what() names the
// field as written: the field "{filenum:>10000000}" is wider than a file name can be (255 bytes).
class template_field_error : public std::invalid_argument {
  public:
    explicit template_field_error(const std::string& message);
    ~template_field_error() override;
};

// The parsed spec of one field: [[fill]align][sign][#][0][width][,][.precision][type].
struct TemplateFieldSpec {
    char fill = ' ';         // padding character
    char align = ' ';        // '<', '>', '=' or '^'; ' ' for none
    char sign = '-';         // ' ', '+' or '-'
    bool alternate = false;  // '#' was given
    int32_t width = -1;      // minimum field width; -1 for none
    bool thousands = false;  // ',' was given
    int32_t precision = -1;  // digits after '.'; -1 for none
    char type = ' ';         // presentation type; ' ' for none
};

// Fills `spec` (default-initialised by the caller) from the spec text (between ':' and '}');
// returns true when the whole text was used. A text with extra characters is applied as far as it
// parsed. Width or precision digits beyond the 32-bit range leave that value unset and stop the
// parse (false).
[[nodiscard]] bool parseTemplateFieldSpec(TemplateFieldSpec& spec, const std::string& text);

// The value as text under the spec, in the classic locale. Width pads with fill: after the value
// for '<', before it otherwise (there is no centring). Types 'x' and 'X' give lower-case
// hexadecimal, 'o' octal, anything else decimal. Text is never cut to a width or precision.
// Fails: template_field_error for a width above kMaxFileNameBytes, before any padding is made.
std::string formatTemplateValue(const TemplateFieldSpec& spec, const std::string& value);
std::string formatTemplateValue(const TemplateFieldSpec& spec, unsigned long value);

// A text value made safe to stand inside a file name: '/', '\' and NUL become '_', and a value
// made only of dots ("." or "..") has each dot turned into '_'. Other text is returned unchanged.
std::string templateSafeName(const std::string& value);

// The values of the fields that one expansion knows. A field that is not set stays in the result
// as written (the object it would come from is missing, say). Setting a name again replaces it.
class TemplateFields {
  public:
    // A name-like value (label, file name, extension): inserted through templateSafeName.
    void setText(const std::string& name, const std::string& value);
    // A folder or path that the system derived from its own paths ("{imagefolder}"): inserted
    // as it is, separators included.
    void setPath(const std::string& name, const std::string& value);
    // A number ("{frame}", "{filenum}"), formatted as an unsigned integer.
    void setNumber(const std::string& name, unsigned long value);

    // True when a value is set for the name.
    bool contains(const std::string& name) const;
    // The field formatted under `spec`; false (and `out` untouched) when it is not set.
    // Fails: as formatTemplateValue.
    [[nodiscard]] bool format(const std::string& name, const TemplateFieldSpec& spec,
                              std::string& out) const;

  private:
    enum class Kind { Text, Path, Number };
    struct Value {
        Kind kind = Kind::Text;
        std::string text;
        unsigned long number = 0;
    };
    std::map<std::string, Value> values_;
};

// Expands every known field of the template in one pass. At each '{' the field name runs to the
// first ':' or '}'; "{name}" takes the default spec and "{name:spec}" the text up to the first '}'
// after the colon (wherever that is). Field names match exactly and case-sensitively.
// Fails: template_field_error naming the field, for a known field whose width is above
// kMaxFileNameBytes or past the 32-bit range; nothing is padded then. An unknown field stays as
// written whatever its width.
std::string expandTemplate(const std::string& text, const TemplateFields& fields);

// Why `path`, the file the template `text` names once expanded, can be no file: one of its names
// (a part between separators '/', a folder's or the file's own) holds more than kMaxFileNameBytes
// bytes, the bound POSIX's NAME_MAX sets on each name (a path as a whole is bounded only by
// what a call may pass, far beyond any name). The first such name is said with the fields of
// `text` whose values make it up, as written: 'the name "___b.ply" that the field
// "{chunklabel:_>255}" makes is 259 bytes, longer than a file name can be (255 bytes)', "the
// fields "{a:_>200}" and "{b:_>200}" make", or without a field 'the name "..." is 300 bytes,
// longer...'. Empty when every name fits. `expandField` gives the value of one field of `text`
// as written ("{chunklabel:_>255}"), and the field itself for one it does not know; `text`
// expanded field by field so is taken to be what `path` was made from.
// Fails: as `expandField`.
std::string overlongNameRefusal(const std::string& path, const std::string& text,
                                const std::function<std::string(const std::string&)>& expandField);
// overlongNameRefusal for `path`, a file named from `madeFrom` (the file `text` names once
// expanded) beside it: a material library, a texture page "name1.jpg", a world file
// "name.jpg.aux.xml", a tile "name-1-2.tif", any file in the folders of `madeFrom` (or below
// them) whose own name is made from its name. A name of `path` too long is said with the fields
// that make the name of `madeFrom` in its place (the folder where the two share folders, the
// file's name below them): 'the name "___b.jpg.aux.xml" that the field "{chunklabel:_>250}"
// makes is 262 bytes, longer than...'. Empty when every name of `path` fits.
// Fails: as `expandField`.
std::string overlongNameRefusal(const std::string& path, const std::string& text,
                                const std::function<std::string(const std::string&)>& expandField,
                                const std::string& madeFrom);

// Replaces every "{name}" and "{name:spec}" field of `text` with the value (a text value through
// templateSafeName), in one pass; inserted text is not expanded again. Fails: as expandTemplate.
void replaceTemplateField(std::string& text, const std::string& name, const std::string& value);
void replaceTemplateField(std::string& text, const std::string& name, unsigned long value);

}  // namespace orb
