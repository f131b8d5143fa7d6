#pragma once

// The editing tasks: the steps that change a frame, a chunk or the whole document outside the
// main reconstruction chain (matching photos, re-adjusting and re-triangulating an aligned chunk,
// markers, dense point selection and compaction, model repair, masks, photo undistortion,
// orthomosaic seamlines, duplicating and merging chunks, loading and saving projects, scripts).
//
// Every class here gives its identity (name, type number, scope), its parameters with their
// ParamMap keys, defaults and allowed ranges (visitParams, read in the order listed), and its
// applicability test. An applicability test answers false for an empty pointer and otherwise
// looks only at counts and presence flags, so it reads no component (two exceptions say so).
// The work of each task is declared with it once it is built; the others keep the base apply
// operations ("Not implemented") and are not yet creatable by name (task_registry.h).
//
// Parameters are loaded strictly (task_params.h): a wrong type, a value outside its range, a
// missing required key or a path outside a confined root is refused naming the key, and the task
// keeps every parameter it had. Key sets ("cameras", "frames", "chunks") are emptied by a map
// without them; empty means every camera, frame or chunk.
//
// Threads: a task object is used by one thread at a time (task.h).

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

class Camera;
class Frame;
class Workspace;

// Classifies the points of a frame's dense cloud as ground or low points.
class TaskClassifyGroundPoints : public TaskOf<TaskClassifyGroundPoints> {
  public:
    static constexpr const char* kName = "ClassifyGroundPoints";
    static constexpr int kScope = FrameScope;

    std::int32_t classFrom = -1;     // "cls_from": -1 any class, else 0 to 255
    std::int32_t classToLow = 7;     // "cls_to_low": negative leaves low points unchanged
    std::int32_t classToGround = 2;  // "cls_to_ground": negative leaves ground unchanged
    double cellSize = 50.0;          // "cell_size", metres
    double maxAngle = 15.0;          // "max_angle", degrees
    double maxDistance = 1.0;        // "max_distance", metres

    // Status "Classifying dense cloud..."; every tile of the cloud is reclassified in one
    // undoable edit of the cloud, so a failed or cancelled run leaves it as it was.
    // Fails: null_frame, null_chunk, "Unreferenced chunk" (chunk transform incomplete),
    // null_dense_cloud; the classification's own failures and `aborted`.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;

    // The chunk's transform is complete (rotation, translation and scale) and a frame holds a
    // dense cloud.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Fills the holes of a frame's model, smallest first, within an area budget.
class TaskCloseHoles : public TaskOf<TaskCloseHoles> {
  public:
    static constexpr const char* kName = "CloseHoles";
    static constexpr int kScope = FrameScope;

    std::int32_t level = 100;  // "level": percent; a negative level acts as its absolute value

    // Repairs the topology, then adds the fill triangles as selected faces, each step one
    // undoable edit of the model. Reports no progress. A run that fails after the repair takes
    // the repair back, so the model keeps its faces.
    // Fails: null_frame, null_model, "Can't close holes".
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;

    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Rewrites a frame's dense cloud without its deleted points. No parameters.
class TaskCompactDenseCloud : public TaskOf<TaskCompactDenseCloud> {
  public:
    static constexpr const char* kName = "CompactDenseCloud";
    static constexpr int kScope = FrameScope;

    // Status "Compacting dense point cloud..."; the compacted cloud is built in a new folder
    // beside the frame's archive (in memory for a frame never saved) and installed only when
    // complete. Fails: null_frame, null_chunk, null_dense_cloud, the compaction's errors,
    // `aborted`; the frame then keeps its cloud.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;

    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
};

// Reduces a frame's model to a target face count.
class TaskDecimateModel : public TaskOf<TaskDecimateModel> {
  public:
    static constexpr const char* kName = "DecimateModel";
    static constexpr int kScope = FrameScope;

    std::uint64_t targetFaceCount = 200000;  // "target_face_count"

