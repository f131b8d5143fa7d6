/*
 * Carries out one request of a photo matching job: either the whole matching task at once, or one
 * step of a chain in which the steps pass their results on through files in the run's folder. The
 * first step plans groups of images and pairs and reports the following steps. Detection items
 * write keypoints, matching items read them and write matches, and the last step merges the
 * matches into a point cloud and saves the frame. With preliminary matching, a round on smaller
 * keypoint sets and a pair selection come in between. The files name images by their position in a
 * list that the steps rebuild from the frame's enabled cameras, so that list must stay the same
 * during a run. A store shared by the whole process keeps search indexes from one matching item to
 * the next.
 */
#include "network/jobs/job_match_photos.h"

#include "alignment/features/descriptor_index.h"
#include "alignment/features/image_pairs.h"
#include "alignment/features/match_filter.h"
#include "alignment/features/pair_matching.h"
#include "alignment/features/photo_keypoints.h"
#include "alignment/features/reference_preselection.h"
#include "alignment/features/tracks.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/block_pool.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/path_confinement.h"
#include "network/jobs/internal/stage_start.h"
#include "network/jobs/match_files.h"
#include "network/jobs/match_partitions.h"
#include "network/jobs/network_jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace orb {

namespace {

// Matches a preliminary pair needs to be kept.
constexpr std::size_t kSelectionMinMatches = 20;

// One photo to match, a camera and one of its planes. Its position in the vector from imageList is
// the image number used in the group, pair and match files.
struct ImageEntry {
    std::shared_ptr<Camera> camera;
    int plane = 0;
};

std::vector<std::shared_ptr<Camera>> frameCameras(const Frame& frame) {
    return frame.camerasByKeys(frame.enabledCameraKeys());
}

// The job's image list: planes with a photo of the enabled cameras, in key and plane order.
std::vector<ImageEntry> imageList(const std::vector<std::shared_ptr<Camera>>& cameras) {
    // Numbers follow the order of the push: if imagePlanes gives 0 and 1 for the first camera and
    // 0 for the second, the images are 0, 1 and 2. Changing this order would make files already
    // written by a run point at other photos.
    std::vector<ImageEntry> images;
    for (const auto& camera : cameras) {
        for (const int plane : imagePlanes(camera.get())) {
            images.push_back({camera, plane});
        }
    }
    return images;
}

// The settings of every matching stage, as the local task sets them.
MatchingParams matchingParams(const TaskMatchPhotos& task) {
    // Each step builds its settings here from the task parameters its own request carries, so all
    // items of a run work alike. Fields not assigned here keep the defaults of MatchingParams.
    MatchingParams params;
    params.downscale = task.downscale;
    params.blobThreshold = task.blobThreshold;
    params.genericPreselection = task.preselection == 1 || task.preselection == 2;
    params.ntrees = task.treeCount;
    params.neighbourChecks = task.neighbourChecks;
    params.filterMask = task.filterMask;
    params.keypointLimit = task.keypointLimit;
    params.detectorType = DetectorType::Blob;
    params.filterMatches = task.filterMatches;
    return params;
}

// The run's start, which "initialize" leaves for "finalize" to time the matching from.
std::string matchStartPath(const std::string& runFolder) {
    return runFolder + "/match.start";
}

// Decides which chain of steps a job takes. The same two values switch on genericPreselection in
// matchingParams, so the two conditions must change together.
bool preliminaryMatching(const TaskMatchPhotos& task) {
    return task.preselection == 1 || task.preselection == 2;
}

// Guards image numbers read from a file before they index a vector. The sign is tested before the
// cast to an unsigned type, and with a count of 0 every number is refused. The path serves only
// the message.
void checkImage(std::int64_t index, std::size_t count, const std::string& path) {
    if (index < 0 || static_cast<std::size_t>(index) >= count) {
        throw std::runtime_error("Image index out of range in " + path);
    }
}

// The name used in the log: a camera with key 7 is "7" if it has one plane, and its plane 2 is
// "7/2" if it has several.
std::string photoName(const ImageEntry& image) {
    std::string text = std::to_string(image.camera->base()->key);
    if (image.camera->base()->planeCount() > 1) {
        text += "/" + std::to_string(image.plane);
    }
    return text;
}

// The search indexes a node keeps between the matching items of a job. Every item of a
// matching subtask builds the index of each image of its pairs, and its pairs touch a large
// share of all images (all pairs of 200 images in 10 preliminary groups: each group about 140),
// so without them a node built the same indexes again item after item, where a local run
// builds each once (a tenth more processor time on 200 photos). An index is kept under its keypoint
// file, entry, the file's identity and the matching settings, so a rewritten file or other settings
// never find an old one; it is handed to one item at a time (nodes in one process share the store),
// and the store holds at most a bounded number of bytes, the least recently used going first. An
// item of another data folder empties it: a node works on one job at a time.
class KeptIndexes {
  public:
    // A function-local static is built on the first call, and the language makes that safe when
    // several threads arrive together.
    static KeptIndexes& instance() {
        static KeptIndexes store;
        return store;
    }

