/*
 * Feeds hand-built XMP packets to readXmpMetadata and looks at the keys that end up in the map.
 * packet() supplies the usual wrapping, so a test writes only its Descriptions, and read() starts
 * from an empty map, so the size counts just what the packet gave. Tests about refused packets
 * fill a map first instead, to show that it stays as it was. The later tests turn to hostile
 * input: truncation, size, entities and nesting. The last one reads seed files from the source
 * tree and needs to find that folder.
 */
#include "document/photos/xmp_metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace xmp_metadata_test {

// The RDF namespace URI. packet() uses it, and so do the tests that need a root or a DOCTYPE of
// their own and build the wrapping themselves.
constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// A packet in the usual wrapping: x:xmpmeta around rdf:RDF around the given Descriptions.
std::string packet(const std::string& descriptions) {
    // The wrapping declares only the prefixes x and rdf; a Description must declare its vendor
    // prefix itself. XML attributes are in single quotes so that the C++ literals need no escapes.
    return std::string("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n") +
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF xmlns:rdf='" + kRdf + "'>\n" +
           descriptions + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

MetaData read(const std::string& text) {
    MetaData meta;
    readXmpMetadata(meta, text);
    return meta;
}

TEST(XmpMetadata, ReadsVendorPropertiesInEveryForm) {
    struct Case {
        const char* name;
        std::string packet;
        // Not looked at when value is null: the check is then that the map is empty, and the key
        // only shows which one might have appeared.
        const char* key;
        const char* value;  // null: no key at all
    };
    // Values must come through as written: "-012.50" keeps its leading zero and "+99.8 " its sign
    // and trailing space, which a trip through a number would lose. The near misses change one
    // thing at a time, such as the case of a name or one slash of the URI. With rdf:RDF as the
    // root nothing is found, because the reader looks for it among the root's children. The NUL
    // padding is built with a count because a literal would end at its first NUL.
    const Case cases[] = {
        {"DJI attribute, sign and digits as written",
         packet("<rdf:Description xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' "
                "drone-dji:GimbalYawDegree='-012.50'/>"),
         "DJI/GimbalYawDegree", "-012.50"},
        {"DJI element",
         packet("<rdf:Description xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/'>"
                "<drone-dji:RelativeAltitude>+99.8 </drone-dji:RelativeAltitude>"
                "</rdf:Description>"),
         "DJI/RelativeAltitude", "+99.8 "},
        {"Pix4D sequence",
         packet("<rdf:Description xmlns:Camera='http://pix4d.com/camera/1.0/'><Camera:BandName>"
                "<rdf:Seq><rdf:li>Red</rdf:li><rdf:li>NIR</rdf:li></rdf:Seq></Camera:BandName>"
                "</rdf:Description>"),
         "Pix4D/BandName", "Red;NIR"},
        {"Pix4D bag gives nothing",
         packet("<rdf:Description xmlns:Camera='http://pix4d.com/camera/1.0/'><Camera:BandName>"
                "<rdf:Bag><rdf:li>Red</rdf:li></rdf:Bag></Camera:BandName></rdf:Description>"),
         "Pix4D/BandName", nullptr},
        {"empty sequence gives nothing",
         packet("<rdf:Description xmlns:Camera='http://pix4d.com/camera/1.0/'><Camera:BandName>"
                "<rdf:Seq/></Camera:BandName></rdf:Description>"),
         "Pix4D/BandName", nullptr},
        {"Pix4D site address",
         packet("<rdf:Description xmlns:p='http://pix4d.com' p:RigName='MS'/>"), "Pix4D/RigName",
         "MS"},
        {"Pix4D 1.0",
         packet("<rdf:Description xmlns:p='http://pix4d.com/1.0' p:RigCameraIndex='3'/>"),
         "Pix4D/RigCameraIndex", "3"},
        {"senseFly camera",
         packet("<rdf:Description xmlns:c='http://www.sensefly.com/Camera/1.0/' c:Yaw='1'/>"),
         "Sensefly/Yaw", "1"},
        {"senseFly",
         packet("<rdf:Description xmlns:s='http://www.sensefly.com/sensefly/1.0/' "
                "s:Heading='270'/>"),
         "Sensefly/Heading", "270"},
        {"Gamaya",
         packet("<rdf:Description xmlns:g='http://www.gamaya.com/camera/1.0/' g:Roll='2'/>"),
         "Gamaya/Roll", "2"},
        {"Phase One",
         packet("<rdf:Description xmlns:a='http://www.phaseone.com/aerialgps/' "
                "a:GPSIMUYawRef='T'/>"),
         "PhaseOne/GPSIMUYawRef", "T"},
        {"unlisted namespace",
         packet("<rdf:Description xmlns:o='http://example.com/other/' o:Yaw='1'/>"), "Pix4D/Yaw",
         nullptr},
        {"name in the wrong case",
         packet("<rdf:Description xmlns:Camera='http://pix4d.com/camera/1.0/' Camera:yaw='1'/>"),
         "Pix4D/yaw", nullptr},
        {"name of another vendor",
         packet("<rdf:Description xmlns:g='http://www.gamaya.com/camera/1.0/' g:BandName='x'/>"),
         "Gamaya/BandName", nullptr},
        {"URI with an extra trailing slash",
         packet("<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0//' "
                "d:FlightYawDegree='1'/>"),
         "DJI/FlightYawDegree", nullptr},
        {"URI without its trailing slash",
         packet("<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0' "
                "d:FlightYawDegree='1'/>"),
         "DJI/FlightYawDegree", nullptr},
        {"rdf:RDF as the root",
         std::string("<rdf:RDF xmlns:rdf='") + kRdf +
             "'><rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/' "
             "d:FlightYawDegree='1'/></rdf:RDF>",
         "DJI/FlightYawDegree", nullptr},
        {"NUL padding after the packet",
         packet("<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/' "
                "d:FlightRollDegree='0.5'/>") +
             std::string(16, '\0'),
         "DJI/FlightRollDegree", "0.5"},
    };
    for (const Case& c : cases) {
        const MetaData meta = read(c.packet);
        if (c.value == nullptr) {
            EXPECT_EQ(meta.size(), 0u) << c.name;
        } else {
            // The default is a text no case expects, so a missing key fails visibly and cannot
            // pass for an empty value.
            EXPECT_EQ(meta.value(c.key, "<absent>"), c.value) << c.name;
            // Exactly one key: the declarations and wrapping around the property must not leave
            // entries of their own.
            EXPECT_EQ(meta.size(), 1u) << c.name;
        }
    }
}

TEST(XmpMetadata, LaterPropertiesWin) {
    // The attribute stands before the element in the text and still wins, since the reader applies
    // a Description's child elements before its attributes. The pitch is given by two
    // Descriptions, where the later one counts.
    const std::string text = packet(
        "<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/' "
        "d:GimbalRollDegree='attribute'><d:GimbalRollDegree>element</d:GimbalRollDegree>"
        "<d:GimbalPitchDegree>first</d:GimbalPitchDegree></rdf:Description>"
        "<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/'>"
        "<d:GimbalPitchDegree>second</d:GimbalPitchDegree></rdf:Description>");
    const MetaData meta = read(text);
    EXPECT_EQ(meta.value("DJI/GimbalRollDegree"), "attribute");
    EXPECT_EQ(meta.value("DJI/GimbalPitchDegree"), "second");
}

TEST(XmpMetadata, BrokenPacketsWriteNothingAndKeepTheMap) {
    const std::string good = packet(
        "<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/' "
        "d:GimbalRollDegree='1'/>");
    // The half packet leaves its root unclosed, while the lone x:xmpmeta is well-formed and fails
    // only for want of an RDF element. The single NUL is stripped down to an empty packet; it is
    // built with a count because the literal "\0" would convert to an empty string.
    const std::string cases[] = {
        "",
        good.substr(0, good.size() / 2),  // truncated
        "not xml at all",
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>",  // no RDF
        std::string(1, '\0'),
    };
    for (const std::string& text : cases) {
        MetaData meta;
        // The same key the good packet would set to "1", so a partial write before the failure
        // would show as a changed value, and a removal as a smaller size.
        meta.setValue("DJI/GimbalRollDegree", "old");
        meta.setValue("Exif/Make", "Maker");
        readXmpMetadata(meta, text);
        EXPECT_EQ(meta.size(), 2u) << text;
        EXPECT_EQ(meta.value("DJI/GimbalRollDegree"), "old") << text;
    }
}

// Every prefix of a packet: no crash, the map's other keys kept, and a vendor key either absent or
// with the value the whole packet gives (a prefix that ends after the root element is still a
// complete document).
TEST(XmpMetadata, EveryTruncationIsHarmless) {
    // Holds the three forms that give a value, an attribute, a plain element and a sequence, so
    // that cuts fall inside each of them.
    const std::string whole = packet(
        "<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/' "
        "d:GimbalRollDegree='1.5'><d:GimbalYawDegree>-3</d:GimbalYawDegree>"
        "</rdf:Description><rdf:Description xmlns:Camera='http://pix4d.com/camera/1.0/'>"
        "<Camera:BandName><rdf:Seq><rdf:li>Red</rdf:li><rdf:li>NIR</rdf:li></rdf:Seq>"
        "</Camera:BandName></rdf:Description>");
    const MetaData full = read(whole);
    // Without this the loop below could pass for a reader that never writes anything.
    ASSERT_EQ(full.size(), 3u);
    // Runs from the empty text up to and including the whole packet.
    for (size_t length = 0; length <= whole.size(); ++length) {
        MetaData meta;
        meta.setValue("Exif/Make", "kept");
        readXmpMetadata(meta, whole.substr(0, length));
        EXPECT_EQ(meta.value("Exif/Make"), "kept") << length;
        for (const auto& [key, value] : meta) {
            if (key != "Exif/Make") {
                // A key that the whole packet does not give would be compared with "<absent>" and
                // fail, so a cut can neither alter a value, such as "Red" for "Red;NIR", nor
                // invent a key.
                EXPECT_EQ(value, full.value(key, "<absent>")) << length << " " << key;
            }
        }
    }
}

// The packet comes from the photo file: a packet above the size cap is refused before parsing.
TEST(XmpMetadata, RefusesOversizedPackets) {
    // The closing xpacket instruction and the line break before it take 20 bytes, so the padding
    // goes in right after the root element ends. The total is (size - 20) + (cap - size) + 20 =
    // cap.
    const std::string head = packet(
        "<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/' "
        "d:GimbalRollDegree='1'/>");
    // White space inside the document keeps it valid XML of any length.
    const std::string atCap = head.substr(0, head.size() - 20) +
                              std::string(kMaxXmpPacketBytes - head.size(), ' ') +
                              head.substr(head.size() - 20);
    // The checks on both sides of the limit mean something only if this text is exactly at it.
    ASSERT_EQ(atCap.size(), kMaxXmpPacketBytes);
    EXPECT_EQ(read(atCap).value("DJI/GimbalRollDegree"), "1");

    // One byte more, put inside the opening xpacket instruction, where any text is allowed. The
    // packet stays well-formed, so only its size can be the reason for refusal.
    const std::string overCap = atCap.substr(0, 30) + " " + atCap.substr(30);
    EXPECT_EQ(read(overCap).size(), 0u);
}

// Entities the packet declares are never expanded: neither the exponential "billion laughs"
// nor an external entity naming a local file may feed the metadata.
TEST(XmpMetadata, ExpandsNoEntities) {
    ScratchDirectory dir;
    // The file really exists, so a parser that followed the external entity would have a
    // recognisable text to bring in.
    const std::string secret = dir.write("secret.txt", "top-secret");
    std::string laughs = "<!ENTITY l0 'ha'>";
    // Each entity refers ten times to the one before, so l29 would expand to 10^29 copies of "ha"
    // from a few kilobytes of declarations.
    for (int i = 1; i < 30; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) {
            laughs += "&l" + std::to_string(i - 1) + ";";
        }
        laughs += "'>";
    }
    // The entities are used in two listed properties, so expanded text would reach the map and not
    // be dropped by the table.
    const std::string body =
        std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='") + kRdf +
        "'><rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/'>"
        "<d:GimbalRollDegree>&l29;</d:GimbalRollDegree>"
        "<d:GimbalYawDegree>&file;</d:GimbalYawDegree>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string text = "<?xml version='1.0'?><!DOCTYPE x:xmpmeta [" + laughs +
                             "<!ENTITY file SYSTEM 'file://" + secret + "'>]>" + body;
    const MetaData meta = read(text);
    // An empty map passes too: the test leaves open whether the parser refuses the packet or reads
    // it with the references unexpanded, and limits only what may be written.
    for (const auto& [key, value] : meta) {
        EXPECT_EQ(value.find("ha"), std::string::npos) << key;
        EXPECT_EQ(value.find("top-secret"), std::string::npos) << key;
        // Catches a runaway value whatever its text is; an unexpanded reference takes only a few
        // characters.
        EXPECT_LT(value.size(), 100u) << key;
    }
}

TEST(XmpMetadata, DeepNestingIsRefusedOrIgnoredCleanly) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    // The tags are closed again, so the packet is well-formed and depth is the only unusual thing
    // about it.
    for (int i = 0; i < 100000; ++i) {
        deep += "</a>";
    }
    const std::string text =
        packet("<rdf:Description xmlns:d='http://www.dji.com/drone-dji/1.0/'><d:Roll>" + deep +
               "</d:Roll></rdf:Description>");
    MetaData meta;
    meta.setValue("Exif/Make", "Maker");
    readXmpMetadata(meta, text);
    // Holds whether the parse is refused or succeeds: Roll is not listed for this namespace, and
    // its only child is no Seq.
    EXPECT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta.value("Exif/Make"), "Maker");
}