    // Status "Decimating mesh..."; a model of no more faces than the target is left alone (no
    // line printed). Otherwise the reduced model is built aside and replaces the frame's model
    // when complete. Fails: null_frame, null_model, the decimation's errors, `aborted`; the
    // frame then keeps its model.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;

    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Finds printed targets in the photos and makes markers of them.
class TaskDetectMarkers : public TaskOf<TaskDetectMarkers> {
  public:
    static constexpr const char* kName = "DetectMarkers";
    static constexpr int kScope = ChunkScope;

    // 1 to 7 coded circular of 8, 10, ... 20 bits; 8 cross; 9 plain circle.
    std::int32_t targetType = 3;  // "target_type"
    std::int32_t tolerance = 50;  // "tolerance", 0 to 100
    bool inverted = false;        // "inverted": light targets on a dark ground
    bool extended = false;        // "extended": low codes too
    bool noParity = false;        // "noparity": odd-parity codes too
    KeySet frames;                // "frames"

    // Coded kinds: every number read in a photo becomes a marker "target <number>" with a pinned
    // projection per photo (cameras need not be aligned). Crosses and circles: the detections of
    // the aligned cameras are matched across photos into markers with default labels (the summary
    // line is printed). The markers are sorted by label. A frame's markers are added only after
    // every camera of the frame was searched; applyToChunk searches every chosen frame before it
    // adds anything, so a failed or cancelled run leaves the chunk as it was.
    // Fails: null_frame, null_chunk; null_photo or null_image for a searched camera without a
    // readable photo; `aborted`.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // At least one camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Copies a chunk with a chosen set of frames and components into the document.
class TaskDuplicateChunk : public TaskOf<TaskDuplicateChunk> {
  public:
    static constexpr const char* kName = "DuplicateChunk";
    static constexpr int kScope = DocumentScope;
    static constexpr std::uint32_t kNoChunk = std::numeric_limits<std::uint32_t>::max();

    bool copyDepthMaps = true;       // "copy_depth_maps"
    bool copyDenseCloud = true;      // "copy_dense_cloud"
    bool copyModel = true;           // "copy_model"
    bool copyElevation = true;       // "copy_elevation"
    bool copyOrthomosaic = true;     // "copy_orthomosaic"
    bool copyTiledModel = true;      // "copy_tiled_model"
    std::uint32_t chunk = kNoChunk;  // "chunk", required in a map
    std::string label;               // "label": empty gives "Copy of <label>"
    KeySet frames;                   // "frames"

    // The new chunk is built whole (components written into a fresh folder of the project's
    // data folder when the document has one) and appended only when complete; the document is
    // unchanged on failure or cancel.
    // Frame keys naming no frame are passed over. The copy becomes the active chunk.
    // Fails: std::runtime_error "Null document"; task_parameter_error "chunk" for no or an unknown
    // chunk; "Can't create folder: <path>" when no fresh folder can be made; "Can't copy assets"
    // when a component cannot be copied; disk_io_error of the source and `aborted` pass through.
    void applyToDocument(const std::shared_ptr<Workspace>& document,
                         const ProgressCallback& progress) override;
    // At least one chunk.
    bool isApplicableToDocument(const std::shared_ptr<Workspace>& document) const override;
    void visitParams(ParamVisitor& v) override;
};

// The camera masks of chosen cameras, edited per frame (plane 0 only).
class TaskInvertMasks : public TaskOf<TaskInvertMasks> {
  public:
    static constexpr const char* kName = "InvertMasks";
    static constexpr int kScope = FrameScope;

    KeySet cameras;  // "cameras"

    // Each chosen camera's mask becomes its negative (a camera without one is passed over).
    // Every mask is inverted before any is stored, so a mask that cannot be decoded fails the
    // frame with "Can't decode mask of camera <label>" and no mask of the frame changes.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // At least one frame and one camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

class TaskResetMasks : public TaskOf<TaskResetMasks> {
  public:
    static constexpr const char* kName = "ResetMasks";
    static constexpr int kScope = FrameScope;