    // Called with the run's folder, so another run under the same data folder name empties the
    // store too. Items of two runs taking turns in one process would clear it at each change,
    // which costs rebuilt indexes but gives no wrong ones, as the keys hold the file path.
    void startFolder(const std::string& folder) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (folder != folder_) {
            entries_.clear();
            byKey_.clear();
            bytes_ = 0;
            folder_ = folder;
        }
    }

    // Moves the index out and forgets its entry, so the caller is its sole owner. A second item
    // asking for the same key gets null until the first has given the index back through keep.
    std::unique_ptr<DescriptorIndex> take(const std::string& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = byKey_.find(key);
        if (found == byKey_.end()) {
            return nullptr;
        }
        std::unique_ptr<DescriptorIndex> index = std::move(found->second->index);
        bytes_ -= found->second->bytes;
        // The list entry goes first, because the iterator to it is stored in the map element that
        // the next line erases.
        entries_.erase(found->second);
        byKey_.erase(found);
        return index;
    }

    // Takes ownership in either case: an index that is refused is destroyed on return. A key
    // already present means that two items built the same index, and the one stored first stays.
    // An index larger than the whole budget is turned away here, as it would push out all others
    // and then itself.
    void keep(const std::string& key, std::unique_ptr<DescriptorIndex> index, std::size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (bytes > budget() || byKey_.count(key) != 0) {
            return;
        }
        entries_.push_front({key, std::move(index), bytes});
        byKey_[key] = entries_.begin();
        bytes_ += bytes;
        // Drops entries from the back, the oldest, until the sum fits. With a budget of 1000,
        // entries of 500 and 400 (the older) and a new one of 300 make 1200; dropping the 400
        // leaves 800. The new entry stands at the front and fits by itself, so it survives. The
        // map element is erased before pop_back, since its key is read from the entry being
        // removed.
        while (bytes_ > budget() && !entries_.empty()) {
            bytes_ -= entries_.back().bytes;
            byKey_.erase(entries_.back().key);
            entries_.pop_back();
        }
    }

  private:
    // An eighth of the memory, at most 1 GiB: a node's matching keeps its other buffers.
    static std::size_t budget() {
        // Worked out once per process. A machine with 4 GiB gets 512 MiB, and one with 8 GiB or
        // more gets 1 GiB. If sysconf cannot tell, 1 GiB of memory is assumed, which gives 128
        // MiB.
        static const std::size_t bytes = [] {
            const long pages = ::sysconf(_SC_PHYS_PAGES);
            const long size = ::sysconf(_SC_PAGESIZE);
            const std::size_t memory = pages > 0 && size > 0 ? static_cast<std::size_t>(pages) *
                                                                   static_cast<std::size_t>(size)
                                                             : std::size_t{1} << 30;
            return std::min<std::size_t>(std::size_t{1} << 30, memory / 8);
        }();
        return bytes;
    }

    // The entry repeats its map key so that eviction, which starts from the list, can find the map
    // element to erase.
    struct Entry {
        std::string key;
        std::unique_ptr<DescriptorIndex> index;
        std::size_t bytes = 0;
    };
    std::mutex mutex_;
    std::string folder_;
    std::list<Entry> entries_;  // most recently kept first
    // Holds iterators into entries_. Those of a std::list stay valid while other entries come and
    // go, but each removal has to take the entry out of both containers under the mutex.
    std::map<std::string, std::list<Entry>::iterator> byKey_;
    // The sum of the bytes of all entries, as their callers stated them; it has to be adjusted
    // with each change of entries_.
    std::size_t bytes_ = 0;
};

// One matching item's view of the store: image i is entry `entry` of keypoint file `file`.
class ItemIndexes : public DescriptorIndexKeeper {
  public:
    // The settings become the tail of each key: 4 trees and 32 checks give "#4,32". A further
    // setting that changes how an index is built would have to be added here, or an index built
    // with another value would be found.
    ItemIndexes(const std::string& folder, const MatchingParams& params)
        : settings_("#" + std::to_string(params.ntrees) + "," +
                    std::to_string(params.neighbourChecks)) {
        KeptIndexes::instance().startFolder(folder);
    }

