/*
 * Checks MessageAuth and its helpers hkdfSha256 and sameText with fixed secrets and challenges, so
 * the derived keys are the same on each run. The stream tests build both ends from the same
 * inputs, seal on one and open on the other after cutting the LF, which open() does not take.
 * Refusals are compared by their exact reason, which tells a failed MAC from a wrong sequence
 * number and from a line of the wrong form.
 */
#include "network/protocol/internal/message_auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orb {
namespace message_auth_test {

using internal::MessageAuth;
using ::testing::HasSubstr;

const std::string kSecret = "shared secret";
const std::string kServerNonce(64, 'a');
// Differs from the server's challenge, so the case that swaps the two gives another salt; with
// equal texts a mix-up of their order would go unnoticed.
const std::string kClientNonce = std::string(32, '0') + std::string(32, 'f');

std::string hex(const std::string& bytes) {
    return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(MessageAuth, KeyDerivationIsTheStandardHkdf) {
    // RFC 5869, test case 1.
    const std::string ikm(22, '\x0b');
    // The length is given because the salt begins with a zero byte: made from the literal alone,
    // the string would end there and be empty.
    const std::string salt("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 13);
    const std::string info = "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9";
    // 42 bytes are more than one 32-byte SHA-256 block, so the expected text also covers the
    // second round of the expansion, cut after 10 bytes.
    EXPECT_EQ(hex(internal::hkdfSha256(ikm, salt, info, 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
              "34007208d5b887185865");
    EXPECT_THROW(internal::hkdfSha256("", "salt", "info", 32), std::runtime_error);
}

TEST(MessageAuth, ASealedStreamOpensInOrderOnTheOtherSide) {
    MessageAuth client(MessageAuth::Side::client, kSecret, kServerNonce, kClientNonce);
    MessageAuth server(MessageAuth::Side::server, kSecret, kServerNonce, kClientNonce);
    for (const std::string m : {R"({"id":1,"method":"listBatches"})", R"("text with \n")", "[1]"}) {
        const std::string line = client.seal(m);
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per message";
        std::string opened, error;
        ASSERT_TRUE(server.open(line.substr(0, line.size() - 1), opened, error)) << error;
        EXPECT_EQ(opened, m);
    }
    EXPECT_EQ(client.sealed(), 3u);
    EXPECT_EQ(server.opened(), 3u);
    // The other direction has its own key and numbers.
    const std::string reply = server.seal(R"({"id":1,"result":[]})");
    std::string opened, error;
    ASSERT_TRUE(client.open(reply.substr(0, reply.size() - 1), opened, error)) << error;
    // The reply has number 0 although the server has already opened three messages: sealing and
    // opening count apart. The message stands in the line byte for byte, between its number and
    // its MAC.
    EXPECT_THAT(reply, HasSubstr(R"({"seq":0,"msg":{"id":1,"result":[]},"mac":")"));
}

// Each way a relay or a stranger can touch the stream, applied to the second of three messages.
TEST(MessageAuth, ChangedDroppedReorderedReplayedReflectedAndForeignLinesAreRefused) {
    struct Case {
        const char* what;
        // The lines the receiver gets, made from the sender's three lines (no LF) and a line
        // the receiver itself sealed.
        std::function<std::vector<std::string>(const std::vector<std::string>&, const std::string&)>
            deliver;
        const char* reason;
    };
    // Works on a copy, so the sender's line stays intact. If the text is not found, replace()
    // throws std::out_of_range, which fails the test instead of delivering the genuine line.
    auto flip = [](std::string line, const std::string& from, const std::string& to) {
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    const Case cases[] = {
        {"changed message",
         [&](const auto& l, const auto&) {
             return std::vector<std::string>{l[0], flip(l[1], "p.orx", "q.orx")};
         },
         "message authentication failed"},
        {"changed sequence number",
         [&](const auto& l, const auto&) {
             // Number 0 is also out of sequence here, as 1 is expected. The reason given shows
             // that the MAC covers the number and is checked before it.
             return std::vector<std::string>{l[0], flip(l[1], "\"seq\":1", "\"seq\":0")};
         },
         "message authentication failed"},
        {"changed MAC",
         [&](const auto& l, const auto&) {
             std::string bad = l[1];
             // The line ends in the MAC's last digit, a quote and a brace, so size() - 3 is that
             // digit. It becomes another valid digit ('0' to '1', any other to '0'), which keeps
             // the form right and makes only the value wrong.
             bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
             return std::vector<std::string>{l[0], bad};
         },
         "message authentication failed"},
        {"cut MAC",
         [&](const auto& l, const auto&) {
             std::string cut = l[1];
             cut.erase(cut.size() - 3, 1);
             return std::vector<std::string>{l[0], cut};
         },
         "not an authenticated message"},
        {"dropped",
         [&](const auto& l, const auto&) {
             return std::vector<std::string>{l[0], l[2]};
         },
         "message out of sequence (expected 1, got 2)"},
        {"reordered",
         [&](const auto& l, const auto&) {
             // The test opens only the first two of these: the case ends when number 2 arrives
             // where 1 is due.
             return std::vector<std::string>{l[0], l[2], l[1]};
         },
         "message out of sequence (expected 1, got 2)"},
        {"replayed",
         [&](const auto& l, const auto&) {
             return std::vector<std::string>{l[0], l[0]};
         },
         "message out of sequence (expected 1, got 0)"},
        {"sent back to its sender",
         [&](const auto& l, const auto& own) {
             return std::vector<std::string>{l[0], own};
         },
         "message authentication failed"},
        {"plain JSON line",
         [&](const auto& l, const auto&) {
             return std::vector<std::string>{l[0], R"({"id":2,"method":"createBatch"})"};
         },
         "not an authenticated message"},
        {"empty line",
         [&](const auto& l, const auto&) {
             return std::vector<std::string>{l[0], ""};
         },
         "not an authenticated message"},
    };
    for (const Case& c : cases) {
        MessageAuth sender(MessageAuth::Side::client, kSecret, kServerNonce, kClientNonce);
        MessageAuth receiver(MessageAuth::Side::server, kSecret, kServerNonce, kClientNonce);
        std::vector<std::string> lines;
        for (const char* m : {R"({"id":1,"method":"listBatches"})",
                              R"({"id":2,"method":"createBatch","params":{"path":"p.orx"}})",
                              R"({"id":3,"method":"listNodes"})"}) {
            const std::string line = sender.seal(m);
            lines.push_back(line.substr(0, line.size() - 1));
        }
        // Sealed under the server's sending key, with number 0. The receiver opens with the key of
        // the other direction, so its own line coming back fails by its MAC; sealing it does not
        // move the number it expects.
        const std::string ownLine = receiver.seal(R"({"id":2,"result":0})");
        const std::vector<std::string> delivered =
            c.deliver(lines, ownLine.substr(0, ownLine.size() - 1));
        std::string message, error;
        ASSERT_TRUE(receiver.open(delivered[0], message, error)) << c.what << ": " << error;
        EXPECT_FALSE(receiver.open(delivered[1], message, error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
        // The expected number stays where it was: the genuine line still opens.
        EXPECT_EQ(receiver.opened(), 1u) << c.what;
    }
}

TEST(MessageAuth, LinesOfAnotherConnectionOrSecretAreRefused) {
    MessageAuth sender(MessageAuth::Side::client, kSecret, kServerNonce, kClientNonce);
    const std::string line = sender.seal(R"({"id":1})");
    const std::string text = line.substr(0, line.size() - 1);
    struct Case {
        const char* what;
        std::string secret, serverNonce, clientNonce;
    };
    const Case cases[] = {
        {"another server challenge", kSecret, std::string(64, 'b'), kClientNonce},
        {"another client challenge", kSecret, kServerNonce, std::string(64, 'e')},
        {"challenges swapped", kSecret, kClientNonce, kServerNonce},
        {"another secret", "other secret", kServerNonce, kClientNonce},
    };
    for (const Case& c : cases) {
        // Each receiver is new and expects number 0, which the line carries, so only the different
        // keys can make it refuse.
        MessageAuth receiver(MessageAuth::Side::server, c.secret, c.serverNonce, c.clientNonce);
        std::string message, error;
        EXPECT_FALSE(receiver.open(text, message, error)) << c.what;
        EXPECT_EQ(error, "message authentication failed") << c.what;
    }
    MessageAuth same(MessageAuth::Side::server, kSecret, kServerNonce, kClientNonce);
    std::string message, error;
    EXPECT_TRUE(same.open(text, message, error)) << error;
}

TEST(MessageAuth, UnsealGivesBackTheNumberOfALineNeverSent) {
    MessageAuth sender(MessageAuth::Side::server, kSecret, kServerNonce, kClientNonce);
    MessageAuth receiver(MessageAuth::Side::client, kSecret, kServerNonce, kClientNonce);
    (void)sender.seal(R"({"method":"run"})");  // refused by a full socket: not one byte went out
    // The first seal took number 0; giving it back lets the next line carry 0, as the receiver
    // expects. Otherwise that line would carry 1 and be refused as out of sequence.
    sender.unseal();
    const std::string line = sender.seal(R"({"method":"abort"})");
    std::string message, error;
    EXPECT_TRUE(receiver.open(line.substr(0, line.size() - 1), message, error)) << error;
    EXPECT_EQ(message, R"({"method":"abort"})");
}

TEST(MessageAuth, WithoutKeysLinesPassUnchanged) {
    MessageAuth plain;
    EXPECT_FALSE(plain.enabled());
    EXPECT_EQ(plain.seal(R"({"id":1})"), "{\"id\":1}\n");
    std::string message, error;
    EXPECT_TRUE(plain.open("{\"id\":1}", message, error));
    EXPECT_EQ(message, "{\"id\":1}");
}

TEST(MessageAuth, ProofComparisonNeedsEqualLengths) {
    const std::string proof(64, 'c');
    EXPECT_TRUE(internal::sameText(proof, proof));
    // Lengths 0, 63, 32 and 65 against 64: neither a prefix nor an extension of the right text may
    // count as equal, whichever argument is the shorter.
    for (const std::string& other :
         {std::string(), proof.substr(0, 63), proof.substr(0, 32), proof + "c"}) {
        EXPECT_FALSE(internal::sameText(other, proof)) << other.size();
        EXPECT_FALSE(internal::sameText(proof, other)) << other.size();
    }
}

}  // namespace message_auth_test
}  // namespace orb