    KeySet cameras;  // "cameras"

    // Removes each chosen camera's mask.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Opens a project file into an (empty) document: ".orx" (any case) as an XML project with every
// chunk, frame and component but the masks read at once, any other extension as a zipped
// project. Set by code (no parameter keys).
class TaskLoadProject : public TaskOf<TaskLoadProject> {
  public:
    static constexpr const char* kName = "LoadProject";
    static constexpr int kScope = DocumentScope;

    std::string path;

    // Fails: "Can't open project <path>: the file does not exist", "Can't read <path>: a folder,
    // not a regular file" (or another kind); for a project file the runtime error of
    // readProjectFile, which names the file and why ("Can't read project: <path>: Invalid
    // project file (...)", "...: Unsupported project version", "...: Missing files folder path",
    // "...: Data path outside the project folder"); for an archive the disk_io_error of
    // loadZippedProject; the readers' disk_io_error and `aborted` pass through. The document is
    // bound to the file (Workspace::setPath) only on success.
    void applyToDocument(const std::shared_ptr<Workspace>& document,
                         const ProgressCallback& progress) override;
    bool isApplicableToDocument(const std::shared_ptr<Workspace>&) const override { return true; }
};

// Matches the photos of a frame into its tie points.
class TaskMatchPhotos : public TaskOf<TaskMatchPhotos> {
  public:
    static constexpr const char* kName = "MatchPhotos";
    static constexpr int kScope = FrameScope;

    std::int32_t downscale = 1;          // "downscale": 0 enlarges, d >= 1 scales by 1/d
    float blobThreshold = 0.0f;          // "blob_threshold"
    std::int32_t treeCount = 8;          // "ntrees": 0 one balanced tree per group
    std::int32_t neighbourChecks = 64;   // "neighbour_checks"
    std::int32_t keypointLimit = 40000;  // "keypoint_limit": 0 no limit
    std::int32_t tiepointLimit = 4000;   // "tiepoint_limit": 0 keeps every track
    bool filterMask = false;             // "filter_mask"
    // "preselection" (also read as "select_pairs", which wins): 0 none, 1 generic,
    // 2 reference, 3 reference neighbours.
    std::int32_t preselection = 0;
    std::int32_t selectNeighbors = 48;  // "select_neighbors"
    bool filterMatches = true;          // "filter_matches"
    bool knownOrientation = false;      // "known_orientation"
    bool networkDistribute = false;     // "network_distribute"

    // The new tie points are built beside the frame's and installed only when complete: a
    // failed or cancelled run leaves the frame's tie points as they were.
    // Fails: null_frame, null_chunk; "Not enough cameras" (fewer than two in the chunk); "Empty
    // pairs list"; the pipeline's errors (a photo that cannot be read) and `aborted`.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The frame has more than one camera.
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;
    // The chunk has more than one camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Merges chunks of the document into a new chunk "Merged Chunk".
class TaskMergeChunks : public TaskOf<TaskMergeChunks> {
  public:
    static constexpr const char* kName = "MergeChunks";
    static constexpr int kScope = DocumentScope;

    bool mergeDenseClouds = true;  // "merge_dense_clouds"
    bool mergeModels = false;      // "merge_models"
    bool mergeMarkers = false;     // "merge_markers"
    KeySet chunks;                 // "chunks"

    // The merged chunk is built whole and appended only when complete; the sources never
    // change. Reference locations of the sources are converted into the first source's
    // coordinate system. Fails: "Null document"; "Empty chunk list" for a document without
    // chunks; task_parameter_error "chunks" when no key names a chunk; "Chunk <label> has a
    // transform of zero scale" before anything is built; "Chunk <label>: reference coordinates
    // cannot be converted ..." between a georeferenced and a local system; the components'
    // errors and `aborted`.
    void applyToDocument(const std::shared_ptr<Workspace>& document,
                         const ProgressCallback& progress) override;
    // More than one chunk.
    bool isApplicableToDocument(const std::shared_ptr<Workspace>& document) const override;
    void visitParams(ParamVisitor& v) override;

