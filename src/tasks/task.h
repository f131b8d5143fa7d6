#pragma once

// The task interface: every processing step is a task, a small value object whose fields are the
// step's parameters, set to fixed defaults by its default constructor, changed by code or from a
// ParamMap, and applied to one frame, one chunk, a set of frames or the whole document as its
// scope says. The commands, the batch list, scripting and the processing nodes drive every task
// the same way: construct (directly or by name, task_registry.h), set parameters, optionally ask
// whether it applies, apply.
//
// A new task derives from TaskOf<itself> (which gives it its type number, copying and the
// parameter exchange), names itself with `static constexpr const char* kName`, lists its
// parameters in visitParams and overrides the operations of its scope; its name goes into the
// table of task_registry.cpp.
//
// Results: a task builds its new result beside the old one and installs it only when the build
// succeeded, so a failed or cancelled run leaves the frame or chunk as it was.
//
// Threads: a task runs entirely on its caller's thread and takes no lock of its own; one task
// object is not used by two threads at once.

#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "document/model/entity_table.h"
#include "foundation/progress.h"
#include "foundation/variant.h"
#include "tasks/task_params.h"

namespace orb {

class Chunk;
class Frame;
class Workspace;

// One file a run of a task writes under a file-name template of its parameters, named as the run
// names it before it writes anything.
struct TaskOutput {
    std::string key;     // the parameter whose template names the file ("path", "path_depth")
    std::string path;    // the file as the run writes it: expanded, confined, as the run opens it
    std::string object;  // whose file it is when the template names one per object of the frame
                         // ("camera \"IMG_1.JPG\"", "station \"S1\""); empty for the frame's
                         // or the chunk's own file
    bool companion = false;  // written with the main file named before it (the same key and
                             // object), from its name: a model's material library and textures,
                             // an image's side files; what reads the main file reads it too
};

// What a task is applied to.
enum TaskScope : int {
    FrameScope = 0,
    ChunkScope = 1,
    DocumentScope = 2,
};

class AbstractTask {
  public:
    AbstractTask() = default;
    virtual ~AbstractTask();

    // Identity: the type number (the name's position in the registry's table), the scope and the
    // name by which the registry creates the task.
    virtual int type() const = 0;
    virtual int scope() const = 0;
    virtual std::string name() const = 0;

    // Applies the task to one frame. Base: std::runtime_error "Not implemented".
    virtual void applyToFrame(const std::shared_ptr<Frame>& frame,
                              const ProgressCallback& progress);
    // Base: false.
    virtual bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const;
    // Base: a frame task walks the chunk's frames in order, frame i taking the progress slice
    // [i 100 / n, (i + 1) 100 / n]; other scopes: "Not implemented". A frame's failure ends the
    // walk; frames done before keep their results.
    virtual void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                              const ProgressCallback& progress);
    // Base: a frame task applies when some frame of the chunk does; other scopes: false.
    virtual bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const;
    // What the chunk lacks for the task, as the end of a sentence about the chunk ("has no dense
    // cloud", "is not referenced"): the first of its needs the chunk does not meet, for the
    // message of a step refused on it. "" for a null chunk, a chunk the task applies to, or a
    // task that does not say (base).
    virtual std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const;
    // Base: "Not implemented".
    virtual void applyToDocument(const std::shared_ptr<Workspace>& document,
                                 const ProgressCallback& progress);
    // Base: false.
    virtual bool isApplicableToDocument(const std::shared_ptr<Workspace>& document) const;
    // The walk of applyToChunk over the frames with the given keys, in ascending key order; keys
    // naming no frame are skipped. Fails: "Not implemented" unless the scope is the frame.
    void applyToFrames(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys,
                       const ProgressCallback& progress);

    // Adds every parameter that differs from a default-constructed task of the same class to
    // `params` (other entries stay). With a confined root, paths are written relative to it.
    // Fails: task_parameter_error for a path outside a confined root.
    void saveParams(ParamMap& params, const PathRoot& root = {}) const;
    // Reads the task's keys from `params`; a missing key keeps its value (unless it follows from
    // the keys given, completeLoadedParams), an unknown key is ignored. Fails: task_parameter_error
    // naming the key of a wrong type, an out-of-range value, a missing required key or a path
    // outside a confined root; the task is then unchanged.
    void loadParams(const ParamMap& params, const PathRoot& root = {});
    // A task of the same class with the same parameters.
    std::unique_ptr<AbstractTask> copy() const { return cloneTask(); }
    // Checks the current parameters (as set by code) against their ranges and rules.
    // Fails: task_parameter_error naming the key. Every apply operation calls it first.
    void validateParams() const;
    // The check that the task holds what no run of it can do without, whatever the document: the
    // file it reads or writes, which every task that reads or writes one names "path"
    // (checkPathNamed). Asked of every job of a batch (the batch loader, the job editor, a
    // network batch as the server takes it and before a client sends it: taskRefusal). Fails:
    // task_parameter_error "Invalid parameter \"path\": missing" for a "path" that names
    // nothing. An override may judge by the task's other parameters (Import Masks' methods that
    // read no file).
    virtual void checkNeededParams() const;

