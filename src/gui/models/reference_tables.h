#pragma once

// The three tables of the Reference pane over the conventions of reference_table.h.
//
// Cameras (13 columns): label; location x, y, z (source, error or estimate by view mode, the
// estimate being the aligned camera's antenna position in the chunk's coordinate system); location
// accuracy (x and y paired, z lone); location error length (m); yaw, pitch, roll (degrees);
// rotation accuracy (pitch and roll paired, yaw lone); rotation error length; the error cache's
// projection count and reprojection error (pixels). One total row, "Total Error", over the checked
// cameras.
//
// Markers (8 columns): label; location x, y, z; accuracy; error length; projections; pixel error.
// Three total rows: "Total Error" (a heading), "Control points" (checked markers) and "Check
// points" (the others). A marker without a counted projection has no pixel error and no location
// error.
//
// Scale bars (4 columns): label; distance (source, error or estimate); accuracy (one number);
// error. Three total rows: "Total Error", "Control scale bars", "Check scale bars".
//
// Locations are in the chunk's coordinate system; errors are estimated minus source in metres
// along the local frame's axes (east, north, up for geographic and projected systems); rotation
// errors are wrapped into -180..180 degrees.
//
// Threads: interface thread only (the camera table's error cache computes on its own thread and
// hands results back queued). Fails: as reference_table.h.

#include <QItemSelectionModel>

#include <map>
#include <memory>
#include <vector>

#include "gui/models/error_cache.h"
#include "gui/models/reference_table.h"

namespace orb {

class CameraBase;
class MarkerBase;
class ScalebarBase;

class ItemModelReferenceCameras : public ReferenceTableModel {
  public:
    enum Column : int {
        kLabel = 0,
        kX = 1,
        kY = 2,
        kZ = 3,
        kAccuracy = 4,
        kError = 5,
        kYaw = 6,
        kPitch = 7,
        kRoll = 8,
        kAccuracyYpr = 9,
        kErrorYpr = 10,
        kProjections = 11,
        kErrorPix = 12,
        kColumnCount = 13,
    };
    struct Row : ReferenceRowHead {
        std::weak_ptr<CameraBase> item;
        vector3<double> sourceLocation, sourceRotation, locationError, rotationError;
        vector3<double> estimatedLocation, estimatedRotation, locationAccuracy, rotationAccuracy;
        bool locationPresent = false, rotationPresent = false;
        bool altitudePresent = false;  // a GPS position without one shows its altitude empty
        bool locationErrorValid = false, rotationErrorValid = false;
        bool estimatedLocationValid = false, estimatedRotationValid = false;
        bool ownLocationAccuracy = false, ownRotationAccuracy = false;
    };

    explicit ItemModelReferenceCameras(QObject* parent = nullptr);
    ~ItemModelReferenceCameras() override;

    int cameraKeyAt(int row) const { return keyAt(row); }
    void setSelectedChecked(bool checked) override;
    ErrorCache& errorCache() { return cache_; }

  protected:
    int columns() const override { return kColumnCount; }
    int totalRowCount() const override { return 1; }
    QStringList captions() const override;
    int rows() const override { return static_cast<int>(rows_.size()); }
    const ReferenceRowHead& head(int row) const override { return rows_[row]; }
    QVariant cellValue(int row, int column, int role) const override;
    int stageRows(const std::shared_ptr<Chunk>& chunk,
                  const std::shared_ptr<Frame>& frame) override;
    void commitRows() override {
        rows_.swap(staged_);
        staged_.clear();
    }
    void clearRows() override {
        rows_.clear();
        rowOfKey_.clear();
    }
    void computeValues(const std::shared_ptr<Chunk>& chunk) override;
    void permuteRows(const std::vector<int>& order) override;
    void rowsChanged() override;
    bool itemAlive(int row) const override { return !rows_[row].item.expired(); }
    bool itemSelected(int row) const override;
    bool setItemEnabled(int row, bool enabled) override;
    void setItemLabel(int row, const std::string& label) override;
    void clearCell(int row, int column) override;
    [[nodiscard]] bool editCell(int row, int column, const QVariant& value) override;
    bool alwaysEditable(int column) const override;
    bool sourceEditable(int column) const override;

  private:
    void computeRow(Row& row, const Chunk& chunk, const Frame& frame) const;
    void onErrorLoaded(EntityKey camera);

    std::vector<Row> rows_;
    std::vector<Row> staged_;
    std::map<int, int> rowOfKey_;
    ErrorCache cache_;
};

class ItemModelReferenceMarkers : public ReferenceTableModel {
  public:
    enum Column : int {
        kLabel = 0,
        kX = 1,
        kY = 2,
        kZ = 3,
        kAccuracy = 4,
        kError = 5,
        kProjections = 6,
        kErrorPix = 7,
        kColumnCount = 8,
    };
    // Row kinds: 3 a marker; 0 the "Total Error" heading; 1 control points; 2 check points.
    struct Row : ReferenceRowHead {
        std::weak_ptr<MarkerBase> item;
        vector3<double> sourceLocation, locationError, estimatedLocation, accuracy;
        int projections = 0;
        double pixelError = 0;
        bool locationPresent = false, errorValid = false, estimatedValid = false;
        bool pixelErrorValid = false, ownAccuracy = false;
    };

