#include "foundation/file_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "foundation/utf8.h"

namespace orb {
namespace file_template_test {

// The fields a camera export would supply for a camera on the third frame of its chunk.
TemplateFields cameraFields(const std::string& label) {
    TemplateFields f;
    f.setNumber("frame", 3);
    f.setNumber("filenum", 255);
    f.setText("camera", label);
    f.setText("filename", "IMG_0001");
    f.setText("fileext", "JPG");
    f.setPath("imagefolder", "/data/set");
    f.setText("chunklabel", "Chunk 1");
    return f;
}

TEST(TemplateFieldSpec, ParsesEachPartOfTheSpec) {
    struct Case {
        std::string text;
        bool complete;
        TemplateFieldSpec expected;
    };
    auto spec = [](char fill, char align, char sign, bool alt, int width, bool thousands,
                   int precision, char type) {
        return TemplateFieldSpec{fill, align, sign, alt, width, thousands, precision, type};
    };
    const Case cases[] = {
        {"", true, TemplateFieldSpec{}},
        {"03", true, spec('0', '=', '-', false, 3, false, -1, ' ')},
        {">4", true, spec(' ', '>', '-', false, 4, false, -1, ' ')},
        {"*^4", true, spec('*', '^', '-', false, 4, false, -1, ' ')},
        {"_>8", true, spec('_', '>', '-', false, 8, false, -1, ' ')},
        {".2", true, spec(' ', ' ', '-', false, -1, false, 2, ' ')},
        {".", true, spec(' ', ' ', '-', false, -1, false, 0, ' ')},
        {".x", true, spec(' ', ' ', '-', false, -1, false, 0, 'x')},
        {"+d", true, spec(' ', ' ', '+', false, -1, false, -1, 'd')},
        {"x", true, spec(' ', ' ', '-', false, -1, false, -1, 'x')},
        {" #010,.3f", true, spec('0', '=', ' ', true, 10, true, 3, 'f')},
        {"<05", true, spec('0', '=', '-', false, 5, false, -1, ' ')},   // '0' overrides align
        {"ab<3", true, spec('b', '<', '-', false, 3, false, -1, ' ')},  // text before fill skipped
        {"03_{filenum", false, spec('0', '=', '-', false, 3, false, -1, '_')},
        {"3xy", false, spec(' ', ' ', '-', false, 3, false, -1, 'x')},
        {"99999999999", false, TemplateFieldSpec{}},  // beyond 32 bits: width stays unset
        {"2147483647", true, spec(' ', ' ', '-', false, 2147483647, false, -1, ' ')},
        {".99999999999", false, TemplateFieldSpec{}},
    };
    for (const Case& c : cases) {
        TemplateFieldSpec s;
        EXPECT_EQ(parseTemplateFieldSpec(s, c.text), c.complete) << "'" << c.text << "'";
        const TemplateFieldSpec& e = c.expected;
        EXPECT_EQ(s.fill, e.fill) << c.text;
        EXPECT_EQ(s.align, e.align) << c.text;
        EXPECT_EQ(s.sign, e.sign) << c.text;
        EXPECT_EQ(s.alternate, e.alternate) << c.text;
        EXPECT_EQ(s.width, e.width) << c.text;
        EXPECT_EQ(s.thousands, e.thousands) << c.text;
        EXPECT_EQ(s.precision, e.precision) << c.text;
        EXPECT_EQ(s.type, e.type) << c.text;
    }
}

TEST(FileTemplate, FormatsNumbersAndTextUnderTheSpec) {
    struct Case {
        std::string templ;
        std::string expected;
    };
    const Case cases[] = {
        {"{frame}", "3"},
        {"{frame:03}", "003"},
        {"{frame:>4}", "   3"},
        {"{frame:<4}|", "3   |"},
        {"{frame:*^4}", "***3"},
        {"{frame:=4}", "   3"},
        {"{filenum:x}", "ff"},
        {"{filenum:X}", "ff"},
        {"{filenum:o}", "377"},
        {"{filenum:+d}", "255"},
        {"{filenum:#x}", "ff"},
        {"{filenum:,}", "255"},
        {"{filenum:06x}", "0000ff"},
        {"{filenum:1}", "255"},  // never cut
        {"{camera:_>8}", "___IMG_1"},
        {"{camera:.2}", "IMG_1"},
        {"{camera:<7}.", "IMG_1  ."},
        {"{camera:07}", "00IMG_1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expandTemplate(c.templ, cameraFields("IMG_1")), c.expected) << c.templ;
    }
}

// A width up to the 255 bytes of a file name pads; one byte more, or a width past 32 bits, is
// refused naming the field, before any padding is made (a width of millions overflowed the stack
// that the stream pads on, one of a billion took a gigabyte). Unknown fields stay as written.
TEST(FileTemplate, AFieldWiderThanAFileNameIsRefusedNamingTheField) {
    struct Case {
        std::string templ;
        std::size_t length;  // of the expansion; 0: refused
    };
    const Case cases[] = {
        {"{filenum:255}", 255},       {"{filenum:>255}.obj", 259},   {"{camera:_<255}", 255},
        {"{chunklabel:255}", 255},    {"{filenum:256}", 0},          {"{camera:_<256}", 0},
        {"{filenum:>10000000}", 0},   {"{chunklabel:999999999}", 0}, {"{filenum:2147483647}", 0},
        {"{filenum:99999999999}", 0}, {"{unknown:>10000000}", 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        if (c.length != 0) {
            EXPECT_EQ(expandTemplate(c.templ, cameraFields("IMG_1")).size(), c.length);
            continue;
        }
        const std::string field = c.templ.substr(0, c.templ.find('}') + 1);
        try {
            (void)expandTemplate("out/" + c.templ + ".obj", cameraFields("IMG_1"));
            ADD_FAILURE() << "expanded";
        } catch (const template_field_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "the field \"" + field + "\" is wider than a file name can be (255 bytes)");
        }
        std::string text = c.templ;
        EXPECT_THROW(replaceTemplateField(text, field.substr(1, field.find(':') - 1), 7UL),
                     template_field_error);
    }
    TemplateFieldSpec spec;
    spec.width = kMaxFileNameBytes;
    EXPECT_EQ(formatTemplateValue(spec, 7UL).size(), 255U);
    spec.width = kMaxFileNameBytes + 1;
    EXPECT_THROW((void)formatTemplateValue(spec, std::string("a")), template_field_error);
}

// A name of a path holds 255 bytes at most, each name on its own: one of 255 bytes fits, one of
// 256 is refused naming the fields whose values make it up, in a folder's name as in the file's,
// whatever the widths of those fields (two fields of 200 each fit a width, not a name); a name
// without a field is said without one, and fields of other names are not named.
TEST(FileTemplate, ANameLongerThanAFileNameSaysTheFieldsThatMakeIt) {
    const TemplateFields fields = cameraFields("b");
    const auto expandField = [&](const std::string& f) { return expandTemplate(f, fields); };
    const std::string pad253(253, '_');
    struct Case {
        std::string templ;
        std::string fields;  // as the refusal names them; "-": fits, "": no field named
    };
    const Case cases[] = {
        {"out/{camera:_>255}", "-"},
        {"out/{camera:_>255}.ply", "the field \"{camera:_>255}\" makes"},
        {"out/" + std::string(251, 'm') + "{frame}.ply", "the field \"{frame}\" makes"},
        {"out/" + std::string(250, 'm') + "{frame}.ply", "-"},
        {"out/{camera:_>200}{camera:_>200}.obj",
         "the fields \"{camera:_>200}\" and \"{camera:_>200}\" make"},
        {"out/{camera:_>100}{frame:_>100}{filename:_>100}",
         "the fields \"{camera:_>100}\", \"{frame:_>100}\" and \"{filename:_>100}\" make"},
        {"out/{camera:_>255}/m.obj", "-"},
        {"out/{camera:_>255}x/m{frame}.obj", "the field \"{camera:_>255}\" makes"},
        {"{imagefolder}/{chunklabel}/" + std::string(256, 'n'), ""},
        {"out/{unknown:_>253}" + pad253, ""},
        {"out/" + std::string(255, 'n'), "-"},
        {"out/" + std::string(255, 'n') + "/m", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        const std::string path = expandTemplate(c.templ, fields);
        const std::string why = overlongNameRefusal(path, c.templ, expandField);
        if (c.fields == "-") {
            EXPECT_EQ(why, "");
            continue;
        }
        std::string name;
        for (std::size_t begin = 0, end = 0; begin <= path.size(); begin = end + 1) {
            end = std::min(path.find('/', begin), path.size());
            if (end - begin > 255) {
                name = path.substr(begin, end - begin);
                break;
            }
        }
        ASSERT_FALSE(name.empty());
        const std::string bytes =
            std::to_string(name.size()) + " bytes, longer than a file name can be (255 bytes)";
        EXPECT_EQ(why, c.fields.empty()
                           ? "the name \"" + name + "\" is " + bytes
                           : "the name \"" + name + "\" that " + c.fields + " is " + bytes);
    }
    // Names of 256 bytes of any making, 255 of any: the threshold itself.
    EXPECT_EQ(overlongNameRefusal("/a/" + std::string(255, 'x'), "", expandField), "");
    EXPECT_NE(overlongNameRefusal("/a/" + std::string(256, 'x'), "", expandField), "");
    EXPECT_NE(overlongNameRefusal(std::string(256, 'x') + "/a", "", expandField), "");
}

// A file named from the output beside it (a world file, a texture page, a tile, a folder of
// its own) is judged on its own names: one just inside fits, one byte more is refused naming the
// fields that make the output's name in that place, a shared folder's fields for a folder, the
// file name's fields for a name made from the file's.
TEST(FileTemplate, AFileNamedFromTheOutputSaysTheFieldsOfTheOutputsName) {
    const TemplateFields fields = cameraFields("b");
    const auto expandField = [&](const std::string& f) { return expandTemplate(f, fields); };
    struct Case {
        std::string templ;
        std::string derived;  // of the expansion: "<out>" the output's path
        std::string fields;   // as the refusal names them; "-": fits
    };
    const Case cases[] = {
        {"out/{camera:_>243}.tif", "<out>.aux.xml", "-"},
        {"out/{camera:_>244}.tif", "<out>.aux.xml", "the field \"{camera:_>244}\" makes"},
        {"out/{camera:_>245}x{frame}.jpg", "out/" + std::string(244, '_') + "bx3-1-0.jpg", "-"},
        {"out/{camera:_>245}x{frame}.jpg", "out/" + std::string(244, '_') + "bx3-10-0.jpg",
         "the fields \"{camera:_>245}\" and \"{frame}\" make"},
        {"out/{camera:_>255}/m.obj", "out/" + std::string(254, '_') + "b/m.mtl", "-"},
        {"out/{frame:_>200}{camera:_>56}/m.obj",
         "out/" + std::string(199, '_') + "3" + std::string(55, '_') + "b/m.mtl",
         "the fields \"{frame:_>200}\" and \"{camera:_>56}\" make"},
        {"out/{camera:_>250}.osgb", "out/" + std::string(249, '_') + "b_data/0.osgb", "-"},
        {"out/{camera:_>251}.osgb", "out/" + std::string(250, '_') + "b_data/0.osgb",
         "the field \"{camera:_>251}\" makes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ + " " + c.derived);
        const std::string out = expandTemplate(c.templ, fields);
        std::string derived = c.derived;
        if (derived.rfind("<out>", 0) == 0) {
            derived = out + derived.substr(5);
        }
        const std::string why = overlongNameRefusal(derived, c.templ, expandField, out);
        if (c.fields == "-") {
            EXPECT_EQ(why, "");
            continue;
        }
        std::string name;
        for (std::size_t begin = 0, end = 0; begin <= derived.size(); begin = end + 1) {
            end = std::min(derived.find('/', begin), derived.size());
            if (end - begin > 255) {
                name = derived.substr(begin, end - begin);
                break;
            }
        }
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(why, "the name \"" + name + "\" that " + c.fields + " is " +
                           std::to_string(name.size()) +
                           " bytes, longer than a file name can be (255 bytes)");
    }
}

TEST(FileTemplate, ExpandsKnownFieldsAndLeavesTheRestAsWritten) {
    struct Case {
        std::string templ;
        std::string expected;
    };
    const Case cases[] = {
        {"{filename}.{fileext}", "IMG_0001.JPG"},
        {"{imagefolder}/masks/{filename}_mask.png", "/data/set/masks/IMG_0001_mask.png"},
        {"{chunklabel}-{frame}-{camera}.tif", "Chunk 1-3-IMG_1.tif"},
        {"{frame:03", "{frame:03"},
        {"{frame", "{frame"},
        {"{Frame}{date}{}", "{Frame}{date}{}"},
        {"{a{frame}}", "{a3}"},
        {"{{frame}}", "{3}"},
        {"{projectfolder}/{frame}", "{projectfolder}/3"},  // not supplied: stays
        {"no fields at all", "no fields at all"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expandTemplate(c.templ, cameraFields("IMG_1")), c.expected) << c.templ;
    }

    // A spec runs to the first '}' after the colon, wherever that is: the first frame with
    // '03_{filenum' applied as far as it parses (zero fill, width 3).
    TemplateFields firstFrame = cameraFields("IMG_1");
    firstFrame.setNumber("frame", 1);
    EXPECT_EQ(expandTemplate("{frame:03_{filenum}", firstFrame), "001");
}

TEST(FileTemplate, EmptyTextValuesAndLaterSettingsReplaceEarlierOnes) {
    TemplateFields f;
    f.setText("fileext", "");
    f.setText("projectname", "first");
    f.setText("projectname", "second");
    f.setPath("projectfolder", "");
    EXPECT_EQ(expandTemplate("README.{fileext}|{projectname}|{projectfolder}", f),
              "README.|second|");
    EXPECT_TRUE(f.contains("fileext"));
    EXPECT_FALSE(f.contains("filename"));
}

TEST(FileTemplate, InsertedTextIsNeverExpandedAgain) {
    TemplateFields f = cameraFields("{filenum}{frame:03}");
    EXPECT_EQ(expandTemplate("{camera}_{filenum}", f), "{filenum}{frame:03}_255");
    // Also within one field: a label carrying its own field with a spec.
    std::string text = "{camera}|{camera:>3}";
    replaceTemplateField(text, "camera", "{camera:>9}");
    EXPECT_EQ(text, "{camera:>9}|{camera:>9}");
    std::string numbered = "{filenum}-{filenum:02}";
    replaceTemplateField(numbered, "filenum", 7ul);
    EXPECT_EQ(numbered, "7-07");
}

TEST(FileTemplate, TextValuesCannotAddFoldersOrClimb) {
    struct Case {
        std::string label;
        std::string expected;
    };
    const Case cases[] = {
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "__"},
        {".", "_"},
        {"...", "___"},
        {"a\\b", "a_b"},
        {"/abs", "_abs"},
        {std::string("nul\0cut", 7), "nul_cut"},
        {"IMG..1", "IMG..1"},  // dots inside a name are harmless and kept
        {".hidden", ".hidden"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(templateSafeName(c.label), c.expected);
        EXPECT_EQ(expandTemplate("out/{camera}", cameraFields(c.label)), "out/" + c.expected);
        std::string replaced = "out/{camera}";
        replaceTemplateField(replaced, "camera", c.label);
        EXPECT_EQ(replaced, "out/" + c.expected);
    }
    // Folder values that the system derives from its own paths keep their separators.
    TemplateFields f;
    f.setPath("imagefolder", "/data/../set");
    EXPECT_EQ(expandTemplate("{imagefolder}/x", f), "/data/../set/x");
}

TEST(FileTemplate, RandomLabelsNeverChangeTheFolderStructure) {
    // Labels drawn from the characters that matter for paths and for the template syntax; the
    // expanded name must keep exactly the separators of the template and gain no ".." component.
    const std::string alphabet = "./\\{}:a0";
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(0, 6);
    const std::string templ = "out/{camera}{chunklabel}/{filename}.{fileext}";
    for (int i = 0; i < 2000; ++i) {
        std::string labels[4];
        for (auto& l : labels) {
            const size_t n = length(rng);
            for (size_t k = 0; k < n; ++k) {
                l += alphabet[pick(rng)];
            }
        }
        TemplateFields f;
        f.setText("camera", labels[0]);
        f.setText("chunklabel", labels[1]);
        f.setText("filename", labels[2]);
        f.setText("fileext", labels[3]);
        const std::string out = expandTemplate(templ, f);
        EXPECT_EQ(std::count(out.begin(), out.end(), '/'), 2) << out;
        EXPECT_EQ(out.find('\\'), std::string::npos) << out;
        const auto parts = utf8::splitPath(out);
        for (const auto& p : parts) {
            EXPECT_NE(p, "..") << out;
        }
    }
}

}  // namespace file_template_test

}  // namespace orb
