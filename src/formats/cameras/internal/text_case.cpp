/*
 * Folds a string for comparison without regard to letter case by converting UTF-8 to UTF-16,
 * folding there with ICU and converting back. Pure ASCII text, very long text and text on which an
 * ICU step fails go to utf8::toLower instead, so the caller gets a string and is not told which
 * path made it.
 */
#include "formats/cameras/internal/text_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <vector>

#include "foundation/utf8.h"

namespace orb::internal {

std::string foldCase(const std::string& text) {
    bool ascii = true;
    for (const unsigned char c : text) {
        ascii = ascii && c < 0x80;
    }
    if (ascii || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
        return utf8::toLower(text);
    }
    // UTF-8 to UTF-16: at most one unit per byte. Folding may lengthen the text (ß becomes ss),
    // at most threefold.
    UErrorCode status = U_ZERO_ERROR;
    // The extra unit leaves room for ICU's terminating zero.
    std::vector<UChar> wide(text.size() + 1);
    std::int32_t wideLength = 0;
    u_strFromUTF8(wide.data(), static_cast<std::int32_t>(wide.size()), &wideLength, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return utf8::toLower(text);
    }
    std::vector<UChar> folded(static_cast<std::size_t>(wideLength) * 3 + 1);
    const std::int32_t foldedLength =
        u_strFoldCase(folded.data(), static_cast<std::int32_t>(folded.size()), wide.data(),
                      wideLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        return utf8::toLower(text);
    }
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
    // units.
    std::string result(static_cast<std::size_t>(foldedLength) * 3 + 1, '\0');
    std::int32_t resultLength = 0;
    u_strToUTF8(result.data(), static_cast<std::int32_t>(result.size()), &resultLength,
                folded.data(), foldedLength, &status);
    if (U_FAILURE(status)) {
        return utf8::toLower(text);
    }
    result.resize(static_cast<std::size_t>(resultLength));
    return result;
}

}  // namespace orb::internal
