#pragma once

// An in-memory set of files: file names mapped to their bytes. Writers that can produce several
// files (a mesh and its textures) fill one instead of a folder when the caller wants the bytes.
//
// Threads: one thread at a time.

#include <map>
#include <string>

namespace orb {

class FileMap {
  public:
    // Stores the bytes under the name. Fails: false, the stored bytes unchanged, when the name
    // is already present.
    [[nodiscard]] bool insert(const std::string& name, const std::string& bytes) {
        return files_.emplace(name, bytes).second;
    }
    bool contains(const std::string& name) const { return files_.count(name) != 0; }
    // The bytes of the name; empty when absent.
    const std::string& bytes(const std::string& name) const {
        static const std::string kNone;
        const auto it = files_.find(name);
        return it == files_.end() ? kNone : it->second;
    }
    const std::map<std::string, std::string>& files() const { return files_; }
    std::size_t size() const { return files_.size(); }

  private:
    std::map<std::string, std::string> files_;
};

}  // namespace orb
