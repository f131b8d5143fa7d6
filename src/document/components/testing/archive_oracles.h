#pragma once

// Test support: a component archive checked by independent tools. Info-ZIP's unzip tests every
// entry's CRC, zipinfo lists names and methods in archive order, and xmllint parses "doc.xml".

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/zip/testing/zip_test_support.h"

namespace orb::testing {

// True when unzip, zipinfo and xmllint are all installed.
inline bool haveArchiveOracles() {
    return zip_test::haveTool("unzip") && zip_test::haveTool("zipinfo") &&
           zip_test::haveTool("xmllint");
}
inline const char* archiveOraclesMissing() {
    return "unzip, zipinfo or xmllint is not installed (scripts/setup --tests installs unzip and "
           "libxml2-utils)";
}

// (name, method) of every entry in archive order, as zipinfo reports them ("stor", "defN", ...).
// Also asserts that `unzip -t` finds no error and that xmllint accepts the extracted "doc.xml".
inline std::vector<std::pair<std::string, std::string>> checkedEntries(const std::string& path) {
    int status = 0;
    const std::string test = zip_test::run("unzip -t " + zip_test::shellQuote(path), status);
    EXPECT_EQ(status, 0) << test;
    EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
    const std::string xml = zip_test::run(
        "unzip -p " + zip_test::shellQuote(path) + " doc.xml | xmllint --noout -", status);
    EXPECT_EQ(status, 0) << xml;
    const std::string listing = zip_test::run("zipinfo " + zip_test::shellQuote(path), status);
    EXPECT_EQ(status, 0) << listing;
    std::vector<std::pair<std::string, std::string>> entries;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) {
            f.push_back(w);
        }
        // Entry lines: permissions, version, system, size, flags, method, date, time, name.
        if (f.size() == 9 && (f[0][0] == '-' || f[0][0] == 'd')) {
            entries.emplace_back(f[8], f[5]);
        }
    }
    return entries;
}

// The "doc.xml" text as unzip extracts it.
inline std::string extractedDocument(const std::string& path) {
    int status = 0;
    return zip_test::run("unzip -p " + zip_test::shellQuote(path) + " doc.xml", status);
}

}  // namespace orb::testing
