/*
 * Checks the digest functions against three kinds of reference: fixed values written into the
 * file, Qt's own implementations, and identities such as a long key standing for its digest. The
 * raw and hex forms are compared with each other too, so a difference between them shows up. Many
 * lengths lie around 64 bytes, SHA-256's block size, where padding and key handling change.
 */
#include "commands/publish/digest.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace orb {
namespace digest_test {

TEST(Digest, Sha256MatchesTheStandardsExamples) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long, one too many for its padding to fit a single block, so it
    // exercises two.
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// SHA-256 adds one marker byte and an 8-byte length, so 55 + 1 + 8 = 64 still fills one block,
// while 56 spills into a second. 63, 64 and 65 straddle the block edge itself, and 1000 takes many
// blocks.
TEST(Digest, PaddingBoundariesAgreeWithQt) {
    // Qt's own SHA-256 is the independent oracle for the one- and two-block paddings.
    for (int n : {55, 56, 63, 64, 65, 1000}) {
        const QByteArray data(n, 'a');
        const QByteArray bytes = sha256Bytes(data);
        EXPECT_EQ(bytes, QCryptographicHash::hash(data, QCryptographicHash::Sha256)) << n;
        EXPECT_EQ(sha256Hex(data), bytes.toHex()) << n;
        EXPECT_EQ(sha256Hex(data).size(), 64);
    }
}

struct Rfc4231 {
    const char* what;
    QByteArray key;
    QByteArray message;
    const char* mac;
};

// RFC 4231, test cases 1, 2, 3, 4, 6 and 7 (5 is truncated output).
const Rfc4231 kVectors[] = {
    {"case 1", QByteArray(20, '\x0b'), "Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"case 2", "Jefe", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"case 3", QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"case 4", QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
     QByteArray(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"case 6", QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"case 7", QByteArray(131, '\xaa'),
     "This is a test using a larger than block-size key and a larger than block-size data. The "
     "key needs to be hashed before being used by the HMAC algorithm.",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

TEST(Digest, HmacMatchesRfc4231) {
    for (const Rfc4231& v : kVectors) {
        EXPECT_EQ(hmacSha256Hex(v.message, v.key), v.mac) << v.what;
        EXPECT_EQ(hmacSha256Bytes(v.message, v.key).toHex(), v.mac) << v.what;
    }
}

TEST(Digest, HmacKeysAtTheBlockSize) {
    const QByteArray k64(64, 'k');
    const QByteArray k65(65, 'k');
    const QByteArray m = "message";
    EXPECT_EQ(hmacSha256Bytes(m, k64),
              QMessageAuthenticationCode::hash(m, k64, QCryptographicHash::Sha256));
    // A key longer than the block is replaced by its digest.
    EXPECT_EQ(hmacSha256Bytes(m, k65), hmacSha256Bytes(m, sha256Bytes(k65)));
    // A 64-byte key still fits the block and is used as it stands, so hashing it first must give
    // another MAC.
    EXPECT_NE(hmacSha256Bytes(m, k64), hmacSha256Bytes(m, sha256Bytes(k64)));
    // Empty message and key.
    EXPECT_EQ(hmacSha256Hex("", ""),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // A raw digest with zero bytes used as the next key keeps its full length.
    const QByteArray withZero = QByteArray::fromHex("00ff00");
    // The key starts with a zero byte, so taking its length as a C string would make it empty and
    // change the result.
    EXPECT_EQ(hmacSha256Bytes(m, withZero),
              QMessageAuthenticationCode::hash(m, withZero, QCryptographicHash::Sha256));
}

}  // namespace digest_test
}  // namespace orb