    // The files a run writes under the templates of its parameters, as the run names them (the
    // same expansion, frame numbers, confinement to the network root), before anything is
    // written: those of a frame task's run on `frame`, of a chunk task's run on `chunk`. One
    // entry per file a template names, none for the files derived from it (textures beside a
    // model, a Shapefile's parts). A task that writes no files from templates names none (base).
    // Fails: as the run's own naming (task_parameter_error for a path outside its folder or the
    // root); the document's loading errors pass.
    virtual std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const;
    virtual std::vector<TaskOutput> chunkOutputs(const std::shared_ptr<Chunk>& chunk) const;
    // Whether the class names its outputs (overrides frameOutputs or chunkOutputs): a task that
    // does not is never asked, and nothing of the document is loaded for it.
    virtual bool namesOutputs() const = 0;
    // The files a run reads under the paths of its parameters (an import's file, per camera where
    // its template names one per camera), as the run opens them: those of a frame task's run on
    // `frame`, of a chunk task's run on `chunk`. A batch takes a file one of its jobs reads as
    // used by then: a later job may write it again without losing what an earlier job wrote
    // there (tasks/planned_outputs.h). A task that reads no such file names none (base).
    // Fails: as the run's own naming; the document's loading errors pass.
    virtual std::vector<std::string> frameInputs(const std::shared_ptr<Frame>& frame) const;
    virtual std::vector<std::string> chunkInputs(const std::shared_ptr<Chunk>& chunk) const;
    // Whether the class names its inputs (overrides frameInputs or chunkInputs).
    virtual bool namesInputs() const = 0;

    // The task's parameters, described to `visitor` (base: none).
    virtual void visitParams(ParamVisitor& visitor);
    // Every key loadParams reads (paramKeys of the description): any other key of a map is one
    // the task ignores.
    std::set<std::string> paramKeys() const;

  protected:
    AbstractTask(const AbstractTask&) = default;
    AbstractTask& operator=(const AbstractTask&) = default;

    // Rules between parameters (a camera that a mode needs, say), checked after the ranges.
    // Fails: task_parameter_error naming the key. Base: nothing.
    virtual void checkParamRules() const;
    // Parameters a loaded map leaves out that follow from those it gives (an export's format
    // from its path's extension), set on the loaded copy before the rules are checked; `params`
    // is the map loadParams read. Base: nothing.
    virtual void completeLoadedParams(const ParamMap& params);

    virtual std::unique_ptr<AbstractTask> cloneTask() const = 0;
    virtual std::unique_ptr<AbstractTask> defaultTask() const = 0;
    // Copies the parameters of `other`, a task of the same class.
    virtual void assignTask(const AbstractTask& other) = 0;

  private:
    void walkFrames(const std::vector<std::shared_ptr<Frame>>& frames,
                    const ProgressCallback& progress);
};

// The type number of a task name: its position in the registry's table; -1 for an unknown name.
int taskTypeOf(const std::string& name);

// The base of every task class: identity from Derived::kName and kScope, copying for the
// parameter exchange.
template <class Derived>
class TaskOf : public AbstractTask {
  public:
    int type() const override { return taskTypeOf(Derived::kName); }
    int scope() const override { return Derived::kScope; }
    std::string name() const override { return Derived::kName; }
    bool namesOutputs() const override {
        // An inherited member's pointer is of the base's type, an overriding one of Derived's.
        return !std::is_same_v<decltype(&Derived::frameOutputs),
                               decltype(&AbstractTask::frameOutputs)> ||
               !std::is_same_v<decltype(&Derived::chunkOutputs),
                               decltype(&AbstractTask::chunkOutputs)>;
    }
    bool namesInputs() const override {
        return !std::is_same_v<decltype(&Derived::frameInputs),
                               decltype(&AbstractTask::frameInputs)> ||
               !std::is_same_v<decltype(&Derived::chunkInputs),
                               decltype(&AbstractTask::chunkInputs)>;
    }

  protected:
    std::unique_ptr<AbstractTask> cloneTask() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    std::unique_ptr<AbstractTask> defaultTask() const override {
        return std::make_unique<Derived>();
    }
    void assignTask(const AbstractTask& other) override {
        static_cast<Derived&>(*this) = static_cast<const Derived&>(other);
    }
};

}  // namespace orb