    // Names image `image` as entry `entry` of `file`; an image whose file cannot be identified
    // has its index neither taken nor kept.
    void name(std::int32_t image, const std::string& file, std::size_t entry) {
        // The identity is read once per file and item, since many images share one keypoint file.
        // A failed stat is remembered as an empty text, so it is not tried again for the file's
        // other entries.
        auto identity = identities_.find(file);
        if (identity == identities_.end()) {
            struct stat st {};
            std::string text;
            if (::stat(file.c_str(), &st) == 0) {
                // Device, inode, size and modification time to the nanosecond together tell a
                // rewritten file from the one an index was built from, even if the path is the
                // same.
                text = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                       std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
            }
            identity = identities_.emplace(file, text).first;
        }
        if (!identity->second.empty()) {
            keys_[image] = file + "#" + std::to_string(entry) + "#" + identity->second + settings_;
        }
    }

    // An image that was not given a key by name yields null, just like an index that is not in the
    // store.
    std::unique_ptr<DescriptorIndex> take(std::int32_t image) override {
        const auto key = keys_.find(image);
        return key == keys_.end() ? nullptr : KeptIndexes::instance().take(key->second);
    }

    void keep(std::int32_t image, std::unique_ptr<DescriptorIndex> index,
              std::size_t bytes) override {
        // Without a key the index is not stored and is destroyed when this call ends.
        const auto key = keys_.find(image);
        if (key != keys_.end()) {
            KeptIndexes::instance().keep(key->second, std::move(index), bytes);
        }
    }

  private:
    std::string settings_;
    std::map<std::string, std::string> identities_;
    // Has no lock of its own: match names all the images it needs before the matching starts, and
    // after that the map is only looked up.
    std::map<std::int32_t, std::string> keys_;
};

}  // namespace

JobMatchPhotos::JobMatchPhotos(std::shared_ptr<NetworkJobParams> params,
                               std::string networkBasePath)
    : NetworkJob(std::move(params), std::move(networkBasePath)) {}

JobMatchPhotos::~JobMatchPhotos() = default;

// The parameters that lead a later request back to this run's files. They are meaningful only
// after run has passed both members to jobDataFolder and jobRunFolder, which it does before any
// step that reports subtasks.
ParamMap JobMatchPhotos::subtaskParams() const {
    return {{"data_folder", Variant(dataFolderName_)}, {kRunTokenKey, Variant(runToken_)}};
}

// Opens the project, then either runs the whole task or hands over to the method of the named
// step. An unsaved frame and an unknown step give false; the steps themselves report failures by
// throwing, with the file's name where a file is the cause.
bool JobMatchPhotos::run(const ProgressCallback& progress) {
    const NetworkJobParams& request = *params();
    JobProject project = openJobProject(request, networkBasePath());
    projectPath_ = project.path;
    const std::shared_ptr<Frame> frame = jobFrame(project, request);
    task_.loadParams(request.taskParams, PathRoot{project.networkBasePath});

    if (!task_.networkDistribute) {
        ensureHeld(*params());
        task_.applyToFrame(frame, progress);
        ensureHeld(*params());
        return saveJobFrame(project, request, frame);
    }
    // The data folder is placed relative to the directory of the frame's file, so a frame without
    // a path has nowhere to put it.
    if (frame->path().empty()) {
        return false;
    }
    subtaskName_ = request.subtaskName;
    subtaskIndex_ = request.subtaskIndex;
    dataFolder_ = jobDataFolder(request, directoryName(frame->path()), kMatchingFolderName,
                                "matching", dataFolderName_);
    // Handled before jobRunFolder is called, so a cleanup does not depend on that call succeeding.
    // It counts as done whatever the removal leaves behind.
    if (subtaskName_ == "cleanup") {
        removeRunDataFolder(request, dataFolder_);  // what is left waits; the result stands
        return true;
    }
    // A request without a step name starts the job. Only the member is changed: the request keeps
    // its empty name, and runInitialize is told below which of the two cases it has.
    if (subtaskName_.empty()) {
        subtaskName_ = "initialize";
    }

    if (subtaskName_ == "initialize") {
        // The run folder is resolved inside the lambda, when runInitialize calls it. It must come
        // before initialize, which writes the start time and both partitions there and reports the
        // run token to the next steps.
        return runInitialize(request.subtaskName.empty(), dataFolder_, [&] {
            runFolder_ = jobRunFolder(request, dataFolder_, runToken_);
            return initialize(frame);
        });
    }
    // Only this run's files are read or written, never those another run left under the name.
    runFolder_ = jobRunFolder(request, dataFolder_, runToken_);
    if (subtaskName_ == "detect") {
        return detect(frame, progress);
    }
    if (subtaskName_ == "match") {
        return match(frame, false, progress);
    }
    // The preliminary round shares the code of the real one; the flag selects its pair partition,
    // its smaller keypoint sets and its own match files.
    if (subtaskName_ == "prematch") {
        return match(frame, true, progress);
    }
    if (subtaskName_ == "select") {
        return selectPairs(frame);
    }
    if (subtaskName_ == "finalize") {
        return finalize(project, frame);
    }
    return false;
}

