#pragma once

// The upload drivers: one per kind of data that can be published. A publish command fills a
// driver with the user's choices; the publish run calls package() on the job thread, which
// writes the chunk's current frame through the export tasks into a temporary folder (removed
// whatever the outcome) and keeps the file's bytes in `data`; then upload() on the interface
// thread hands them to the uploader of the chosen service and relays its status and progress.
//
//   DemUploader          service 1 4DMapper (GeoTIFF, LZW)
//   OrthomosaicUploader  service 0 Mapbox (MBTiles, "EPSG::3857"), 1 4DMapper (GeoTIFF, JPEG)
//   ModelUploader        service 1 Sketchfab (zip of model.obj, its material and JPEG textures)
//   PointsUploader       service 1 4DMapper, 2 Pointscene (LAZ in the chunk's WGS 84 UTM zone,
//                        or the local system for Pointscene when the datum has no WGS 84 link)
//
// The 4DMapper box is always given in the system of the EPSG code sent beside it: the raster's
// output system for DEM and orthomosaic (which must carry an EPSG code), the UTM zone for points.
// A resolution that is not a positive finite number, or one that would make a raster of more
// than kMaxPackagePixels, is refused before anything is written; so are zoom levels outside
// 0..30 and a tile size other than 256, 512, 1024 or 2048.
//
// Status values: -1 before an uploader answered (the run's reset), otherwise the uploader's
// (uploader.h); `error` carries the uploader's reason for a status 0.
//
// Owns: the uploader it makes (as its Qt child) and the package bytes. Borrows: the chunk
// pointer, valid while the command runs; the network manager of installPublishNetwork.
// Threads: package() on the job thread, everything else on the interface thread; nothing else
// touches the driver while package() runs. Fails: package() throws (null_chunk, null_frame,
// null_elevation ..., std::runtime_error with the reason, the export tasks' own errors,
// `aborted`); upload() never throws and ends with finished().

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>

#include "crs/coordinate_system.h"
#include "foundation/progress.h"

namespace orb {

class Chunk;
class UploaderBase;

// Largest raster (pixels) a GeoTIFF package may have.
inline constexpr double kMaxPackagePixels = 4.0 * 1024 * 1024 * 1024;
// Highest web tile level.
inline constexpr int kMaxPublishLevel = 30;

class UploadDriver : public QObject {
    Q_OBJECT
  public:
    explicit UploadDriver(const std::shared_ptr<Chunk>& chunkRef);
    ~UploadDriver() override;

    // Builds the package into `data` (progress 0 to 10); true when it is not empty.
    bool package(const ProgressCallback& progress);

    int service = 0;                      // the service id (see the table above)
    const std::shared_ptr<Chunk>& chunk;  // the chunk whose current frame is published
    QByteArray data;                      // the package
    QByteArray reply;                     // body of the service's last answer
    int status = -1;                      // its status; -1 before any answer
    QString error;                        // the uploader's reason for status 0
    bool cancelled = false;               // the user's cancel ended the upload

  public Q_SLOTS:
    // Starts the upload of `data`; finished() at once when it is empty or the service unknown.
    void upload();
    void uploadFinished(int status, const QByteArray& reply);

  Q_SIGNALS:
    // A cancel request, relayed to the uploader (every service can be aborted).
    void aborted();
    void finished();
    void statusChanged(const char* text);
    void progressChanged(double percent);
    void subrangeChanged(double from, double to);
    // The uploader's bytes of the package's request handed to the network, of `total`.
    void bytesSent(qint64 sent, qint64 total);

  protected:
    // The package's bytes, written with `progress`.
    virtual QByteArray writePackage(const ProgressCallback& progress) = 0;
    virtual const char* packagingText() const = 0;
    // The uploader for `service` with its inputs, or null for an unknown service.
    virtual UploaderBase* makeUploader() = 0;