    // The dense clouds (models) of the complete sources at one frame index, carried into the
    // merged chunk's coordinates, as the dense cloud (model) of its frame at that index; none
    // when no source contributes (dense clouds: also when none records its resolution).
    // Metadata the sources agree on is kept. Source clouds are read one leaf at a time.
    void mergeDenseCloudsAt(const std::shared_ptr<Chunk>& merged, const ProgressCallback& progress,
                            const std::vector<std::shared_ptr<Chunk>>& sources,
                            std::size_t frameIndex);
    void mergeModelsAt(const std::shared_ptr<Chunk>& merged,
                       const std::vector<std::shared_ptr<Chunk>>& sources, std::size_t frameIndex);
};

// Re-adjusts an aligned chunk with a chosen set of calibration terms.
class TaskOptimizeCameras : public TaskOf<TaskOptimizeCameras> {
  public:
    static constexpr const char* kName = "OptimizeCameras";
    static constexpr int kScope = ChunkScope;

    bool fitF = true;      // "fit_f"
    bool fitCx = true;     // "fit_cx"
    bool fitCy = true;     // "fit_cy"
    bool fitB1 = false;    // "fit_b1"
    bool fitB2 = false;    // "fit_b2"
    bool fitK1 = true;     // "fit_k1"
    bool fitK2 = true;     // "fit_k2"
    bool fitK3 = true;     // "fit_k3"
    bool fitK4 = false;    // "fit_k4"
    bool fitP1 = true;     // "fit_p1"
    bool fitP2 = true;     // "fit_p2"
    bool fitP3 = false;    // "fit_p3"
    bool fitP4 = false;    // "fit_p4"
    bool fitS1S2 = false;  // "fit_s1s2"

    // Solver settings of the adjustment, set by the debug mode of the optimisation dialog; not
    // among the named parameters (a batch or network job runs with these defaults).
    static constexpr std::int32_t kDefaultMaxIter = 50;
    static constexpr std::int32_t kMaxMaxIter = 100000;
    static constexpr double kDefaultCostSigma = 0.1;
    static constexpr double kDefaultEpsilon = 1e-10;
    std::int32_t costFunction = 0;           // 0 squared error, 1 Huber, 2 Cauchy (other: 0)
    double costSigma = kDefaultCostSigma;    // scale of the robust cost, > 0
    std::int32_t maxIter = kDefaultMaxIter;  // iteration limit, 1 to kMaxMaxIter
    double epsilon = kDefaultEpsilon;        // convergence threshold, >= 0
    bool verbose = false;                    // the adjustment reports every iteration

    // The fit mask over the calibration parameter indices (0 f ... 12 p4, 13 s1, 14 s2).
    std::uint32_t fitMask() const;
    // The names of the fitted terms in index order, separated by single spaces (s1s2 unnamed).
    std::string fitFlagNames() const;

    // The adjustment runs on a copy; the chunk's poses, calibrations, tie points and transform
    // are replaced only when it succeeded, and then the depth maps, dense cloud and model built
    // on the old poses are removed. A failed or cancelled run leaves everything as it was.
    // Records "optimize/..." in the chunk's metadata, among them "optimize/kept" naming what the
    // reference fit kept (without references: rotation, translation and scale of the old
    // transform); the log says why camera and marker references fixed no similarity. Fails:
    // null_chunk; task_parameter_error "maxIter", "costSigma" or "epsilon" for a solver setting out
    // of its range (before anything is read); null_point_cloud; "Can't optimize cameras";
    // `aborted`.
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // A frame holds tie points and a camera is aligned.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Moves the projections of selected markers onto the target centres under them. No parameters.
class TaskRefineMarkers : public TaskOf<TaskRefineMarkers> {
  public:
    static constexpr const char* kName = "RefineMarkers";
    static constexpr int kScope = FrameScope;