// Plans the job: chooses camera pairs, turns them into image pairs, saves the image and pair
// partitions and reports one item per group. Anything that cannot be planned or saved throws.
bool JobMatchPhotos::initialize(const std::shared_ptr<Frame>& frame) {
    task_.validateParams();
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    if (chunk->cameraCount() < 2) {
        throw std::runtime_error("Not enough cameras");
    }
    // Written after the checks, so a refused job leaves no start time, and before the pairs are
    // chosen, so the duration stored by finalize includes that choice.
    internal::writeStageStart(matchStartPath(runFolder_));
    const std::vector<std::shared_ptr<Camera>> cameras = frameCameras(*frame);
    const MatchingParams settings = matchingParams(task_);
    std::vector<ImagePair> cameraPairs;
    // Together with preliminaryMatching this gives the cases: 0 matches all pairs directly, 1 puts
    // all pairs through the preliminary round, 2 does so with pairs chosen by reference, and
    // another value that passes validation matches the pairs chosen by reference directly.
    if (task_.preselection == 0 || task_.preselection == 1) {
        generateAllPairs(settings, cameras, cameraPairs);
    } else {
        preselectPairsByReference(settings, *chunk, cameras, cameraPairs, task_.selectNeighbors);
    }
    if (task_.knownOrientation) {
        filterPairsByFrustum(settings, cameras, cameraPairs);
    }
    // Tested after the frustum filter, because both the choice of pairs and that filter can leave
    // nothing.
    if (cameraPairs.empty()) {
        throw std::runtime_error("Empty pairs list");
    }
    const std::size_t imageCount = imageList(cameras).size();
    std::vector<ImagePair> pairs;
    // From here on pairs name images instead of cameras; the later steps check them against the
    // image count.
    expandPairsToPlanes(settings, cameras, cameraPairs, pairs);
    const bool prematch = preliminaryMatching(task_);
    // With a preliminary round these pairs wait for selectPairs, which adds them after its
    // selection so that they need not reach the required number of matches.
    if (!prematch) {
        addMultiPlanePairs(settings, cameras, pairs);
    }

    std::vector<std::vector<std::int32_t>> imageGroups;
    partitionImages(imageCount, imageGroups, kDetectionGroupSize);
    logOut() << "scheduled " << imageGroups.size() << " keypoint detection groups" << std::endl;
    auto start = internal::StageClock::now();
    const std::string imagesFile = imageGroupsPath(runFolder_);
    if (!writeImageGroups(imageGroups, imagesFile)) {
        throw std::runtime_error("Can't save keypoint partition: " + imagesFile);
    }
    logOut() << "keypoint partition saved in " << internal::secondsSince(start) << " sec"
             << std::endl;
    // One item per group, and the item's index is the group's number in the partition file. The
    // durations of each plan add up to 100: 40, 60 and 0 for direct matching, 30, 30 and 40 with a
    // preliminary round, and 95 and 5 for what selectPairs adds later.
    addSubtask(*params(), "detect", subtaskParams(), imageGroups.size(), prematch ? 30.0 : 40.0);

    std::vector<std::vector<ImagePair>> pairGroups;
    // Ordering and partitioning have to use the same unit, as the order is made for groups of that
    // size.
    orderPairsForGroups(pairs, prematch ? kPrematchingUnit : kMatchingUnit);
    partitionPairs(pairs, pairGroups, prematch ? kPrematchingUnit : kMatchingUnit);
    logOut() << "scheduled " << pairGroups.size() << " keypoint matching groups" << std::endl;
    start = internal::StageClock::now();
    const std::string pairsFile = pairGroupsPath(runFolder_, prematch);
    if (!writePairGroups(pairGroups, pairsFile)) {
        throw std::runtime_error("Can't save matching partition: " + pairsFile);
    }
    logOut() << "matching partition saved in " << internal::secondsSince(start) << " sec"
             << std::endl;
    if (prematch) {
        addSubtask(*params(), "prematch", subtaskParams(), pairGroups.size(), 30.0);
        addSubtask(*params(), "select", subtaskParams(), 1, 40.0);
    } else {
        addSubtask(*params(), "match", subtaskParams(), pairGroups.size(), 60.0);
        addSubtask(*params(), "finalize", subtaskParams(), 1, 0.0);
    }
    return true;
}

