#pragma once

// What masks and thumbnails share: a table from (camera key, plane) to an encoded image item, one
// process-wide mutex per class over the tables, the lazy load of "doc.xml" and the conditional
// write of one stored image entry per item. The classes add their item getter (which decides
// where read data goes and what an unreadable item means) and their own copy.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/components/component_archive.h"
#include "document/model/entity_table.h"
#include "document/model/frame_component.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_staging.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/xml_document.h"

namespace orb::internal {

using ImageItemKey = std::pair<EntityKey, int>;  // camera key, plane

// The entry name of an item: "c<camera>[-<plane>]<extension of the bytes' format>".
std::string imageItemEntryName(const ImageItemKey& key, bool withPlanes, const std::string& data);

// Reads one child element's key; false for an element to skip (no usable camera key).
bool readImageItemKey(const XMLDocument::Node& element, ImageItemKey& key);

// `Traits` gives: using Item; static const char* rootName; static const char* elementName.
template <class Derived, class Slot, class Traits>
class ImageItemComponent : public Slot, public std::enable_shared_from_this<Derived> {
  public:
    using Item = typename Traits::Item;
    using Table = std::map<ImageItemKey, std::shared_ptr<Item>>;

    ImageItemComponent() : meta_(std::make_shared<MetaData>()) {}
    explicit ImageItemComponent(const std::string& path)
        : meta_(std::make_shared<MetaData>()), path_(path), loaded_(false), modified_(false) {}

    std::string archivePath() const override {
        std::lock_guard<std::mutex> lock(classMutex());
        return path_;
    }
    bool isLoaded() const override { return loaded_.load(); }
    bool isModified() const { return modified_.load(); }
    std::shared_ptr<MetaData> meta() const { return meta_; }

    [[nodiscard]] bool load(const ProgressCallback& /*progress*/) override {
        return lockedLoad(loaded_, this, [this] { return readArchive(); });
    }

    // The camera keys that have an item, and every (camera, plane) key.
    KeySet keys() const {
        std::lock_guard<std::mutex> lock(classMutex());
        KeySet result;
        for (const auto& entry : items_) {
            result.insert(entry.first.first);
        }
        return result;
    }
    std::set<ImageItemKey> keyPairs() const {
        std::lock_guard<std::mutex> lock(classMutex());
        std::set<ImageItemKey> result;
        for (const auto& entry : items_) {
            result.insert(entry.first);
        }
        return result;
    }

    // Drops the item of the key if there is one; marks the component modified either way.
    void remove(EntityKey camera, int plane) {
        loadForEdit();
        std::lock_guard<std::mutex> lock(classMutex());
        items_.erase({camera, plane});
        modified_ = true;
    }
    // Drops every plane of the cameras; marks the component modified.
    void removeKeys(const KeySet& cameras) override {
        loadForEdit();
        std::lock_guard<std::mutex> lock(classMutex());
        for (auto it = items_.begin(); it != items_.end();) {
            it = cameras.count(it->first.first) != 0 ? items_.erase(it) : std::next(it);
        }
        modified_ = true;
    }
    // The same under the name the frame's camera removal uses.
    void removeCameras(const KeySet& cameras) { removeKeys(cameras); }

    std::uint64_t dataSize() const override {
        std::lock_guard<std::mutex> lock(classMutex());
        std::uint64_t sum = 0;
        for (const auto& entry : items_) {
            const Item& item = *entry.second;
            sum += item.loaded.load() && !item.data.empty() ? item.data.size() : item.entrySize;
        }
        return sum;
    }
    std::uint64_t modifiedDataSize() const override { return modified_ ? dataSize() : 0; }

    std::shared_ptr<FrameComponent> copy(const ProgressCallback& progress) const override {
        return copyComponent(progress);
    }
    std::shared_ptr<FrameComponent> save(const std::string& target,
                                         const ProgressCallback& progress) const override {
        // Saving a component whose archive cannot be read would store it empty.
        if (!const_cast<ImageItemComponent*>(this)->load(ProgressCallback())) {
            return nullptr;
        }
        std::shared_ptr<Derived> result = copyComponent(progress);
        if (!result->writeArchive(target, progress)) {
            return nullptr;
        }
        return result;
    }

