#pragma once

// QtUtf8Codec: the program's text codec for the narrow UTF-8 strings of the processing code
// (foundation/utf8.h), on Qt's Unicode strings and path classes: Unicode case mapping, the file
// system's name encoding and cleaned absolute and relative paths. main installs one with
// utf8::setCodec before anything else reads a path and keeps it installed to the end.
//
// Conventions: every text is UTF-8; baseIsDirectory 1 takes `base` as a folder, anything else as
// a file whose folder is the base. Paths are cleaned as QDir::cleanPath does ("//" and "." gone,
// ".." folded).
//
// Threads: stateless; any thread. Fails: never.

#include <string>

#include "foundation/utf8.h"

namespace orb {

class QtUtf8Codec : public utf8::Utf8Codec {
  public:
    std::string toLower(const std::string& text) const override;
    std::string toUpper(const std::string& text) const override;
    std::string encodeName(const std::string& name) const override;
    std::string decodeName(const std::string& name) const override;
    std::string absolutePath(const std::string& path, const std::string& base,
                             int baseIsDirectory) const override;
    std::string relativePath(const std::string& path, const std::string& base,
                             int baseIsDirectory) const override;
};

}  // namespace orb