// Turns the results of the preliminary round into the plan of the real one: keeps the pairs with
// enough matches, writes a new pair partition and reports the matching and final steps, which
// could not be sized before the selection was known.
bool JobMatchPhotos::selectPairs(const std::shared_ptr<Frame>& frame) {
    const MatchingParams settings = matchingParams(task_);
    const auto stepStart = internal::StageClock::now();
    const std::string groupsFile = pairGroupsPath(runFolder_, true);
    std::vector<std::vector<ImagePair>> groups;
    if (!readPairGroups(groups, groupsFile)) {
        throw std::runtime_error("Can't load matching partition: " + groupsFile);
    }
    logOut() << "matches partition loaded in " << internal::secondsSince(stepStart) << " sec"
             << std::endl;
    std::vector<ImagePair> selected;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Item i of the preliminary round saved its matches under its own index, so the group
        // number finds the file. One file that cannot be read stops the selection, as its pairs
        // would otherwise be lost unnoticed.
        const std::string file = matchesPath(runFolder_, i, true);
        KeypointMatches matches;
        if (!readMatches(matches, file)) {
            throw std::runtime_error("Can't load matches: " + file);
        }
        std::vector<ImagePair> kept;
        selectPairsByMatchCount(settings, matches, kept, kSelectionMinMatches);
        selected.insert(selected.end(), kept.begin(), kept.end());
    }
    logOut() << selected.size() << " pairs selected in " << internal::secondsSince(stepStart)
             << " sec" << std::endl;
    addMultiPlanePairs(settings, frameCameras(*frame), selected);

    std::vector<std::vector<ImagePair>> pairGroups;
    orderPairsForGroups(selected, kMatchingUnit);
    partitionPairs(selected, pairGroups, kMatchingUnit);
    logOut() << "scheduled " << pairGroups.size() << " keypoint matching groups" << std::endl;
    const auto start = internal::StageClock::now();
    const std::string pairsFile = pairGroupsPath(runFolder_, false);
    if (!writePairGroups(pairGroups, pairsFile)) {
        throw std::runtime_error("Can't save matching partition: " + pairsFile);
    }
    logOut() << "partition saved in " << internal::secondsSince(start) << " sec" << std::endl;
    addSubtask(*params(), "match", subtaskParams(), pairGroups.size(), 95.0);
    addSubtask(*params(), "finalize", subtaskParams(), 1, 5.0);
    return true;
}

// Finds the keypoints of one image group and saves two files, the full sets and the smaller
// subsets for the preliminary round. Entry b of each file belongs to image b of the group, which
// match and finalize rely on.
bool JobMatchPhotos::detect(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress) {
    const std::vector<ImageEntry> images = imageList(frameCameras(*frame));
    const std::string groupsFile = imageGroupsPath(runFolder_);
    std::vector<std::int32_t> group;
    if (!readImageGroup(subtaskIndex_, group, groupsFile)) {
        throw std::runtime_error("Can't load keypoint partition: " + groupsFile);
    }
    const MatchingParams settings = matchingParams(task_);
    std::vector<std::shared_ptr<ColorKeypoints>> full;
    std::vector<std::shared_ptr<ColorKeypoints>> subsets;
    for (std::size_t i = 0; i < group.size(); ++i) {
        checkImage(group[i], images.size(), groupsFile);
        const ImageEntry& image = images[static_cast<std::size_t>(group[i])];
        auto fullSet = std::make_shared<ColorKeypoints>();
        auto subset = std::make_shared<ColorKeypoints>();
        try {
            detectKeypoints(settings, image.camera, image.plane, *fullSet, *subset);
            logOut() << "photo " << photoName(image) << ": " << fullSet->keypoints.size()
                     << " points" << std::endl;
        } catch (const image_load_error& e) {
            // As in a local run: an unreadable photo is left out, the others go on.
            logErr() << "photo " << photoName(image) << ": " << e.what() << "; left out"
                     << std::endl;
        }
        // Reached for an unreadable photo too, so its sets are stored all the same. In a group of
        // images 4, 5 and 6 with 5 unreadable, 6 remains entry 2; leaving 5 out would shift it to
        // entry 1 and give later steps the wrong keypoints.
        fullSet->cameraKey = subset->cameraKey = image.camera->base()->key;
        fullSet->plane = subset->plane = image.plane;
        full.push_back(std::move(fullSet));
        subsets.push_back(std::move(subset));
        progress.setProgress(100.0 * static_cast<double>(i) / static_cast<double>(group.size()));
    }
    const auto start = internal::StageClock::now();
    for (const bool preliminary : {false, true}) {
        // The paths depend only on the run and the item, so an item that is run again writes to
        // the same two files.
        const std::string file = pointsPath(runFolder_, subtaskIndex_, preliminary);
        if (!writeKeypoints(preliminary ? subsets : full, file)) {
            throw std::runtime_error("Can't save keypoints: " + file);
        }
    }
    logOut() << "keypoints saved in " << internal::secondsSince(start) << " sec" << std::endl;
    return true;
}

