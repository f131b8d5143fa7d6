#include "formats/cameras/reference_numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/utf8.h"

namespace orb {
namespace reference_numbers_test {

// The field an import's message quotes is its first 64 bytes in whole characters, wherever the
// 64th byte falls inside a character of two, three or four bytes (a full-width digit among them);
// a place is cut so at 128 bytes. The message is UTF-8 throughout: a byte of the file's that is
// none (Latin-1) shows as U+FFFD, a control byte as '?'.
TEST(UnreadableNumbers, QuotesTheFirstFieldInWholeCharacters) {
    for (const std::string character :
         {"\xC3\xA9", "\xE2\x82\xAC", "\xEF\xBC\x91", "\xF0\x9D\x84\x9E"}) {
        for (std::size_t lead = 0; lead < character.size(); ++lead) {
            SCOPED_TRACE(character + " after " + std::to_string(lead));
            std::string field(lead, 'x');
            for (int i = 0; i < 40; ++i) {
                field += character;
            }
            const std::size_t whole = lead + (64 - lead) / character.size() * character.size();
            UnreadableNumbers numbers;
            numbers.add(3, field);
            numbers.add(4, "8,5");  // not the first
            EXPECT_EQ(numbers.firstText, field.substr(0, whole));
            const std::string message = numbers.message();
            EXPECT_EQ(message, "2 fields could not be read, the first on line 3: \"" +
                                   field.substr(0, whole) + "\" is no number");
            // A place: as many whole characters of it as 128 bytes hold.
            const std::string place = "camera \"" + field + field + field + "\"";
            UnreadableNumbers placed;
            placed.add(place, "12abc");
            EXPECT_LE(placed.firstPlace.size(), 128u);
            EXPECT_GT(placed.firstPlace.size(), 128u - character.size());
            EXPECT_EQ(place.compare(0, placed.firstPlace.size(), placed.firstPlace), 0);
            EXPECT_EQ(utf8::repaired(placed.message()), placed.message());
        }
    }
    UnreadableNumbers latin1;
    latin1.add(2,
               "47\xB0\x01"
               "30'");
    EXPECT_EQ(
        latin1.message(),
        "1 field could not be read, the first on line 2: \"47\xEF\xBF\xBD?30'\" is no number");
}

}  // namespace reference_numbers_test
}  // namespace orb
