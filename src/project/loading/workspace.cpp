#include "project/loading/workspace.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

#include "document/model/chunk.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "project/archive/save_journal.h"
#include "project/loading/internal/data_folder_lock.h"
#include "project/loading/internal/no_progress.h"
#include "project/loading/internal/output_places.h"

namespace orb {

sigslot::signal2<Workspace*, int> workspaceModified;

namespace {

// The callback through which the accessors load chunks: it reports nowhere.

// The number that follows "Chunk " at the start of a label: optional white space, an optional
// sign, decimal digits up to the first other character; no digits count as 0. False when the
// label does not begin with exactly "Chunk ".
bool chunkLabelNumber(const std::string& label, long long& number) {
    static const std::string kPrefix = "Chunk ";
    if (label.compare(0, kPrefix.size(), kPrefix) != 0) {
        return false;
    }
    std::size_t i = kPrefix.size();
    while (i < label.size() && std::isspace(static_cast<unsigned char>(label[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < label.size() && (label[i] == '+' || label[i] == '-')) {
        negative = label[i] == '-';
        ++i;
    }
    // Saturate rather than overflow on absurdly long digit runs.
    constexpr long long kLimit = std::numeric_limits<std::int32_t>::max();
    long long value = 0;
    for (; i < label.size() && label[i] >= '0' && label[i] <= '9'; ++i) {
        value = std::min(kLimit, value * 10 + (label[i] - '0'));
    }
    number = negative ? -value : value;
    return true;
}

}  // namespace

Workspace::Workspace()
    : meta_(std::make_shared<MetaData>()),
      outputGuard_(std::make_unique<internal::DocumentOutputGuard>(*this)) {
    internal::guardHeldDataFolders();
}

Workspace::~Workspace() {
    outputGuard_.reset();  // before anything it reads goes
    // Chunks held elsewhere (a script's objects) outlive the document: they know it closed.
    for (const auto& chunk : chunkList_) {
        chunk->detach(ChunkDeparture::closed);
    }
    for (const std::string& folder : foldersRemovedOnDestroy_) {
        (void)removeDirectoryTree(folder);  // best effort: nothing to report to at destruction
    }
}

Mutex& Workspace::documentMutex() {
    // Never destroyed: documents held by other static objects may still lock it at exit.
    static Mutex* mutex = new Mutex();
    return *mutex;
}

std::shared_ptr<Workspace> Workspace::self() {
    return shared_from_this();  // throws std::bad_weak_ptr when not owned by a shared pointer
}

// --- Lifecycle ---

void Workspace::clear() {
    std::vector<std::shared_ptr<Chunk>> released;
    {
        MutexLocker lock(documentMutex());
        path_.clear();
        released.swap(chunkList_);
        chunkMap_.clear();
        meta_->clear();
        loaded_ = true;
        modified_ = false;
    }
    for (const auto& chunk : released) {
        chunk->detach(ChunkDeparture::cleared);
    }
    released.clear();  // chunk destructors (which may delete folders) run outside the lock
    abandonProjectSaves(weak_from_this());  // what a failed save staged belonged to the chunks
    notifyModified(kWorkspaceChunks);
}

bool Workspace::unload() {
    if (modified_) {
        logOut() << "warning: unloading modified document" << std::endl;
    }
    std::vector<std::shared_ptr<Chunk>> released;
    {
        MutexLocker lock(documentMutex());
        released.swap(chunkList_);
        chunkMap_.clear();
        meta_->clear();
    }
    for (const auto& chunk : released) {
        chunk->detach(ChunkDeparture::closed);  // the next load makes chunks of its own
    }
    released.clear();
    abandonProjectSaves(weak_from_this());  // the next load reads what is on disk
    loaded_ = false;
    modified_ = false;
    return true;
}

// --- Paths and metadata ---

std::string Workspace::path() const {
    MutexLocker lock(documentMutex());
    return path_;
}

void Workspace::setPath(const std::string& path) {
    std::string absolute = utf8::resolvedPath(path);  // reads the disk: outside the lock
    MutexLocker lock(documentMutex());
    path_ = std::move(absolute);
}

std::string Workspace::dataPath() const {
    MutexLocker lock(documentMutex());
    return dataPath_;
}

void Workspace::setDataPath(const std::string& path) {
    // Chunk archives are placed and named against it: a relative form would change meaning with
    // the current folder.
    std::string absolute = utf8::resolvedPath(path);  // reads the disk: outside the lock
    MutexLocker lock(documentMutex());
    dataPath_ = std::move(absolute);
}

std::string Workspace::dataFolder() const {
    const std::string data = dataPath();
    return data.empty() ? std::string() : directoryName(data);
}

std::shared_ptr<MetaData> Workspace::meta() const {
    MutexLocker lock(documentMutex());
    return meta_;
}

void Workspace::setMeta(std::shared_ptr<MetaData> meta) {
    if (!meta) {
        meta = std::make_shared<MetaData>();  // the document always has a map to fill
    }
    MutexLocker lock(documentMutex());
    meta_ = std::move(meta);
}

// --- Chunk queries ---

std::size_t Workspace::chunkCount() const {
    MutexLocker lock(documentMutex());
    return chunkList_.size();
}

std::shared_ptr<Chunk> Workspace::chunkAt(std::size_t index) const {
    MutexLocker lock(documentMutex());
    return index < chunkList_.size() ? chunkList_[index] : nullptr;
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunkHandles() const {
    MutexLocker lock(documentMutex());
    return chunkList_;
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunks() const {
    auto list = chunkHandles();
    for (const auto& chunk : list) {
        chunk->load(internal::kNoProgress);
    }
    return list;
}

std::vector<std::int32_t> Workspace::chunkKeys() const {
    MutexLocker lock(documentMutex());
    std::vector<std::int32_t> keys;
    keys.reserve(chunkList_.size());
    for (const auto& chunk : chunkList_) {
        keys.push_back(chunk->key());
    }
    return keys;
}

ChunkKeySet Workspace::chunkKeySet() const {
    MutexLocker lock(documentMutex());
    ChunkKeySet keys;
    for (const auto& chunk : chunkList_) {
        keys.insert(chunk->key());
    }
    return keys;
}

std::size_t Workspace::chunkIndex(std::int32_t key) const {
    MutexLocker lock(documentMutex());
    for (std::size_t i = 0; i < chunkList_.size(); ++i) {
        if (chunkList_[i]->key() == key) {
            return i;
        }
    }
    return chunkList_.size();
}

std::shared_ptr<Chunk> Workspace::chunkByKey(std::int32_t key) const {
    std::shared_ptr<Chunk> chunk;
    {
        MutexLocker lock(documentMutex());
        const auto it = chunkMap_.find(key);
        if (it != chunkMap_.end()) {
            chunk = it->second;
        }
    }
    if (chunk) {
        chunk->load(internal::kNoProgress);
    }
    return chunk;
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunksByKeysNoLoad(const ChunkKeySet& keys) const {
    MutexLocker lock(documentMutex());
    std::vector<std::shared_ptr<Chunk>> list;
    for (std::int32_t key : keys) {  // ascending: the set is ordered
        const auto it = chunkMap_.find(key);
        if (it != chunkMap_.end()) {
            list.push_back(it->second);
        }
    }
    return list;
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunksByKeys(const ChunkKeySet& keys) const {
    auto list = chunksByKeysNoLoad(keys);
    for (const auto& chunk : list) {
        chunk->load(internal::kNoProgress);
    }
    return list;
}

std::shared_ptr<Chunk> Workspace::activeChunkNoLoad() const {
    MutexLocker lock(documentMutex());
    const auto it = chunkMap_.find(activeChunkKey_);
    if (it != chunkMap_.end()) {
        return it->second;
    }
    return chunkList_.empty() ? nullptr : chunkList_.front();
}

std::shared_ptr<Chunk> Workspace::activeChunk() const {
    auto chunk = activeChunkNoLoad();
    if (chunk && !chunk->isLoaded()) {
        chunk->load(internal::kNoProgress);
    }
    return chunk;
}

ChunkKeySet Workspace::selectedChunkKeys() const {
    MutexLocker lock(documentMutex());
    ChunkKeySet keys;
    for (const auto& chunk : chunkList_) {
        if (chunk->selected()) {
            keys.insert(chunk->key());
        }
    }
    return keys;
}

ChunkKeySet Workspace::enabledChunkKeys() const {
    MutexLocker lock(documentMutex());
    ChunkKeySet keys;
    for (const auto& chunk : chunkList_) {
        if (chunk->enabled()) {
            keys.insert(chunk->key());
        }
    }
    return keys;
}

ChunkKeySet Workspace::transformedChunkKeys() const {
    const auto list = chunkHandles();  // the transforms are read outside the document lock
    ChunkKeySet keys;
    for (const auto& chunk : list) {
        if (hasCompleteTransform(chunk.get())) {
            keys.insert(chunk->key());
        }
    }
    return keys;
}

// --- Active chunk and notifications ---

void Workspace::setActiveChunk(const std::shared_ptr<Chunk>& chunk) {
    const std::int32_t key = chunk ? chunk->key() : -1;
    if (activeChunkKey_.exchange(key) != key) {
        notifyModified(kWorkspaceActiveChunk);
    }
}

void Workspace::notifyModified(int code) {
    if (blocked_) {
        return;
    }
    workspaceModified.emit(this, code);
}

// --- Putting chunks into the document ---

void Workspace::appendLocked(const std::shared_ptr<Chunk>& chunk, std::int32_t key) {
    chunkList_.push_back(chunk);
    chunkMap_[key] = chunk;
}

void Workspace::raiseNextKey(std::int32_t key) {
    const std::int32_t next =
        key == std::numeric_limits<std::int32_t>::max() ? key : static_cast<std::int32_t>(key + 1);
    std::int32_t current = nextChunkKey_.load();
    while (current < next && !nextChunkKey_.compare_exchange_weak(current, next)) {
    }
}

std::shared_ptr<Chunk> Workspace::addChunk() {
    std::shared_ptr<Chunk> chunk;
    {
        MutexLocker lock(documentMutex());
        const std::int32_t key = nextChunkKey_;
        if (key != std::numeric_limits<std::int32_t>::max()) {
            nextChunkKey_ = key + 1;
        }
        chunk = Chunk::createInDocument(std::weak_ptr<ChunkOwner>(self()), key);
        appendLocked(chunk, key);
    }
    modified_ = true;
    notifyModified(kWorkspaceChunks);
    if (chunk->frameCount() == 0) {
        (void)chunk->addFrame();  // a new chunk has no frame, so the key cannot be taken
    }
    long long largest = 0;
    for (const auto& other : chunks()) {
        long long number = 0;
        if (chunkLabelNumber(other->label(), number)) {
            largest = std::max(largest, number);
        }
    }
    chunk->setLabel("Chunk " + std::to_string(largest + 1));
    return chunk;
}

std::shared_ptr<Chunk> Workspace::addChunkWithKey(std::int32_t key) {
    std::shared_ptr<Chunk> chunk;
    {
        MutexLocker lock(documentMutex());
        chunk = Chunk::createInDocument(std::weak_ptr<ChunkOwner>(self()), key);
        appendLocked(chunk, key);
    }
    raiseNextKey(key);
    modified_ = true;
    notifyModified(kWorkspaceChunks);
    return chunk;
}

bool Workspace::insertAt(std::optional<std::int32_t> given, const std::shared_ptr<Chunk>& chunk) {
    // A chunk of a living document is refused, also one read without a key (-1) from a file.
    if (!chunk || chunk->key() != -1 || chunk->inDocument()) {
        return false;
    }
    std::int32_t key = 0;
    {
        MutexLocker lock(documentMutex());
        if (given) {
            key = *given;
        } else {
            key = nextChunkKey_;
            if (key != std::numeric_limits<std::int32_t>::max()) {
                nextChunkKey_ = key + 1;
            }
        }
        chunk->attach(std::weak_ptr<ChunkOwner>(self()), key);
        appendLocked(chunk, key);
    }
    raiseNextKey(key);
    modified_ = true;
    notifyModified(kWorkspaceChunks);
    (void)activeChunk();  // loads the chunk shown as active
    return true;
}

bool Workspace::insertChunk(const std::shared_ptr<Chunk>& chunk) {
    return insertAt(std::nullopt, chunk);
}

bool Workspace::insertChunkWithKey(std::int32_t key, const std::shared_ptr<Chunk>& chunk) {
    return insertAt(key, chunk);
}

void Workspace::settleActiveChunk() {
    if (!activeChunk()) {
        setActiveChunk(nullptr);
    }
}

// --- Folders deleted later ---

std::vector<std::string> Workspace::foldersRemovedOnSave() const {
    MutexLocker lock(documentMutex());
    return foldersRemovedOnSave_;
}

std::vector<std::string> Workspace::foldersRemovedOnDestroy() const {
    MutexLocker lock(documentMutex());
    return foldersRemovedOnDestroy_;
}

void Workspace::addFolderRemovedOnDestroy(const std::string& folder) {
    MutexLocker lock(documentMutex());
    foldersRemovedOnDestroy_.push_back(folder);
}

}  // namespace orb
