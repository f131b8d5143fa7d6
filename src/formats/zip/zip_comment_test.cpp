// Archives whose comment holds the end record's signature, as a comment quoting another archive's
// end record does: the record the comment belongs to is the archive's, not the one inside it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"

namespace orb {
namespace zip_comment_test {

// An end record of an archive without entries, with `commentLength` in its comment field.
std::string emptyEndRecord(uint16_t commentLength) {
    std::string record("PK\x05\x06", 4);
    record.resize(22, '\0');
    zip_test::set16(record, 20, commentLength);
    return record;
}

// The archive with `comment` put behind its end record (which had none) and `length` in the
// record's comment field.
std::string withComment(std::string archive, const std::string& comment, size_t length) {
    const size_t end = archive.size() - 22;
    EXPECT_EQ(zip_test::get32(archive, end), 0x06054b50u);
    zip_test::set16(archive, end + 20, static_cast<uint16_t>(length));
    return archive + comment;
}

std::string withComment(const std::string& archive, const std::string& comment) {
    return withComment(archive, comment, comment.size());
}

TEST(ZipComment, AnEndRecordSignatureInTheCommentDoesNotHideTheEntries) {
    const std::string archive =
        zip_test::buildArchive({{"doc.xml", "<document/>", true}, {"data.bin", "0123", false}});
    ASSERT_FALSE(archive.empty());
    const std::string signature("PK\x05\x06", 4);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case kCases[] = {
        {"plain text", withComment(archive, "made by hand")},
        {"a whole empty end record, last", withComment(archive, "copy of " + emptyEndRecord(0))},
        {"an empty end record followed by text",
         withComment(archive, emptyEndRecord(0) + " and more")},
        // Its comment field reaches the end of the file as the real one's does.
        {"an empty end record whose comment ends the file",
         withComment(archive, emptyEndRecord(4) + "tail")},
        {"the signature with other disk numbers",
         withComment(archive, signature + "\x01\x02" + std::string(16, 'x'))},
        // No record's comment ends the file: the last record that fits is the archive's.
        {"bytes appended behind the archive", archive + "appended"},
        {"a comment cut short", withComment(archive, "cut", 40)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.bytes);
        ZipReader zip;
        if (!zip.openStream(in)) {
            ADD_FAILURE() << "not opened";
            continue;
        }
        EXPECT_EQ(zip.entryNames(), (std::vector<std::string>{"data.bin", "doc.xml"}));
        std::string text;
        EXPECT_TRUE(zip.readEntry("data.bin", text));
        EXPECT_EQ(text, "0123");
    }
}

}  // namespace zip_comment_test

}  // namespace orb