    // For each camera that a selected marker has a projection on: a plane-0 projection inside a
    // dark round blob of the photo moves to the blob's centre and is pinned; any other is unpinned
    // in place. Cameras without chunk, photo or pixels are passed over. Every camera is searched
    // before a projection is written (applyToChunk: every frame), so a failed or cancelled run
    // changes nothing. Fails: null_frame, null_chunk; `aborted`.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // A camera and a selected marker.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
};

// Re-matches the pairs of aligned cameras for a refinement of the tie points. The refinement
// step itself is not available in this system.
class TaskRefinePoints : public TaskOf<TaskRefinePoints> {
  public:
    static constexpr const char* kName = "RefinePoints";
    static constexpr int kScope = FrameScope;

    float filterThreshold = 20.0f;   // "sfm_thresh_filter"
    float modelThreshold = 10.0f;    // "sfm_thresh_model"
    float angleThreshold = 2.0f;     // "sfm_thresh_angle", degrees
    std::int32_t matchLevel = 10;    // "sfm_match_level"
    std::int32_t minImages = 2;      // "sfm_min_image"
    std::int32_t pointLimit = 1024;  // "point_limit"
    bool filterMask = false;         // "filter_mask"

    // Fails at once, before any matching, with "Not implemented: tie point refinement is not
    // available"; the frame is never changed.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // A camera and a frame holding tie points.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Orthomosaic seamlines: recomputed (reset) or the user's patches applied (update). No
// parameters. Both edit a copy of the frame's mosaic in a new folder beside the frame's archive
// ("orthomosaic.<N>", its files hard links to the mosaic's: Orthomosaic::linkTo) and install the
// copy when done, so the project on disk changes only when a save commits the frame naming it
// (which then removes the old folder): an edit never saved, or one that fails or is cancelled,
// leaves every file of the project as it was, and the frame's mosaic too. Both need a frame with
// a path, as a build does.
class TaskResetOrthomosaic : public TaskOf<TaskResetOrthomosaic> {
  public:
    static constexpr const char* kName = "ResetOrthomosaic";
    static constexpr int kScope = FrameScope;

    // A frame holds an orthomosaic.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // The partition and tiles of the whole mosaic recomputed; patches kept (orthomosaic_tasks.cpp).
    // Fails: null_frame, null_orthomosaic; runtime_error "Empty frame path" (after asking the
    // user to save the project) and "Can't copy orthomosaic: <archive>"; the editor's errors.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
};

class TaskUpdateOrthomosaic : public TaskOf<TaskUpdateOrthomosaic> {
  public:
    static constexpr const char* kName = "UpdateOrthomosaic";
    static constexpr int kScope = FrameScope;

    // Some frame's orthomosaic has a patch.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // The patches applied to the tiles they touch, then those applied removed (others stay).
    // When no tile is touched (no shape layer, no polygon over a tile) the frame keeps its
    // mosaic and its patches. Fails: as TaskResetOrthomosaic.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
};

// Runs a script file with an argument text, the processed document being the script's document.
class TaskRunScript : public TaskOf<TaskRunScript> {
  public:
    static constexpr const char* kName = "RunScript";
    static constexpr int kScope = DocumentScope;
    static constexpr std::size_t kMaxArgumentBytes = 65536;

    std::string args;  // "args": words split as splitScriptArguments does
    // "path", required in a map: may hold {projectfolder}, {projectname} and {filenum}, filled in
    // when the task runs.
    std::string path;