// Matches the pairs of one group, loading just the keypoints those pairs need, and saves the
// result under the item's index. An item without any match still writes its file, because the step
// that reads the groups expects one for each.
bool JobMatchPhotos::match(const std::shared_ptr<Frame>& frame, bool prematch,
                           const ProgressCallback& progress) {
    auto start = internal::StageClock::now();
    const std::string imagesFile = imageGroupsPath(runFolder_);
    std::vector<std::vector<std::int32_t>> imageGroups;
    if (!readImageGroups(imageGroups, imagesFile)) {
        throw std::runtime_error("Can't load keypoint partition: " + imagesFile);
    }
    logOut() << "keypoint partition loaded in " << internal::secondsSince(start) << " sec"
             << std::endl;
    start = internal::StageClock::now();
    const std::string pairsFile = pairGroupsPath(runFolder_, prematch);
    std::vector<ImagePair> pairs;
    if (!readPairGroup(subtaskIndex_, pairs, pairsFile)) {
        throw std::runtime_error("Can't load pair partition: " + pairsFile);
    }
    logOut() << "pair partition loaded in " << internal::secondsSince(start) << " sec" << std::endl;

    const std::size_t imageCount = imageList(frameCameras(*frame)).size();
    std::set<std::int32_t> needed;
    for (const ImagePair& pair : pairs) {
        checkImage(pair.first, imageCount, pairsFile);
        checkImage(pair.second, imageCount, pairsFile);
        needed.insert(pair.first);
        needed.insert(pair.second);
    }
    // Indexed by image number, so pairs can be looked up directly; images outside this item's
    // pairs stay null. The size is at least 1 even if the frame has no images.
    std::vector<std::shared_ptr<ColorKeypoints>> table(std::max<std::size_t>(1, imageCount));
    // Checked for all groups before the parallel loop, whose workers then index the table without
    // a test of their own.
    for (const auto& group : imageGroups) {
        for (const std::int32_t image : group) {
            checkImage(image, imageCount, imagesFile);
        }
    }
    const MatchingParams settings = matchingParams(task_);
    ItemIndexes indexes(runFolder_, settings);
    // The file and entry named here must be those the loading loop below reads, or an index would
    // be kept under another image's key.
    for (std::size_t g = 0; g < imageGroups.size(); ++g) {
        const std::string file = pointsPath(runFolder_, g, prematch);
        for (std::size_t b = 0; b < imageGroups[g].size(); ++b) {
            if (needed.count(imageGroups[g][b]) != 0) {
                indexes.name(imageGroups[g][b], file, b);
            }
        }
    }
    // Each image lies in one detection group, so each table entry has one writer. The first
    // failure is kept and rethrown here once every worker has left the loop.
    start = internal::StageClock::now();
    internal::parallelFor(imageGroups.size(), 1, internal::loopThreads(), [&](std::size_t g) {
        const std::string file = pointsPath(runFolder_, g, prematch);
        for (std::size_t b = 0; b < imageGroups[g].size(); ++b) {
            const std::int32_t image = imageGroups[g][b];
            // Entries are read one at a time, so a keypoint file without a needed image is not
            // read at all.
            if (needed.count(image) == 0) {
                continue;
            }
            auto set = std::make_shared<ColorKeypoints>();
            if (!readKeypoints(b, *set, file)) {
                throw std::runtime_error("Can't load keypoints: " + file);
            }
            table[static_cast<std::size_t>(image)] = std::move(set);
        }
    });
    logOut() << "keypoints loaded in " << internal::secondsSince(start) << " sec" << std::endl;

    KeypointMatches matches;
    start = internal::StageClock::now();
    {
        // Matching reports up to 80 percent if filtering follows and takes the rest, otherwise up
        // to 100.
        ProgressAdaptor matching(progress, 0, settings.filterMatches ? 80 : 100);
        matchImagePairs(settings, table, pairs, matches, prematch ? kSelectionMinMatches : 0,
                        matching, &indexes);
    }
    logOut() << pairs.size() << " pairs matched in " << internal::secondsSince(start) << " sec"
             << std::endl;
    // Depends on the task's setting alone, so preliminary matches are filtered too, before
    // selectPairs counts them.
    if (settings.filterMatches) {
        ProgressAdaptor filtering(progress, 80, 100);
        filterMatches(settings, frame, table, matches, filtering);
    }
    start = internal::StageClock::now();
    const std::string file = matchesPath(runFolder_, subtaskIndex_, prematch);
    if (!writeMatches(matches, file)) {
        throw std::runtime_error("Can't save matches: " + file);
    }
    logOut() << "matches saved in " << internal::secondsSince(start) << " sec" << std::endl;
    return true;
}