  protected:
    // Stores the item under the key (an empty pointer stores nothing but still counts as a
    // change); marks the component modified.
    void storeItem(const ImageItemKey& key, const std::shared_ptr<Item>& item) {
        loadForEdit();
        std::lock_guard<std::mutex> lock(classMutex());
        if (item) {
            items_[key] = item;
        }
        modified_ = true;
    }
    std::shared_ptr<Item> findItem(const ImageItemKey& key) const {
        std::lock_guard<std::mutex> lock(classMutex());
        auto it = items_.find(key);
        return it == items_.end() ? nullptr : it->second;
    }
    // The same, with the item's entry as it is now (a write re-points entries under the mutex).
    std::shared_ptr<Item> findItem(const ImageItemKey& key, ArchiveEntryRef& entry) const {
        std::lock_guard<std::mutex> lock(classMutex());
        auto it = items_.find(key);
        if (it == items_.end()) {
            return nullptr;
        }
        entry = ArchiveEntryRef::inArchive(it->second->entrySize, it->second->entryOffset);
        return it->second;
    }

    // A deep copy through the class's getter (Derived::fetch), which reads unloaded items. A
    // component never loaded is loaded first: its items are in its archive, not in memory.
    // Fails: disk_io_error "Can't read project: <path>" when that load fails; what fetch throws.
    std::shared_ptr<Derived> copyComponent(const ProgressCallback& progress) const {
        auto* self = const_cast<ImageItemComponent*>(this);  // the lazy load is a cache fill
        if (!self->load(ProgressCallback())) {
            throw disk_io_error("Can't read project: " + archivePath());
        }
        auto result = std::make_shared<Derived>();
        const std::set<ImageItemKey> keys = keyPairs();
        std::size_t i = 0;
        for (const ImageItemKey& key : keys) {
            if (std::shared_ptr<Item> item = derived().fetch(key)) {
                result->items_[key] = item->copy();
            }
            reportItemProgress(progress, i++, keys.size());
        }
        *result->meta_ = *meta_;
        return result;
    }

    // The conditional write shared by both classes. `afterRename` runs under the class mutex
    // once the archive is in place, with each written key's new entry.
    [[nodiscard]] bool writeItems(const std::string& target, const ProgressCallback& progress) {
        if (target.empty()) {
            return false;
        }
        if (!writeNeeded(target)) {
            return true;
        }
        // A component that was never loaded holds none of its items: writing it now would replace
        // its archive by an empty one. It is read first, and a failed read writes nothing.
        if (!load(ProgressCallback())) {
            return false;
        }
        const std::set<ImageItemKey> keys = keyPairs();
        bool withPlanes = false;
        for (const ImageItemKey& key : keys) {
            withPlanes = withPlanes || key.second != 0;
        }
        std::vector<std::pair<ImageItemKey, std::string>> written;
        ZipWriter writer;
        const bool ok = writeComponentArchive(target, kImageItemLevel, writer, [&](ZipWriter& zip) {
            std::size_t i = 0;
            for (const ImageItemKey& key : keys) {
                if (std::shared_ptr<Item> item = derived().fetch(key)) {
                    std::string name = imageItemEntryName(key, withPlanes, item->data);
                    zip.beginEntry(name, false);
                    if (!writeString(zip, item->data)) {
                        return false;
                    }
                    written.emplace_back(key, std::move(name));
                }
                reportItemProgress(progress, i++, keys.size());
            }
            XMLDocument doc = newComponentDocument(Traits::rootName);
            for (const auto& [key, name] : written) {
                auto element = doc.root->addChild(Traits::elementName);
                element->setAttribute("camera_id", std::to_string(key.first));
                if (withPlanes) {
                    element->setAttribute("plane", std::to_string(key.second));
                }
                element->setAttribute("path", name);
            }
            return writeComponentDocument(zip, doc);
        });
        if (!ok) {
            return false;
        }
        std::lock_guard<std::mutex> lock(classMutex());
        recordUndo(target);
        for (const auto& [key, name] : written) {
            auto it = items_.find(key);
            std::uint64_t size = 0;
            std::uint64_t offset = 0;
            if (it == items_.end() || !writer.locateEntry(name, size, offset)) {
                continue;
            }
            // Items point at their entries in the new archive, so that one still unread (or one
            // whose read failed and was written empty) reads what is now stored.
            Item& item = *it->second;
            item.entrySize = size;
            item.entryOffset = offset;
            item.modified = false;
        }
        for (auto& entry : items_) {
            if (entry.second->loaded.load()) {
                entry.second->modified = false;
            }
        }
        path_ = target;
        modified_ = false;
        return true;
    }

