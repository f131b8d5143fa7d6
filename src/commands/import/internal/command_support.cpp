#include "commands/import/internal/command_support.h"

#include <QCoreApplication>
#include <QSettings>

#include "commands/framework/abstract_command.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"

namespace orb::internal {

namespace {

std::vector<std::shared_ptr<Frame>> framesOfChunk(const Chunk& chunk,
                                                  const std::set<std::uint64_t>& positions) {
    KeySet keys = chunk.frameKeysAt(std::set<std::size_t>(positions.begin(), positions.end()));
    if (keys.empty()) {
        keys = chunk.frameKeys();
    }
    return chunk.framesByKeys(keys);
}

}  // namespace

std::vector<std::shared_ptr<Frame>> chooseFrames(const std::shared_ptr<Chunk>& chunk,
                                                 const std::set<std::uint64_t>& positions,
                                                 bool wholeWorkspace) {
    if (!chunk) {
        throw null_chunk();
    }
    if (!wholeWorkspace) {
        return framesOfChunk(*chunk, positions);
    }
    const std::shared_ptr<Workspace> workspace = workspaceOf(chunk);
    if (!workspace) {
        throw null_document();
    }
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& each : workspace->chunks()) {
        for (const std::shared_ptr<Frame>& frame : framesOfChunk(*each, positions)) {
            frames.push_back(frame);
        }
    }
    return frames;
}

void walkFrames(
    const std::vector<std::shared_ptr<Frame>>& frames, const ProgressCallback& progress,
    const std::function<void(const std::shared_ptr<Frame>&, const ProgressCallback&)>& step) {
    const double n = static_cast<double>(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double from = static_cast<double>(i) * 100.0 / n;
        const double to = static_cast<double>(i + 1) * 100.0 / n;
        const ProgressAdaptor slice(progress, from, to, false);
        step(frames[i], slice);
        progress.setProgress(to);
    }
}

int settingsInt(QSettings& settings, const char* key, int fallback) {
    bool ok = false;
    const int value = settings.value(QString::fromUtf8(key), fallback).toInt(&ok);
    return ok ? value : fallback;
}

std::pair<std::string, std::string> splitTemplate(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), path};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string translated(const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
}

}  // namespace orb::internal