    explicit ItemModelReferenceMarkers(QObject* parent = nullptr);

    int markerKeyAt(int row) const { return keyAt(row); }
    void setSelectedChecked(bool checked) override;

  protected:
    int columns() const override { return kColumnCount; }
    int totalRowCount() const override { return 3; }
    QStringList captions() const override;
    int rows() const override { return static_cast<int>(rows_.size()); }
    const ReferenceRowHead& head(int row) const override { return rows_[row]; }
    QVariant cellValue(int row, int column, int role) const override;
    int stageRows(const std::shared_ptr<Chunk>& chunk,
                  const std::shared_ptr<Frame>& frame) override;
    void commitRows() override {
        rows_.swap(staged_);
        staged_.clear();
    }
    void clearRows() override { rows_.clear(); }
    void computeValues(const std::shared_ptr<Chunk>& chunk) override;
    void permuteRows(const std::vector<int>& order) override;
    bool itemAlive(int row) const override { return !rows_[row].item.expired(); }
    bool itemSelected(int row) const override;
    bool setItemEnabled(int row, bool enabled) override;
    void setItemLabel(int row, const std::string& label) override;
    void clearCell(int row, int column) override;
    [[nodiscard]] bool editCell(int row, int column, const QVariant& value) override;
    bool alwaysEditable(int column) const override { return column == kAccuracy; }
    bool sourceEditable(int column) const override { return column >= kX && column <= kZ; }
    void refreshAfterEdit() override { markDataDirty(); }

  private:
    void computeRow(Row& row, const Chunk& chunk, const Frame& frame) const;

    std::vector<Row> rows_;
    std::vector<Row> staged_;
};

class ItemModelReferenceScalebars : public ReferenceTableModel {
  public:
    enum Column : int { kLabel = 0, kDistance = 1, kAccuracy = 2, kError = 3, kColumnCount = 4 };
    // Row kinds: 3 a scale bar; 0 "Total Error"; 1 control scale bars; 2 check scale bars.
    struct Row : ReferenceRowHead {
        std::weak_ptr<ScalebarBase> item;
        double sourceDistance = 0, error = 0, estimatedDistance = 0, accuracy = 0;
        bool sourceValid = false, errorValid = false, estimateValid = false, ownAccuracy = false;
    };

    explicit ItemModelReferenceScalebars(QObject* parent = nullptr);

    int scalebarKeyAt(int row) const { return keyAt(row); }
    void setSelectedChecked(bool checked) override;

  protected:
    int columns() const override { return kColumnCount; }
    int totalRowCount() const override { return 3; }
    QStringList captions() const override;
    int rows() const override { return static_cast<int>(rows_.size()); }
    const ReferenceRowHead& head(int row) const override { return rows_[row]; }
    QVariant cellValue(int row, int column, int role) const override;
    int stageRows(const std::shared_ptr<Chunk>& chunk,
                  const std::shared_ptr<Frame>& frame) override;
    void commitRows() override {
        rows_.swap(staged_);
        staged_.clear();
    }
    void clearRows() override { rows_.clear(); }
    void computeValues(const std::shared_ptr<Chunk>& chunk) override;
    void permuteRows(const std::vector<int>& order) override;
    bool itemAlive(int row) const override { return !rows_[row].item.expired(); }
    bool itemSelected(int row) const override;
    bool setItemEnabled(int row, bool enabled) override;
    void setItemLabel(int row, const std::string& label) override;
    void clearCell(int row, int column) override;
    [[nodiscard]] bool editCell(int row, int column, const QVariant& value) override;
    bool alwaysEditable(int column) const override { return column == kAccuracy; }
    bool sourceEditable(int column) const override { return column == kDistance; }

  private:
    void computeRow(Row& row, const Chunk& chunk, const Frame& frame) const;

    std::vector<Row> rows_;
    std::vector<Row> staged_;
};

class SelectionModelReferenceCameras : public ReferenceSelectionModel {
  public:
    SelectionModelReferenceCameras(ItemModelReferenceCameras* model, QObject* parent = nullptr);

  protected:
    KeySet selectedKeys(const Frame& frame) const override;
    void setItemSelected(const Frame& frame, EntityKey key, bool selected) override;
};

class SelectionModelReferenceMarkers : public ReferenceSelectionModel {
  public:
    SelectionModelReferenceMarkers(ItemModelReferenceMarkers* model, QObject* parent = nullptr);

  protected:
    KeySet selectedKeys(const Frame& frame) const override;
    void setItemSelected(const Frame& frame, EntityKey key, bool selected) override;
};

class SelectionModelReferenceScalebars : public ReferenceSelectionModel {
  public:
    SelectionModelReferenceScalebars(ItemModelReferenceScalebars* model, QObject* parent = nullptr);

  protected:
    KeySet selectedKeys(const Frame& frame) const override;
    void setItemSelected(const Frame& frame, EntityKey key, bool selected) override;
};

}  // namespace orb
