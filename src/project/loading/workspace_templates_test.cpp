/*
 * Tests template expansion against a workspace that has a path, one whose path is empty, and none
 * at all. The path is only set as text, so no project file is needed.
 */
#include "project/loading/workspace_templates.h"

#include <gtest/gtest.h>

#include <string>

#include "project/loading/workspace.h"

namespace orb {
namespace workspace_templates_test {

TEST(ExpandProjectTemplate, FillsTheProjectFieldsAndTheNumber) {
    auto w = std::make_shared<Workspace>();
    w->setPath("/data/site A.orx");
    struct Case {
        std::string text;
        unsigned long filenum;
        std::string expected;
    };
    // The name "site A" has six characters, so a width of 8 puts two underscores before it. The
    // last two rows show what stays as written: names that are unknown or differ in case, and a
    // brace that is not closed.
    const Case kCases[] = {
        {"{projectfolder}/{projectname}_report.pdf", 0, "/data/site A_report.pdf"},
        {"{projectfolder}/run_{filenum:03}.py", 7, "/data/run_007.py"},
        {"{projectname:_>8}", 0, "__site A"},
        {"{filenum:x}", 255, "ff"},
        {"{chunklabel}-{frame}-{Projectname}", 0, "{chunklabel}-{frame}-{Projectname}"},
        {"{projectname", 0, "{projectname"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(expandProjectTemplate(c.text, w, c.filenum), c.expected) << c.text;
    }
}

TEST(ExpandProjectTemplate, EmptyPathGivesEmptyFieldsAndNoDocumentLeavesThem) {
    auto w = std::make_shared<Workspace>();
    EXPECT_EQ(expandProjectTemplate("[{projectfolder}][{projectname}]{filenum}", w, 3), "[][]3");
    // Without a workspace the number is still filled in.
    EXPECT_EQ(expandProjectTemplate("{projectfolder}/{projectname}_{filenum}", nullptr, 1),
              "{projectfolder}/{projectname}_1");
}

TEST(ExpandProjectTemplate, ANameFromThePathCannotAddFoldersOrBeExpandedAgain) {
    auto w = std::make_shared<Workspace>();
    w->setPath("/data/{filenum}.orx");
    EXPECT_EQ(expandProjectTemplate("{projectname}", w, 5), "{filenum}");
    w->setPath("/data/...orx");  // base name ".." would climb out
    // Both dots of the name become underscores, while the separators written in the template stay.
    EXPECT_EQ(expandProjectTemplate("out/{projectname}/x", w, 0), "out/__/x");
}

}  // namespace workspace_templates_test

}  // namespace orb