// The seeds of the xmp_metadata_fuzz target (src/document/photos/testdata/fuzz/xmp_metadata),
// written by hand in the usual packet wrapping: DJI attributes and an element, Pix4D sequences,
// elements and a rig, and senseFly, Gamaya and Phase One properties. Each gives its vendor keys.
TEST(XmpMetadata, FuzzSeedsGiveTheirVendorKeys) {
    struct Case {
        const char* file;
        std::map<std::string, std::string> keys;  // some of what it gives
    };
    const Case cases[] = {
        {"dji.xmp", {{"DJI/GimbalYawDegree", "-12.50"}, {"DJI/FlightPitchDegree", "+2.30"}}},
        {"pix4d.xmp", {{"Pix4D/BandName", "Red;NIR"}, {"Pix4D/RigName", "MS"}}},
        {"vendors.xmp",
         {{"Sensefly/Heading", "270"}, {"Gamaya/Roll", "2"}, {"PhaseOne/GPSIMUYawRef", "T"}}},
    };
    // Without the variable the path is relative, so the test must then run from the top of the
    // source tree. A folder that cannot be opened makes directory_iterator throw, which fails the
    // test.
    const char* root = std::getenv("ORB_SOURCE_DIR");
    const std::filesystem::path folder =
        std::filesystem::path(root ? root : ".") / "src/document/photos/testdata/fuzz/xmp_metadata";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        const std::string name = entry.path().filename().string();
        const Case* c = nullptr;
        for (const Case& k : cases) {
            // Keeps an earlier match when the row does not fit, so c is still null after the loop
            // only if no row names the file.
            c = name == k.file ? &k : c;
        }
        // Fatal because c is dereferenced below.
        ASSERT_NE(c, nullptr) << name << ": add the new seed to this table";
        // Binary mode hands over the bytes unchanged, without line-end conversion.
        std::ifstream in(entry.path(), std::ios::binary);
        const MetaData meta = read(std::string(std::istreambuf_iterator<char>(in), {}));
        for (const auto& [key, value] : c->keys) {
            EXPECT_EQ(meta.value(key, "<absent>"), value) << name << " " << key;
        }
    }
    // The loop proves that each file has a row; with equal counts each row also has its file, so a
    // deleted seed is noticed.
    EXPECT_EQ(files, std::size(cases));
}

}  // namespace xmp_metadata_test

}  // namespace orb
