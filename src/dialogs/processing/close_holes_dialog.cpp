#include "dialogs/processing/close_holes_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <numeric>

#include "commands/framework/abstract_command.h"
#include "dialogs/progress/progress_dialog.h"
#include "dialogs/progress/small_widgets.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "mesh/generation/mesh_hole_closing.h"
#include "mesh/generation/mesh_topology_repair.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

constexpr int kMaxLevel = 100;
// Face flag bit 1: the model view leaves the face out.
constexpr std::uint32_t kHiddenFace = 2;
// The model's change code for a redraw of data that does not change: the preview is taken back
// before anything is kept, so the window must not count it as an edit.
constexpr int kRedrawOnly = 0;

}  // namespace

CloseHolesDialog::CloseHolesDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("CloseHolesDialog");
    setWindowTitle(tr("Close Holes"));
    resize(347, 124);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Level:"), this));
    sliderLevel_ = new QSlider(Qt::Horizontal, this);
    sliderLevel_->setObjectName("sliderLevel");
    sliderLevel_->setRange(0, kMaxLevel);
    sliderLevel_->setTickPosition(QSlider::TicksBelow);
    sliderLevel_->setTickInterval(kMaxLevel);
    layout->addWidget(sliderLevel_);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel("0%", this));
    ends->addStretch(1);
    ends->addWidget(new QLabel("100%", this));
    layout->addLayout(ends);
    addCentredOkCancel(this, layout);
}

CloseHolesDialog::~CloseHolesDialog() {
    restoreMesh();  // however the dialog ends, the mesh keeps only its own faces
}

std::size_t CloseHolesDialog::previewFaceCount() const {
    return holes_.empty() ? 0 : holes_.back().end - facesBefore_;
}

std::size_t CloseHolesDialog::shownPreviewFaceCount() const {
    std::size_t shown = 0;
    for (const PreviewHole& h : holes_) {
        for (std::size_t f = h.first; mesh_ && f < h.end && f < mesh_->faces.size(); ++f) {
            shown += (mesh_->faces[f].flags & kHiddenFace) == 0 ? 1 : 0;
        }
    }
    return shown;
}

void CloseHolesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (task) {
        // The task reads a negative level as its absolute value; the slider clamps the rest.
        sliderLevel_->setValue(std::abs(task->level));
    }
    if (prepared_) {
        return;  // a second show (the window restored) keeps the preview it has
    }
    prepared_ = true;
    preparePreview();
    applyLevel();
    connect(sliderLevel_, &QSlider::valueChanged, this, &CloseHolesDialog::applyLevel);
}

void CloseHolesDialog::preparePreview() {
    if (!model) {
        return;
    }
    std::vector<MeshHole> holes;
    std::vector<std::uint8_t> marks;
    try {
        // As the task finds them: on the mesh without the faces its repair removes.
        runWithProgressDialog(this, [&](const ProgressCallback& progress) {
            CmdFixMesh repair(model.get());
            repair.analyze(progress);
            marks = repair.marks();
            const std::shared_ptr<Mesh> mesh = model->mesh();
            Mesh repaired;
            repaired.vertices = mesh->vertices;
            for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
                if (f >= marks.size() || marks[f] == 0) {
                    repaired.faces.push_back(mesh->faces[f]);
                }
            }
            holes = findMeshHoles(repaired);
        });
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return;
    }
    mesh_ = model->mesh();
    Mesh& mesh = *mesh_;
    facesBefore_ = mesh.faces.size();
    texFacesBefore_ = mesh.texFaces.size();
    texVerticesBefore_ = mesh.texVertices.size();
    textured_ = !mesh.texFaces.empty();
    for (std::size_t f = 0; f < marks.size() && f < facesBefore_; ++f) {
        if (marks[f] != 0) {
            repaired_.emplace_back(f, mesh.faces[f].flags);
            mesh.faces[f].flags |= kHiddenFace;
        }
    }
    // Smallest first, as the task appends them, so that OK makes these very faces in this order.
    std::vector<std::size_t> order(holes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return holes[a].area < holes[b].area; });
    for (const std::size_t index : order) {
        const MeshHole& hole = holes[index];
        PreviewHole h;
        h.first = mesh.faces.size();
        h.area = hole.area;
        for (const auto& t : hole.triangles) {
            Mesh::Face face;
            face.v = t;
            face.flags = Mesh::kSelected | kHiddenFace;
            mesh.faces.push_back(face);
        }
        h.end = mesh.faces.size();
        holes_.push_back(h);
    }
    if (textured_ && mesh.faces.size() > facesBefore_) {
        // Every preview face samples one texture vertex, as the filled faces will.
        mesh.texVertices.push_back({0, 0});
        const auto t = static_cast<std::uint32_t>(texVerticesBefore_);
        mesh.texFaces.resize(texFacesBefore_ + (mesh.faces.size() - facesBefore_),
                             Mesh::TexFace{{t, t, t}, 0});
    }
    model->notifyModified(kRedrawOnly);
    model->updateSelection();
}

void CloseHolesDialog::applyLevel() {
    if (!mesh_ || holes_.empty()) {
        return;
    }
    std::vector<MeshHole> areas(holes_.size());
    for (std::size_t i = 0; i < holes_.size(); ++i) {
        areas[i].area = holes_[i].area;
        for (std::size_t f = holes_[i].first; f < holes_[i].end; ++f) {
            mesh_->faces[f].flags |= kHiddenFace;
        }
    }
    // The budget of the task itself, so that the preview is what OK will make.
    for (const std::size_t i : holesWithinBudget(areas, sliderLevel_->value())) {
        for (std::size_t f = holes_[i].first; f < holes_[i].end; ++f) {
            mesh_->faces[f].flags &= ~kHiddenFace;
        }
    }
    model->updateSelection();
}

void CloseHolesDialog::restoreMesh() {
    if (!mesh_) {
        return;
    }
    Mesh& mesh = *mesh_;
    if (mesh.faces.size() >= facesBefore_) {
        mesh.faces.resize(facesBefore_);
    }
    for (const auto& [face, flags] : repaired_) {
        if (face < mesh.faces.size()) {
            mesh.faces[face].flags = flags;
        }
    }
    if (textured_) {
        if (mesh.texFaces.size() >= texFacesBefore_) {
            mesh.texFaces.resize(texFacesBefore_);
        }
        if (mesh.texVertices.size() >= texVerticesBefore_) {
            mesh.texVertices.resize(texVerticesBefore_);
        }
    }
    mesh_.reset();
    holes_.clear();
    repaired_.clear();
    if (model) {
        model->notifyModified(kRedrawOnly);
        model->updateSelection();
    }
}

void CloseHolesDialog::accept() {
    restoreMesh();  // the task makes the change, from the mesh as it was
    if (task) {
        task->level = sliderLevel_->value();
    }
    QDialog::accept();
}

void CloseHolesDialog::reject() {
    restoreMesh();
    QDialog::reject();
}

}  // namespace orb
