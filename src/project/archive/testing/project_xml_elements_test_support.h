#pragma once
// Test support for the project XML element readers and writers: the text round trip
// (XMLDocument::toString, then a fresh parse) and the xmllint check of written text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"

namespace orb::testing {

// The document written as text and parsed back into a new tree, as a project file would be.
inline XMLDocument reparse(const XMLDocument& document) {
    XMLDocument parsed("unset");
    EXPECT_TRUE(parsed.fromString(document.toString()));
    return parsed;
}

// Parses a hand-written fixture; fails the test when it does not parse.
inline XMLDocument parseFixture(const std::string& text) {
    XMLDocument parsed("unset");
    EXPECT_TRUE(parsed.fromString(text)) << text;
    return parsed;
}

inline bool haveXmllint() {
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

// Runs `xmllint --noout` on the text saved to a scratch file; returns its exit status and puts
// what it printed into `output`.
inline int runXmllint(const std::string& text, std::string& output) {
    ScratchDirectory scratch;
    const std::string path = scratch.write("doc.xml", text);
    const std::string command = "xmllint --noout '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    return pclose(pipe);
}

}  // namespace orb::testing