  private:
    // Image entries are stored; the writer's level deflates "doc.xml" only.
    static constexpr int kImageItemLevel = 6;

    static std::mutex& classMutex() {
        static std::mutex mutex;
        return mutex;
    }
    const Derived& derived() const { return static_cast<const Derived&>(*this); }

    // Records how a save given up puts back what writeItems is about to change (the class mutex
    // held): the path, and each item's entry and flag; the component stays modified.
    void recordUndo(const std::string& target) {
        struct Before {
            std::shared_ptr<Item> item;
            std::uint64_t entrySize, entryOffset;
            bool modified;
        };
        std::vector<Before> items;
        items.reserve(items_.size());
        for (const auto& entry : items_) {
            const Item& item = *entry.second;
            items.push_back({entry.second, item.entrySize, item.entryOffset, item.modified});
        }
        recordSaveUndo(target,
                       [weak = this->weak_from_this(), path = path_, items = std::move(items)] {
                           const std::shared_ptr<Derived> self = weak.lock();
                           if (!self) {
                               return;
                           }
                           std::lock_guard<std::mutex> lock(classMutex());
                           for (const Before& before : items) {
                               before.item->entrySize = before.entrySize;
                               before.item->entryOffset = before.entryOffset;
                               before.item->modified = before.modified;
                           }
                           self->path_ = path;
                           self->modified_ = true;
                       });
    }

    // Edits of a component never loaded would otherwise be wiped by its later load, or write an
    // archive without the items still stored; a failed read leaves the edit on what is in memory.
    void loadForEdit() {
        if (!loaded_.load()) {
            (void)load(ProgressCallback());
        }
    }

    bool writeNeeded(const std::string& target) const {
        std::lock_guard<std::mutex> lock(classMutex());
        if (target != path_ || modified_) {
            return true;
        }
        if (!loaded_.load()) {
            return false;
        }
        for (const auto& entry : items_) {
            if (entry.second->loaded.load() && entry.second->modified) {
                return true;
            }
        }
        return false;
    }

    // Called under the pool mutex of the component by load.
    bool readArchive() {
        const std::string path = archivePath();
        ZipReader zip;
        XMLDocument doc(Traits::rootName);
        if (!readComponentDocument(path, Traits::rootName, zip, doc)) {
            return false;
        }
        Table table;
        // The item each entry (by its local header) holds: one image under many keys would be
        // read, held and written once per key. No archive this program writes has that.
        std::map<std::uint64_t, ImageItemKey> keyOfEntry;
        for (const auto& element : doc.root->children(Traits::elementName)) {
            ImageItemKey key;
            ArchiveEntryRef ref;
            if (!readImageItemKey(*element, key) ||
                !locateItemEntry(zip, element->attribute("path"), ref)) {
                continue;
            }
            const auto named = keyOfEntry.emplace(ref.entryOffset, key);
            if (!named.second && named.first->second != key) {
                logErr() << "Can't read " << Traits::rootName << " " << path << ": the entry \""
                         << element->attribute("path") << "\" is named by more than one "
                         << Traits::elementName << std::endl;
                return false;
            }
            table[key] = std::make_shared<Item>(ref.entrySize, ref.entryOffset);
        }
        std::lock_guard<std::mutex> lock(classMutex());
        items_ = std::move(table);
        modified_ = false;
        return true;
    }

    std::shared_ptr<MetaData> meta_;
    Table items_;  // guarded by classMutex()
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
};

}  // namespace orb::internal