  private:
    QPointer<UploaderBase> uploader_;
    bool cancelRequested_ = false;  // aborted() came before an uploader was made
};

// The fields the raster drivers share.
class RasterUploadDriver : public UploadDriver {
    Q_OBJECT
  public:
    using UploadDriver::UploadDriver;
    int tileSize = 256;                 // Mapbox tile edge, pixels (orthomosaic only)
    int minLevel = -1;                  // first zoom level, -1 automatic (orthomosaic only)
    int maxLevel = -1;                  // last zoom level, -1 automatic (orthomosaic only)
    QByteArray owner;                   // Mapbox account
    QByteArray token;                   // Mapbox access token
    QByteArray title;                   // Mapbox tile set name (orthomosaic only)
    QByteArray description;             // Mapbox tile set description (orthomosaic only)
    CoordinateSystem coordinateSystem;  // the GeoTIFF's system; it must carry an EPSG code
    double resolution = 0;              // GeoTIFF ground resolution, metres per pixel, > 0
    QByteArray email, password;         // 4DMapper account
    double west = std::numeric_limits<double>::max(), south = std::numeric_limits<double>::max();
    double east = -std::numeric_limits<double>::max(), north = -std::numeric_limits<double>::max();
    QByteArray epsgCode;     // set by packaging
    QByteArray projectName;  // set by packaging
    int compression = 7;     // TIFF compression of the orthomosaic GeoTIFF (7 JPEG)
    int quality = 90;        // its JPEG quality

  protected:
    UploaderBase* makeUploader() override;
    // The 4DMapper kind of the data.
    virtual int dataType() const = 0;
    // Checks the resolution and sets epsgCode, the box and projectName from the source.
    void prepareGeoTiff(double sourceWidth, double sourceHeight, double sourcePixel,
                        const std::array<double, 4>& extent);
};

class DemUploader : public RasterUploadDriver {
    Q_OBJECT
  public:
    using RasterUploadDriver::RasterUploadDriver;

  protected:
    QByteArray writePackage(const ProgressCallback& progress) override;
    const char* packagingText() const override { return "Packaging DEM..."; }
    int dataType() const override { return 1; }
};

class OrthomosaicUploader : public RasterUploadDriver {
    Q_OBJECT
  public:
    using RasterUploadDriver::RasterUploadDriver;

  protected:
    QByteArray writePackage(const ProgressCallback& progress) override;
    const char* packagingText() const override { return "Packaging orthomosaic..."; }
    int dataType() const override { return 0; }
};

class ModelUploader : public UploadDriver {
    Q_OBJECT
  public:
    using UploadDriver::UploadDriver;
    QByteArray token, title, description;  // Sketchfab token and the model's texts
    bool textured = false;                 // set by packaging: texture and texture coordinates

  protected:
    QByteArray writePackage(const ProgressCallback& progress) override;
    const char* packagingText() const override { return "Packaging model..."; }
    UploaderBase* makeUploader() override;
};

class PointsUploader : public UploadDriver {
    Q_OBJECT
  public:
    using UploadDriver::UploadDriver;
    QByteArray email;         // 4DMapper account
    QByteArray username;      // Pointscene account
    QByteArray password;      // either service's password
    bool denseCloud = true;   // the dense cloud, else the tie points
    bool pointColors = true;  // write point colours
    std::set<int> classes;    // point classes written; empty: all
    double west = std::numeric_limits<double>::max(), south = std::numeric_limits<double>::max();
    double east = -std::numeric_limits<double>::max(), north = -std::numeric_limits<double>::max();
    QByteArray epsgCode, projectName;  // set by packaging

    // The system the points are written in: the WGS 84 UTM zone of the chunk's origin, or
    // "LOCAL" for Pointscene when the chunk has no WGS 84 link. Fails: null_chunk;
    // std::runtime_error "Unsupported datum transformation".
    CoordinateSystem exportCrs() const;

  protected:
    QByteArray writePackage(const ProgressCallback& progress) override;
    const char* packagingText() const override { return "Packaging point cloud..."; }
    UploaderBase* makeUploader() override;
};

// The project's name for the services: the project file's name without its extension, or
// "Untitled" when the project was never saved.
QByteArray publishProjectName(const std::shared_ptr<Chunk>& chunk);

}  // namespace orb