    // Expands the path against the document and runs it through the installed script runner.
    // The expanded path is confined whether or not a root is set (confineExpandedPath): it must
    // lie in the folder the path names, the project's folder for a path that begins with
    // {projectfolder}, so the document's fields cannot lead to another script; with a network
    // root folder set (networkBasePath) it must lie inside the root too. A path without fields
    // is the user's own choice and runs where it points (inside the root when one is set).
    // Fails: task_parameter_error "path" for an empty path or one that leads outside its
    // folder or the root (nothing runs); "Can't run script: no script interpreter" without a
    // runner; "Can't run script" when the script fails.
    void applyToDocument(const std::shared_ptr<Workspace>& document,
                         const ProgressCallback& progress) override;
    bool isApplicableToDocument(const std::shared_ptr<Workspace>&) const override { return true; }
    void visitParams(ParamVisitor& v) override;
};

// Saves the document, or some of its chunks, as a project file: ".orx" (any case) as an XML
// project, any other extension as a zipped project of the chosen format version, written under
// a temporary name and renamed into place. Set by code (no parameter keys).
class TaskSaveProject : public TaskOf<TaskSaveProject> {
  public:
    static constexpr const char* kName = "SaveProject";
    static constexpr int kScope = DocumentScope;

    std::string path;
    std::string version;                // zipped projects: "" or unknown gives "1.2.0"
    std::set<std::int32_t> chunkKeys;   // empty: every chunk
    std::int32_t compressionLevel = 6;  // 0 to 9
    // Photo paths stored absolute for this save only; the process-wide setting is restored after.
    bool absolutePaths = false;
    // Zipped projects: what the version has no place for (products, older versions' shapes) is
    // left out, the log naming each, rather than refusing the save; set where the user agreed
    // to lose it. Dense clouds a version has no place for are refused whatever this says.
    bool leaveOutWhatHasNoPlace = false;

    // Fails: "Can't save project" (no partial file left at the target; an earlier file kept),
    // with the reason where the archive writer refuses the document (what it has no place for);
    // task_parameter_error "path" for an empty path, "compressionLevel" out of 0 to 9,
    // "chunkKeys" for a key naming no chunk, before anything is written; `aborted` passes
    // through after the temporary file is removed.
    void applyToDocument(const std::shared_ptr<Workspace>& document,
                         const ProgressCallback& progress) override;
    bool isApplicableToDocument(const std::shared_ptr<Workspace>&) const override { return true; }
};

// Replaces the selection of a frame's dense cloud by points chosen by masks or by colour.
class TaskSelectDensePoints : public TaskOf<TaskSelectDensePoints> {
  public:
    static constexpr const char* kName = "SelectDensePoints";
    static constexpr int kScope = FrameScope;

    std::int32_t method = 0;      // "method": 0 by masks, 1 by colour
    float softness = 4.0f;        // "softness", pixels
    std::int32_t tolerance = 10;  // "tolerance", 0 to 255
    std::int32_t color = 0;       // "color": red bits 0-7, green 8-15, blue 16-23
    std::int32_t channels = 7;    // "channels": 1 R, 2 G, 4 B, 16 H, 32 S, 64 L
    KeySet cameras;               // "cameras"

    // The current frame holds a dense cloud (the test loads it).
    // Computes the new selection from every tile and installs it (DenseCloud::setSelection)
    // only when complete; a failed or cancelled run keeps the cloud's earlier selection.
    // Fails: null_frame, null_dense_cloud, "Unsupported method", "Can't append selection"
    // (nothing selected), reader errors, `aborted`.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Laplacian smoothing of a frame's model.
class TaskSmoothModel : public TaskOf<TaskSmoothModel> {
  public:
    static constexpr const char* kName = "SmoothModel";
    static constexpr int kScope = FrameScope;
    static constexpr std::int32_t kMaxPasses = 10000;

    std::int32_t passes = 3;        // "npasses": 0 leaves the mesh unchanged
    bool cotangentWeights = false;  // "cotangent_weghts" (the key is spelled so)

    // Status "Smoothing mesh..."; one undoable edit of the vertex positions, then the model is
    // marked modified (code 1). Fails: null_frame, null_model.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;

    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Carries marker projections from frame to frame.
class TaskTrackMarkers : public TaskOf<TaskTrackMarkers> {
  public:
    static constexpr const char* kName = "TrackMarkers";
    static constexpr int kScope = ChunkScope;