// Joins the matches of all groups into tracks, gives each track its projections and mean colour,
// and saves the frame with the resulting cloud. The frame is given the cloud only near the end, so
// a file that cannot be read leaves it without a half-built one.
bool JobMatchPhotos::finalize(const JobProject& project, const std::shared_ptr<Frame>& frame) {
    const MatchingParams settings = matchingParams(task_);
    const std::vector<ImageEntry> images = imageList(frameCameras(*frame));
    const std::string imagesFile = imageGroupsPath(runFolder_);
    std::vector<std::vector<std::int32_t>> imageGroups;
    if (!readImageGroups(imageGroups, imagesFile)) {
        throw std::runtime_error("Can't load keypoint partition: " + imagesFile);
    }
    const std::string pairsFile = pairGroupsPath(runFolder_, false);
    std::vector<std::vector<ImagePair>> pairGroups;
    if (!readPairGroups(pairGroups, pairsFile)) {
        throw std::runtime_error("Can't load matching partition: " + pairsFile);
    }
    auto start = internal::StageClock::now();
    std::vector<std::shared_ptr<KeypointMatches>> matches;
    for (std::size_t j = 0; j < pairGroups.size(); ++j) {
        const std::string file = matchesPath(runFolder_, j, false);
        auto groupMatches = std::make_shared<KeypointMatches>();
        if (!readMatches(*groupMatches, file)) {
            throw std::runtime_error("Can't load matches: " + file);
        }
        // These numbers come from files and are checked before buildTracks uses them; the keypoint
        // numbers can be checked only later, when the image's set is loaded.
        for (const ImagePairMatches& pair : groupMatches->pairs) {
            checkImage(pair.firstImage, images.size(), file);
            checkImage(pair.secondImage, images.size(), file);
        }
        matches.push_back(std::move(groupMatches));
    }
    logOut() << "matches loaded in " << internal::secondsSince(start) << " sec" << std::endl;
    // One list per image, each element naming a keypoint of that image and the track it belongs
    // to.
    std::vector<std::vector<TrackObservation>> observations;
    const std::size_t trackCount = buildTracks(
        settings, {std::make_shared<KeypointMatches>(mergeGroupMatches(matches))}, observations);
    matches.clear();

    // One keypoint set in memory at a time: the projections and colour sums of its image.
    auto cloud = std::make_shared<PointCloud>();
    // Per track the sums of red, green and blue and the number of observations, from which the
    // mean colour is taken at the end.
    std::vector<std::array<std::int32_t, 4>> sums(trackCount, {0, 0, 0, 0});
    start = internal::StageClock::now();
    for (std::size_t g = 0; g < imageGroups.size(); ++g) {
        const std::string file = pointsPath(runFolder_, g, false);
        for (std::size_t i = 0; i < imageGroups[g].size(); ++i) {
            const std::int32_t image = imageGroups[g][i];
            checkImage(image, images.size(), imagesFile);
            const auto p = static_cast<std::size_t>(image);
            // The list may be shorter than the image list. An image without observations adds
            // nothing, so its keypoints are not even read.
            if (p >= observations.size() || observations[p].empty()) {
                continue;
            }
            ColorKeypoints set;
            if (!readKeypoints(i, set, file)) {
                throw std::runtime_error("Can't load keypoints: " + file);
            }
            if (set.keypoints.empty()) {
                continue;
            }
            auto projections = std::make_shared<PointCloud::Projections>();
            projections->elements.reserve(observations[p].size());
            for (const TrackObservation& o : observations[p]) {
                const auto k = static_cast<std::size_t>(o.keypoint);
                // Compared after the cast to an unsigned type, so a negative number turns into a
                // huge one and is refused as well. The same k then reads the colour, which runs
                // parallel to the keypoints.
                if (k >= set.keypoints.size()) {
                    throw std::runtime_error("Match names no keypoint of its image in " + file);
                }
                const Keypoint& kp = set.keypoints[k];
                PointCloud::Projection projection;
                projection.coord[0] = kp.x;
                projection.coord[1] = kp.y;
                projection.size = kp.scale;
                projection.track_id = static_cast<std::uint32_t>(o.track);
                projections->elements.push_back(projection);
                auto& sum = sums[static_cast<std::size_t>(o.track)];
                sum[0] += set.colors[k].r;
                sum[1] += set.colors[k].g;
                sum[2] += set.colors[k].b;
                ++sum[3];
            }
            // The cloud files projections under camera key and plane, not under the image number,
            // which has a meaning only within this run.
            cloud->setProjections(static_cast<EntityKey>(images[p].camera->base()->key),
                                  projections, images[p].plane);
            observations[p].clear();
        }
    }
    logOut() << "keypoints processed in " << internal::secondsSince(start) << " sec" << std::endl;
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->elements.resize(trackCount);
    for (std::size_t t = 0; t < trackCount; ++t) {
        // Avoids a division by zero for a track whose observations were all skipped; its colour
        // keeps the default. Otherwise the division drops the fraction: red values of 10, 20 and
        // 25 sum to 55, and 55 / 3 gives 18.
        if (sums[t][3] > 0) {
            for (int c = 0; c < 3; ++c) {
                tracks->elements[t].color[c] = static_cast<std::uint8_t>(sums[t][c] / sums[t][3]);
            }
        }
    }
    cloud->setTracks(tracks);
    // Counted before the cleanup and the limit below, so the logged figures can differ from the
    // saved cloud. With 10 tracks, 25 projections give an average of 2.5; no tracks give 0 instead
    // of a division by zero.
    std::uint64_t total = 0;
    for (const auto& [camera, plane] : cloud->projectionKeys()) {
        if (auto p = cloud->projections(camera, plane)) {
            total += p->elements.size();
        }
    }
    logOut() << "generated " << trackCount << " tie points, "
             << (trackCount == 0 ? 0.0
                                 : static_cast<double>(total) / static_cast<double>(trackCount))
             << " average projections" << std::endl;
    // The local run's order: the cloud cleans itself up, then sorts by track.
    cloud->cleanup(ProgressCallback());
    cloud->sortByTrack();
    cloud->cleanup(ProgressCallback());
    // A limit of 0 keeps all tracks. Otherwise the selection replaces the cloud, and a null result
    // ends the step before the frame is touched.
    if (task_.tiepointLimit != 0) {
        cloud = selectTracks(settings, *frame, *cloud, task_.tiepointLimit);
        if (!cloud) {
            throw std::runtime_error("Can't select tie points");
        }
    }
    // The local task's time: from the pairs' choice to the tie points' selection.
    const std::optional<double> seconds =
        internal::secondsSinceStageStart(matchStartPath(runFolder_));
    // Fetched only now, because the selection may have put another cloud in place and values set
    // earlier would have gone to the old one.
    const std::shared_ptr<MetaData> meta = cloud->meta();
    meta->setValue("match/match_downscale", std::to_string(task_.downscale));
    meta->setValue("match/match_select_pairs", std::to_string(task_.preselection));
    meta->setValue("match/match_filter_mask", task_.filterMask ? "true" : "false");
    meta->setValue("match/match_point_limit", std::to_string(task_.keypointLimit));
    meta->setValue("match/match_tiepoint_limit", std::to_string(task_.tiepointLimit));
    // If the start time cannot be had, the duration is simply left out and the step still
    // succeeds.
    if (seconds) {
        meta->setValue("match/duration", doubleToString(*seconds));
    }
    frame->setPointCloud(cloud);
    // Removing the run's files is a step of its own instead of part of this one, so they are still
    // there if the save below fails and this item has to run again.
    addSubtask(*params(), "cleanup", subtaskParams(), 1, 1.0);
    ensureHeld(*params());
    return saveJobFrame(project, *params(), frame);
}

}  // namespace orb
