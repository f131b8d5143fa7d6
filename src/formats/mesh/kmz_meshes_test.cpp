// KMZ export: the archive's entries in order, the placemark document, escaping, and failed
// exports that leave no archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "document/components/mesh_model.h"
#include "formats/mesh/kmz_meshes.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_text.h"

namespace orb {
namespace kmz_meshes_test {

TEST(KmzMeshes, TheArchiveHoldsTheModelItsTexturesAndThePlacemark) {
    auto model = mesh_format_test::texturedGrid(2, {0, 1});
    ScratchDirectory dir;
    MeshWriterKMZ writer;
    // Format 1 gives the .jpg names expected in the archive.
    writer.textureFormat = 1;
    // Latitude comes first here, but KML puts longitude first, so three different values reveal a
    // swap.
    writer.setShift(47.5, 8.25, -12.5);
    // The second dot checks that only the last extension is cut from the placemark's name:
    // "site.north".
    ASSERT_TRUE(writer.write(model.get(), dir / "site.north.kmz", ProgressCallback()))
        << writer.error();
    ZipReader zip;
    ASSERT_TRUE(zip.open(dir / "site.north.kmz"));
    // The placemark is written last yet expected first, so this list is in name order, not in the
    // order of writing.
    EXPECT_EQ(zip.entryNames(),
              (std::vector<std::string>{"doc.kml", "model.dae", "model.jpg", "model1.jpg"}));
    std::string kml;
    ASSERT_TRUE(zip.readEntry("doc.kml", kml));
    EXPECT_NE(kml.find("\t<name>site.north</name>\n"), std::string::npos);
    EXPECT_NE(kml.find("\t\t\t<longitude>8.2500000000</longitude>\n"
                       "\t\t\t<latitude>47.5000000000</latitude>\n"
                       "\t\t\t<altitude>-12.5000000000</altitude>\n"),
              std::string::npos);
    EXPECT_NE(kml.find("\t\t\t<heading>0.0000000000</heading>"), std::string::npos);
    EXPECT_NE(kml.find("\t\t\t<href>model.dae</href>"), std::string::npos);
    // No comment was set, so the whole element is left out rather than written empty.
    EXPECT_EQ(kml.find("<description>"), std::string::npos);
    std::string dae;
    ASSERT_TRUE(zip.readEntry("model.dae", dae));
    EXPECT_NE(dae.find("<init_from>model1.jpg</init_from>"), std::string::npos);
    // The parse check runs only where the shell finds xmllint; elsewhere the test passes without
    // it.
    if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
        dir.write("doc.kml", kml);
        EXPECT_EQ(std::system(("xmllint --noout " + (dir / "doc.kml")).c_str()), 0);
    }
}

TEST(KmzMeshes, ThePlacemarkText) {
    MeshWriterKMZ writer;
    struct Case {
        double altitude;
        const char* written;
    };
    // The limit is strict: 0.001 is kept, while 0.0004 of either sign becomes zero although ten
    // decimals could show it. The negative case also proves that no "-0" is written.
    for (const Case& c : {Case{0.0004, "0.0000000000"}, Case{-0.0004, "0.0000000000"},
                          Case{0.001, "0.0010000000"}, Case{-12.5, "-12.5000000000"}}) {
        std::ostringstream out;
        ASSERT_TRUE(writer.writeKml("model.dae", "", out, 0, 0, c.altitude));
        EXPECT_NE(out.str().find(std::string("<altitude>") + c.written + "</altitude>"),
                  std::string::npos)
            << c.altitude;
        EXPECT_EQ(out.str().find("<name>"), std::string::npos);
    }
    writer.comment = "By Kestrin Orbisculp & <friends>";
    writer.makerAddress = "https://maker.example/";
    std::ostringstream out;
    ASSERT_TRUE(writer.writeKml("model.dae", "a\"b'c", out, 0, 0, 0));
    EXPECT_NE(out.str().find("<name>a&quot;b&apos;c</name>"), std::string::npos);
    // The anchor and the comment's own "&" and "<" are escaped together, exactly once. The XML
    // text therefore contains HTML, with the quotes of the link escaped as well.
    EXPECT_NE(out.str().find("<description>By &lt;a href=&quot;https://maker.example/&quot;&gt;"
                             "Kestrin Orbisculp&lt;/a&gt; &amp; &lt;friends&gt;</description>"),
              std::string::npos)
        << out.str();
    // An ampersand is escaped even where it already starts an entity, so text that looks escaped
    // comes back unchanged after parsing.
    EXPECT_EQ(xmlEscaped("&amp;<>\"'x"), "&amp;amp;&lt;&gt;&quot;&apos;x");
    // XML 1.0 cannot hold control characters other than tab, line feed and carriage return: a
    // comment carrying one must still give a KML that parses.
    EXPECT_EQ(xmlEscaped(std::string("a\x01") + "b\x1f\x7f\tc\nd\re"), "ab&#9;c&#10;d&#13;e");
}

TEST(KmzMeshes, SplitGeometriesAndFailedExports) {
    auto model = mesh_format_test::quadGrid(2);
    MeshWriterKMZ writer;
    EXPECT_TRUE(writer.splitGeometries);
    EXPECT_EQ(writer.capabilities(), 0xFD);
    ScratchDirectory dir;
    // The folder doesn't exist, so this export fails on opening, before any model data is written.
    EXPECT_FALSE(writer.write(model.get(), dir / "no/such/folder/m.kmz", ProgressCallback()));
    // A vertex index far outside the small grid makes the export fail after the archive has been
    // opened, the case in which it must be abandoned.
    model->mesh()->faces[0].v[0] = 999;
    EXPECT_FALSE(writer.write(model.get(), dir / "m.kmz", ProgressCallback()));
    // Covers both failures, and a temporary file left in the folder would be found as well.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace kmz_meshes_test
}  // namespace orb