    // Frame indices; a negative index selects the last frame.
    std::int32_t frameStart = 0;  // "frame_start"
    std::int32_t frameEnd = 0;    // "frame_end"

    // For every camera of the chunk, walks from the start frame to the end frame (both clamped
    // to the last frame) one frame at a time and tracks the plane-0 projections of each frame
    // into the next; a tracked projection is stored unpinned, a pinned one is never overwritten.
    // Nothing is written before every camera's walk is done, so a failed or cancelled run leaves
    // the chunk as it was. Fails: null_chunk; "No frames in chunk"; null_camera for a camera
    // missing in a frame of the walk; "Empty pyramid" for a photo without pixels; `aborted`.
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // More than one frame and a marker.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Triangulates the tie points of an aligned chunk again from the current poses.
class TaskTriangulatePoints : public TaskOf<TaskTriangulatePoints> {
  public:
    static constexpr const char* kName = "TriangulatePoints";
    static constexpr int kScope = ChunkScope;

    float filterThreshold = 20.0f;  // "filter_threshold" (no effect on triangulation)
    float modelThreshold = 10.0f;   // "model_threshold": keypoint sizes
    float angleThreshold = 2.0f;    // "angle_threshold" (no effect on triangulation)
    std::int32_t matchLevel = 10;   // "match_level" (no effect on triangulation)
    std::int32_t minImages = 2;     // "min_image"

    // The new positions are computed on a copy and written back only when complete: a failure
    // leaves the tie points as they were. Fails: null_chunk; null_point_cloud;
    // "Can't triangulate points".
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // A frame holds tie points and a camera is aligned.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Writes undistorted copies of the photos of a frame.
class TaskUndistortPhotos : public TaskOf<TaskUndistortPhotos> {
  public:
    static constexpr const char* kName = "UndistortPhotos";
    static constexpr int kScope = FrameScope;

    bool fixPrincipalPoint = true;              // "fix_principal_point"
    bool fixPixelAspect = true;                 // "fix_pixel_aspect"
    std::string path = "{filename}.{fileext}";  // "path": file-name template
    KeySet cameras;                             // "cameras"

    // The frame's cameras a run undistorts, in the frame's order: those of `cameras`, every
    // enabled one when it is empty; cameras without a photo among them (skipped, but counted by
    // the outputs' numbers).
    std::vector<std::shared_ptr<Camera>> camerasToUndistort(const Frame& frame) const;
    // Writes each chosen camera's plane-0 photo undistorted (TIFF, JPEG at quality 99, ... by
    // the output's extension), each file under a temporary name renamed into place. The
    // template's folder part is the output folder: the file-name part must expand to a plain
    // name in it, the folder part's fields may add folders below the folder the template names
    // (its literal text, or the photos' folder for a template that begins with {imagefolder})
    // but never leave it, whether or not a root is set (confineExpandedPath), and with a network
    // root folder set (networkBasePath) the output must lie inside that root. Every output path
    // and calibration is checked before anything is written.
    // Fails: null_frame; task_parameter_error "path" for an output outside its folder or the
    // root, one that names a photo of the frame (through any path or link), or two cameras
    // sharing one output; the calibration's error (singular camera matrix, unsupported sensor),
    // naming the camera; "Image size mismatch: <photo>" for a photo of another size than its
    // sensor's (a file's header is read before anything is written, a photo held in memory when
    // it is decoded); "Can't open image: <photo>"; null_image; "Can't save image: <output>";
    // `aborted`.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // One file per chosen camera with a photo, as applyToFrame names it.
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // At least one camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

// Visits a single path parameter through ParamVisitor::paths (resolved against a confined
// root). Fails: task_parameter_error when a map holds several paths under the key.
void visitSinglePath(ParamVisitor& v, const char* key, std::string& value);

}  // namespace orb
