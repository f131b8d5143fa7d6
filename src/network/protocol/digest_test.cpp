// SHA-256 and HMAC-SHA256 against the standards' known answers (FIPS 180-4's examples, RFC 4231)
// and against Python's hashlib and hmac at the padding and key-length boundaries.

#include "network/protocol/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/testing/python.h"

namespace orb {
namespace digest_test {

std::string bytes(std::size_t n, char c) {
    return std::string(n, c);
}

std::string fromHexText(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

TEST(Digest, Sha256MatchesTheStandardsExamples) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256Bytes("abc").size(), 32u);
    EXPECT_EQ(toHex(sha256Bytes("abc").data(), 32), sha256Hex("abc"));
}

struct Rfc4231 {
    const char* what;
    std::string key;
    std::string message;
    const char* mac;
};

TEST(Digest, HmacMatchesRfc4231) {
    // RFC 4231, test cases 1, 2, 3, 4, 6 and 7 (5 checks a truncated output).
    const Rfc4231 kVectors[] = {
        {"case 1", bytes(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", bytes(20, '\xaa'), bytes(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", fromHexText("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         bytes(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 6", bytes(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7", bytes(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Rfc4231& v : kVectors) {
        EXPECT_EQ(hmacSha256Hex(v.key, v.message), v.mac) << v.what;
        const std::string raw = hmacSha256Bytes(v.key, v.message);
        EXPECT_EQ(toHex(raw.data(), raw.size()), v.mac) << v.what;
    }
    // The order is key, then message: swapped, case 2 gives another MAC.
    EXPECT_NE(hmacSha256Hex("what do ya want for nothing?", "Jefe"), kVectors[1].mac);
}

TEST(Digest, KeysAroundTheBlockSize) {
    const std::string m = "message";
    // A key longer than the 64-byte block is replaced by its digest; one of 64 bytes is not.
    EXPECT_EQ(hmacSha256Bytes(bytes(65, 'k'), m), hmacSha256Bytes(sha256Bytes(bytes(65, 'k')), m));
    EXPECT_NE(hmacSha256Bytes(bytes(64, 'k'), m), hmacSha256Bytes(sha256Bytes(bytes(64, 'k')), m));
    EXPECT_EQ(hmacSha256Hex("", ""),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // Zero bytes in a key count: a raw digest used as the next key keeps its whole length.
    EXPECT_NE(hmacSha256Bytes(std::string("\0\xff", 2), m),
              hmacSha256Bytes(std::string(1, '\0'), m));
}

TEST(Digest, AgreesWithPythonAtThePaddingBoundaries) {
    const std::string python = testing::pythonWith("hashlib, hmac");
    if (python.empty()) {
        GTEST_SKIP() << "no python3 with hashlib and hmac: the independent oracle cannot run";
    }
    // Messages of one and two blocks of padding, keys either side of the block size.
    const std::vector<std::size_t> kSizes = {0, 55, 56, 63, 64, 65, 119, 120, 1000};
    std::string ours;
    for (std::size_t n : kSizes) {
        const std::string data(n, 'a');
        ours += sha256Hex(data) + " " + hmacSha256Hex(bytes(n, 'k'), data) + "\n";
    }
    std::string script = "import hashlib, hmac\nfor n in (";
    for (std::size_t n : kSizes) {
        script += std::to_string(n) + ",";
    }
    script +=
        "):\n    d = b'a' * n\n    print(hashlib.sha256(d).hexdigest(), "
        "hmac.new(b'k' * n, d, hashlib.sha256).hexdigest())\n";
    FILE* p = popen((python + " -c \"" + script + "\"").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string theirs;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
        theirs += buffer;
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(ours, theirs);
}

}  // namespace digest_test
}  // namespace orb
