/*
 * Pairs mesh files with frame positions of a chunk and imports them one after another.
 * configureChunk takes the files from the given list or the dialog, settles the format and leaves
 * the pairs in assignment; processChunk then works through them, and createChunkTasks turns the
 * same pairs into network records. One filter table serves the dialog's list, the stored format
 * number and the extension test, so the three agree. Configuration has to come first: with an
 * empty assignment there is nothing to import or record.
 */
#include "commands/import/model_import_command.h"

#include <QFileInfo>
#include <QSettings>
#include <stdexcept>

#include "commands/import/import_settings.h"
#include "commands/import/internal/command_support.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/network_base_path.h"

namespace orb {

namespace {

struct ModelFilter {
    const char* text;
    int format;
};

// The first row is also the fallback of modelImportFilter, so OBJ has to stay on top. A format
// number may appear once only, since the lookups stop at the first match, and a text must hold its
// extension as "*.ext" before ")" or a space, or isModelImportFile won't find it.
constexpr ModelFilter kModelFilters[] = {
    {"Wavefront OBJ (*.obj)", 1}, {"3DS models (*.3ds)", 2},   {"OpenCTM models (*.ctm)", 11},
    {"COLLADA (*.dae)", 5},       {"Stanford PLY (*.ply)", 4}, {"STL models (*.stl)", 12},
    {"Autodesk FBX (*.fbx)", 9},  {"Autodesk DXF (*.dxf)", 8}, {"U3D models (*.u3d)", 6},
};

// Keeps the given files that are models; false (after the warning) when they mix formats.
bool keepModelFiles(const std::vector<std::string>& given, std::vector<std::string>& kept,
                    QString& extension) {
    for (const std::string& path : given) {
        if (!isModelImportFile(path)) {
            continue;
        }
        // Lower case and with the dot: "y.OBJ" gives ".obj" and so agrees with "x.obj".
        const QString dotted =
            QLatin1Char('.') + QFileInfo(QString::fromStdString(path)).suffix().toLower();
        // The first model sets the extension for the rest. On a refusal kept already holds the
        // earlier files, so the caller must not go on with it.
        if (!extension.isEmpty() && extension != dotted) {
            commandDialogs().showError(
                internal::translated("Errors", "Can't import models with different formats"));
            return false;
        }
        kept.push_back(path);
        extension = dotted;
    }
    return true;
}

}  // namespace

QStringList modelImportFilters() {
    QStringList filters;
    for (const ModelFilter& f : kModelFilters) {
        filters << QString::fromUtf8(f.text);
    }
    return filters;
}

int modelImportFormat(const QString& filter, int fallback) {
    for (const ModelFilter& f : kModelFilters) {
        if (filter == QString::fromUtf8(f.text)) {
            return f.format;
        }
    }
    return fallback;
}

QString modelImportFilter(int format) {
    for (const ModelFilter& f : kModelFilters) {
        if (f.format == format) {
            return QString::fromUtf8(f.text);
        }
    }
    // Formats 3, 7 and 10, for instance, have no row and end here.
    return QString::fromUtf8(kModelFilters[0].text);
}

bool isModelImportFile(const std::string& path) {
    const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
    if (suffix.isEmpty()) {
        return false;
    }
    const QString pattern = QStringLiteral("*.") + suffix;
    for (const ModelFilter& f : kModelFilters) {
        // "(*.obj)", "(*.3ds)": the pattern followed by ")" or a space, so ".ob" is none.
        const QString text = QString::fromUtf8(f.text);
        if (text.contains(pattern + QLatin1Char(')')) ||
            text.contains(pattern + QLatin1Char(' '))) {
            return true;
        }
    }
    return false;
}

bool CommandImportModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    // A default task is asked, so the answer depends on the chunk and not on this command's
    // settings.
    return TaskImportModel().isApplicableToChunk(chunk);
}

bool CommandImportModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    importTask.format = setting::kImportModelFormat.value(settings);
    selectedFilter = modelImportFilter(importTask.format);
    // keepModelFiles appends, so files of an earlier configuration have to go first.
    modelFiles.clear();
    if (!givenFiles.empty()) {
        QString extension;
        // Given files of which none is a model: nothing to import, and no file dialog either.
        if (!keepModelFiles(givenFiles, modelFiles, extension) || modelFiles.empty()) {
            return false;
        }
        // Counted after the filtering: "x.obj" with "photo.jpg" is one model and passes for a
        // single frame.
        if (modelFiles.size() >= 2 && chunk->frameCount() == 1) {
            commandDialogs().showError(
                internal::translated("Errors", "Can't import multiple models to the same frame"));
            return false;
        }
        for (const QString& filter : modelImportFilters()) {
            // A substring search is enough here, because keepModelFiles lets only whole extensions
            // through.
            if (filter.contains(extension)) {
                selectedFilter = filter;
            }
        }
    }
    const std::size_t frameCount = chunk->frameCount();
    // The dialog asks for the files when none were given, confirms the system and shift and,
    // with several frames, assigns the files.
    const bool accepted = commandDialogs().configureChunk(*this, chunk);
    if (modelFiles.empty()) {
        return false;
    }
    // Stored before the test of accepted, so the filter is remembered even when the dialog was
    // cancelled after files were chosen. A text outside the table keeps the format read from the
    // settings.
    importTask.format = modelImportFormat(selectedFilter, importTask.format);
    setting::kImportModelFormat.setValue(settings, importTask.format);
    if (!accepted) {
        return false;
    }
    // A single frame needs no choice: the first file goes to position 0. With several frames the
    // dialog must have filled assignment, or the command is not run.
    if (frameCount <= 1) {
        assignment[0] = modelFiles.front();
    }
    return !assignment.empty();
}

void CommandImportModel::processChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback& progress) {
    if (!isApplicable(chunk)) {
        throw std::runtime_error("Operation not applicable");
    }
    const double n = static_cast<double>(assignment.size());
    std::size_t i = 0;
    for (const auto& [position, file] : assignment) {
        // With four files the second one reports from 25 to 50. An empty assignment makes n zero,
        // but then the loop body with its division is never entered.
        const double to = static_cast<double>(i + 1) * 100.0 / n;
        const ProgressAdaptor slice(progress, static_cast<double>(i) * 100.0 / n, to, false);
        // The one task is reused, and only its path changes from frame to frame.
        importTask.path = file;
        importTask.applyToFrame(chunk->frameAt(position), slice);
        progress.setProgress(to);
        ++i;
    }
}

bool CommandImportModel::createChunkTasks(std::vector<NetworkTask>& tasks,
                                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    const PathRoot root{networkBasePath()};
    // Collected aside, so an exception halfway leaves the caller's list as it was.
    std::vector<NetworkTask> made;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        const std::vector<std::shared_ptr<Frame>> frames = chunk->framesNoLoad();
        for (const auto& [position, file] : assignment) {
            // The same assignment serves each chunk, and chunks may differ in length; a position
            // beyond this one's frames is skipped, while processChunk hands it to the task.
            if (position >= frames.size()) {
                continue;
            }
            // A copy, so importTask keeps its own path.
            TaskImportModel one = importTask;
            one.path = file;
            ParamMap params;
            one.saveParams(params, root);
            made.emplace_back(TaskImportModel::kName, params,
                              std::vector<std::shared_ptr<Frame>>{frames[position]});
        }
    }
    tasks.insert(tasks.end(), made.begin(), made.end());
    return true;
}

}  // namespace orb
