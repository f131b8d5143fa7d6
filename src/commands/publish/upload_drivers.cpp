/*
 * Turns a chunk's current frame into one package held in memory and sends it to the chosen
 * service. package() has the driver's writePackage() export into a temporary folder and read the
 * result back into `data`; upload() then takes an uploader from makeUploader(), wires its signals
 * to the driver's own and starts it. Packaging comes first because it also fills what
 * makeUploader() hands over: the EPSG code, box and project name, or whether the model is
 * textured. A run ends in finished(), emitted directly when nothing can be sent and otherwise
 * through uploadFinished().
 */
#include "commands/publish/upload_drivers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "commands/framework/abstract_command.h"
#include "commands/publish/uploader_4dmapper.h"
#include "commands/publish/uploader_mapbox.h"
#include "commands/publish/uploader_pointscene.h"
#include "commands/publish/uploader_sketchfab.h"
#include "crs/projections.h"
#include "dem/elevation.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/raster_export/raster_format.h"
#include "formats/raster_export/raster_source.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"
#include "project/loading/workspace.h"
#include "tasks/export/dem_export_task.h"
#include "tasks/export/model_export_task.h"
#include "tasks/export/orthomosaic_export_task.h"
#include "tasks/export/points_export_task.h"

namespace orb {

namespace {

// The tile edges the Mapbox package accepts; another value is refused before the export starts.
constexpr int kTileSizes[] = {256, 512, 1024, 2048};
// The web tile grid's level-0 square, metres of Web Mercator (2 pi 6378137).
constexpr double kWebWorldSize = 40075016.68557849;
// How many times finer than the mosaic's pixel the last level's pixel may be.
constexpr double kMaxLevelOversampling = 16;

// Throws instead of returning null, so the package writers can use the frame without further
// checks. The chunk is tested first because the frame is asked of it.
std::shared_ptr<Frame> currentFrameOf(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        throw null_chunk();
    }
    std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (!frame) {
        throw null_frame();
    }
    return frame;
}

// The package folder: a fresh folder in the system's temporary folder, removed with its files
// when packaging ends, whatever the outcome.
struct PackageFolder {
    // QTemporaryDir replaces the X's to make the name unique, so two packages built at the same
    // time get separate folders. Its destructor deletes the folder, also when an export throws.
    QTemporaryDir dir{QDir::tempPath() + "/orbisculp-publish-XXXXXX"};
    PackageFolder() {
        // QTemporaryDir reports a failed creation through isValid() and not by an exception.
        // Throwing here stops packaging before a task is given a path in a folder that doesn't
        // exist.
        if (!dir.isValid()) {
            throw std::runtime_error("Can't create file");
        }
    }
    // Gives a path inside the folder without creating the file; the export task does that.
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
};

// Reads the whole file into memory, because its folder is gone once writePackage() returns. An
// empty file counts as a failure: upload() takes empty `data` to mean there is nothing to send and
// would finish without an error.
QByteArray readPackageFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        throw std::runtime_error("Can't read file: " + path);
    }
    QByteArray bytes = file.readAll();
    // readAll() also returns an empty array when reading fails, so the size test above is not
    // enough.
    if (bytes.isEmpty()) {
        throw std::runtime_error("Can't read file: " + path);
    }
    return bytes;
}

// The bare code of an EPSG system, or an empty array for any other authority: "EPSG::32633" gives
// "32633", while "EPSG::" alone gives nothing. Callers use the empty result to tell that a system
// has no code to send.
QByteArray epsgOf(const CoordinateSystem& cs) {
    const std::string authority = cs.authority();
    const std::string prefix = "EPSG::";
    // rfind() from position 0 can match only at the very start, which makes it a prefix test.
    if (authority.rfind(prefix, 0) != 0 || authority.size() == prefix.size()) {
        return {};
    }
    return QByteArray::fromStdString(authority.substr(prefix.size()));
}

// Applies a 4 x 4 matrix to a point in homogeneous coordinates. The division by w matters when the
// last row is not (0, 0, 0, 1); with that row w is 1 and changes nothing. The origin maps to the
// fourth column, which is how exportCrs() finds where the chunk lies.
vector3<double> apply(const Matrix4x4& m, const vector3<double>& p) {
    const double x = m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3);
    const double y = m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3);
    const double z = m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3);
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return {x / w, y / w, z / w};
}

// The OBJ text placed for the viewer: its bounding box centred on the origin and the placement's
// Z axis made the file's Y axis, (x, y, z) -> (x, z, -y). Lines other than vertices pass as they
// are; a vertex line keeps what follows its three coordinates (vertex colours).
QByteArray centreYUp(const QByteArray& obj) {
    // Two passes over the lines: the first finds the bounding box, the second rewrites the
    // coordinates, since the centre is not known until the last vertex has been read. For a box
    // from (0, 0, 0) to (2, 2, 0) the centre is (1, 1, 0), so the vertex (0, 2, 0) becomes (-1, 1,
    // 0) and is written as (-1, 0, -1).
    QList<QByteArray> lines = obj.split('\n');
    double lo[3] = {1e300, 1e300, 1e300};
    double hi[3] = {-1e300, -1e300, -1e300};
    for (const QByteArray& line : lines) {
        if (line.startsWith("v ")) {
            const QList<QByteArray> f = line.simplified().split(' ');
            for (int i = 0; i < 3 && i + 1 < f.size(); ++i) {
                const double v = f[i + 1].toDouble();
                lo[i] = std::min(lo[i], v);
                hi[i] = std::max(hi[i], v);
            }
        }
    }
    // The bounds still hold their starting values when no vertex was read, so there is no centre
    // and the text goes back unchanged.
    if (lo[0] > hi[0]) {
        return obj;
    }
    const double c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    for (QByteArray& line : lines) {
        // The trailing space in both prefixes keeps other records out: "vt" texture coordinates
        // match neither test and keep their values.
        const bool vertex = line.startsWith("v ");
        if (!vertex && !line.startsWith("vn ")) {
            continue;
        }
        QList<QByteArray> f = line.simplified().split(' ');
        // A line with fewer than three numbers is left alone, as f[3] would lie outside the list.
        if (f.size() < 4) {
            continue;
        }
        double p[3];
        for (int i = 0; i < 3; ++i) {
            // Normals are directions: they turn with the axes but must not be shifted by the
            // centre.
            p[i] = f[i + 1].toDouble() - (vertex ? c[i] : 0);
        }
        f[1] = QByteArray::number(p[0], 'f', 6);
        f[2] = QByteArray::number(p[2], 'f', 6);
        // Negating a zero gives -0.0, which would be printed as "-0.000000"; the test writes a
        // plain zero instead.
        f[3] = QByteArray::number(-p[1] == 0 ? 0.0 : -p[1], 'f', 6);
        line = f.join(' ');
    }
    return lines.join('\n');
}

}  // namespace

// Takes the file name up to its last dot, so "site.v2.abc" gives "site.v2". A chunk without a
// workspace and a workspace with an empty path both end up as "Untitled", so the services are not
// sent an empty name.
QByteArray publishProjectName(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Workspace> workspace = workspaceOf(chunk);
    const QString name =
        workspace ? QFileInfo(QString::fromStdString(workspace->path())).completeBaseName()
                  : QString();
    return name.isEmpty() ? QByteArray("Untitled") : name.toUtf8();
}

// The shared road.

UploadDriver::UploadDriver(const std::shared_ptr<Chunk>& chunkRef) : chunk(chunkRef) {
    // A cancel that comes before the uploader exists still stops the upload.
    connect(this, &UploadDriver::aborted, this, [this] { cancelRequested_ = true; });
}

UploadDriver::~UploadDriver() = default;

// The export reports through an adaptor that maps its progress to the first tenth of the run;
// upload() claims 10 to 100 for the transfer. If writePackage() throws, `data` is not assigned and
// the exception passes to the caller.
bool UploadDriver::package(const ProgressCallback& progress) {
    const ProgressAdaptor adaptor(progress, 0, 10, true);
    adaptor.setStatus(packagingText());
    data = writePackage(adaptor);
    return !data.isEmpty();
}

void UploadDriver::upload() {
    // Tested before the cancel, so an empty package leaves status, reply and error as they were.
    if (data.isEmpty()) {
        Q_EMIT finished();
        return;
    }
    // No uploader exists yet to hear aborted(), so the state a cancelled run ends with is set here
    // by hand.
    if (cancelRequested_) {
        cancelled = true;
        status = 0;
        reply.clear();
        error = tr("Aborted by user");
        Q_EMIT finished();
        return;
    }
    Q_EMIT statusChanged("Uploading data...");
    Q_EMIT subrangeChanged(10, 100);
    // makeUploader() is called only with a network manager at hand, because the uploaders are
    // constructed with it. A null result therefore has two causes, told apart in the error text
    // below.
    UploaderBase* uploader = publishNetworkManager() != nullptr ? makeUploader() : nullptr;
    if (uploader == nullptr) {
        error = publishNetworkManager() == nullptr ? tr("No network access")
                                                   : tr("Unknown service %1").arg(service);
        status = 0;
        reply.clear();
        Q_EMIT finished();
        return;
    }
    // Held through a QPointer, which turns null if the uploader is destroyed; uploadFinished()
    // tests it before asking for the error.
    uploader_ = uploader;
    // All connections are made before the uploader starts, so a signal it emits from within
    // upload() is not lost.
    connect(this, &UploadDriver::aborted, uploader, &UploaderBase::abort);
    connect(uploader, &UploaderBase::finished, this, &UploadDriver::uploadFinished);
    connect(uploader, &UploaderBase::statusChanged, this, &UploadDriver::statusChanged);
    connect(uploader, &UploaderBase::progressChanged, this, &UploadDriver::progressChanged);
    connect(uploader, &UploaderBase::subrangeChanged, this, &UploadDriver::subrangeChanged);
    connect(uploader, &UploaderBase::bytesSent, this, &UploadDriver::bytesSent);
    uploader->upload();
}

void UploadDriver::uploadFinished(int answerStatus, const QByteArray& answer) {
    // The answer is kept up to its first NUL byte, so whatever a service sends after it doesn't
    // reach `reply`; an answer without one is kept whole.
    const qsizetype nul = answer.indexOf('\0');
    reply = nul < 0 ? answer : answer.left(nul);
    status = answerStatus;
    // Reason and cancel state are copied from the uploader before finished() is emitted, so
    // listeners find the driver's fields complete.
    error = uploader_ ? uploader_->error() : QString();
    cancelled = uploader_ && uploader_->isAborted();
    Q_EMIT finished();
}

// Raster drivers.

UploaderBase* RasterUploadDriver::makeUploader() {
    // The service id decides which fields are read: Mapbox gets the account and token, 4DMapper
    // the login, the name, the code and the box set by prepareGeoTiff(). The driver is the
    // uploader's parent and destroys it.
    if (service == 0) {
        auto* u = new UploaderMapbox(publishNetworkManager(), publishSites(), this);
        u->owner = owner;
        u->accessToken = token;
        // The package is moved so that a large raster is not held twice. A moved-from array has no
        // specified content, hence the clear() that leaves the driver's `data` empty.
        u->data = std::move(data);
        data.clear();
        return u;
    }
    if (service == 1) {
        auto* u = new Uploader4DMapper(publishNetworkManager(), publishSites(), this);
        u->dataType = dataType();
        u->email = email;
        u->password = password;
        u->projectName = projectName;
        u->epsgCode = epsgCode;
        u->west = west;
        u->south = south;
        u->east = east;
        u->north = north;
        u->data = std::move(data);
        data.clear();
        return u;
    }
    return nullptr;
}

void RasterUploadDriver::prepareGeoTiff(double sourceWidth, double sourceHeight, double sourcePixel,
                                        const std::array<double, 4>& extent) {
    // NaN and infinity need the isfinite() test: a NaN would pass `resolution <= 0`, since
    // comparisons with it are false.
    if (!std::isfinite(resolution) || resolution <= 0) {
        throw std::runtime_error("Resolution must be a positive number of metres");
    }
    // Estimates the output size from the source before anything is written. A 600 x 500 raster of
    // 0.5 m pixels exported at 0.004 m has scale 125 and becomes 75000 x 62500, about 4.69e9
    // pixels, above the limit of about 4.29e9. A source without a pixel size is counted at its own
    // dimensions.
    const double scale = sourcePixel > 0 ? sourcePixel / resolution : 1;
    // Written as a negated `<=` so that a NaN product is refused as well.
    if (!(sourceWidth * scale * sourceHeight * scale <= kMaxPackagePixels)) {
        throw std::runtime_error("Resolution too fine: the raster would be too large");
    }
    const QByteArray code = epsgOf(coordinateSystem);
    if (code.isEmpty()) {
        throw std::runtime_error("The coordinate system has no EPSG code");
    }
    // The fields are set after all the checks, so a refused package leaves the driver's code and
    // box untouched.
    epsgCode = code;
    west = extent[0];
    south = extent[1];
    east = extent[2];
    north = extent[3];
    projectName = publishProjectName(chunk);
}

QByteArray DemUploader::writePackage(const ProgressCallback& progress) {
    const std::shared_ptr<Frame> frame = currentFrameOf(chunk);
    const std::shared_ptr<Elevation> dem = frame->elevation<Elevation>();
    if (!dem) {
        throw null_elevation();
    }
    RasterSource source;
    source.setElevation(dem);
    // The extent is asked for in the output system, so that the box agrees with the EPSG code sent
    // beside it. The call stands before the folder and the task because it throws on unusable
    // settings.
    prepareGeoTiff(static_cast<double>(source.width()), static_cast<double>(source.height()),
                   source.pixelSize(), source.extentIn(coordinateSystem));
    PackageFolder folder;
    TaskExportDem task;
    task.rasterFormat = RasterFormatTiff;
    task.projection = coordinateSystem;
    task.resolution = resolution;
    task.path = folder.path("dem.tif");
    task.applyToFrame(frame, progress);
    // The bytes are read before `folder` is destroyed at the end of this function, which deletes
    // the file.
    return readPackageFile(task.path);
}

QByteArray OrthomosaicUploader::writePackage(const ProgressCallback& progress) {
    const std::shared_ptr<Frame> frame = currentFrameOf(chunk);
    const std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic<Orthomosaic>();
    if (!mosaic) {
        throw null_orthomosaic();
    }
    PackageFolder folder;
    TaskExportOrthomosaic task;
    if (service == 0) {
        if (std::find(std::begin(kTileSizes), std::end(kTileSizes), tileSize) ==
            std::end(kTileSizes)) {
            throw std::runtime_error("Tile size must be 256, 512, 1024 or 2048");
        }
        // -1 stands for automatic and passes. The order of the two levels is compared only when
        // the last one is given: 17 with -1 is accepted, 17 with 16 is not.
        if (minLevel < -1 || maxLevel < -1 || minLevel > kMaxPublishLevel ||
            maxLevel > kMaxPublishLevel || (maxLevel >= 0 && minLevel > maxLevel)) {
            throw std::runtime_error(
                "Zoom levels must lie in 0 to 30, the first not above the last");
        }
        if (maxLevel >= 0) {
            // A last level far finer than the mosaic's own pixels only multiplies the work (at
            // level 30 an export would run for hours): refused past kMaxLevelOversampling.
            RasterSource source;
            source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
            const CoordinateSystem web("EPSG::3857");
            const std::array<double, 4> box = source.extentIn(web);
            // Web Mercator stretches lengths away from the equator, so a tile pixel's size is
            // converted to ground metres at the centre of the mosaic's box; the smaller of the two
            // axes counts.
            const auto [mx, my] = web.metersPerUnit({(box[0] + box[2]) / 2, (box[1] + box[3]) / 2});
            // Pixel size on the ground at the last level. Level 21 with 256-pixel tiles gives
            // 40075016.69 / (256 * 2097152) = 0.075 m where a map unit is one metre; 16 times that
            // is 1.19 m, so a mosaic with 1 m pixels passes. Level 22 reaches 0.60 m and is
            // refused.
            const double level =
                kWebWorldSize / (tileSize * std::pow(2.0, maxLevel)) * std::min(mx, my);
            if (!(level * kMaxLevelOversampling >= source.pixelSize())) {
                throw std::runtime_error(
                    "The last zoom level is far finer than the orthomosaic's resolution");
            }
        }
        task.format = TaskExportOrthomosaic::MbTiles;
        task.xyzLevelMin = minLevel;
        task.xyzLevelMax = maxLevel;
        task.tileWidth = task.tileHeight = tileSize;
        task.title = title.toStdString();
        task.description = description.toStdString();
        task.path = folder.path("orthomosaic.mbtiles");
    } else if (service == 1) {
        // The same checks and fields as for a DEM, taken from the mosaic's raster levels.
        RasterSource source;
        source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
        prepareGeoTiff(static_cast<double>(source.width()), static_cast<double>(source.height()),
                       source.pixelSize(), source.extentIn(coordinateSystem));
        task.format = TaskExportOrthomosaic::RasterFiles;
        task.rasterFormat = RasterFormatTiff;
        task.projection = coordinateSystem;
        task.resolution = resolution;
        task.tiffCompression = compression;
        task.jpegQuality = quality;
        task.path = folder.path("orthomosaic.tif");
    } else {
        throw std::runtime_error("Unknown service");
    }
    task.applyToFrame(frame, progress);
    return readPackageFile(task.path);
}

// Model.

QByteArray ModelUploader::writePackage(const ProgressCallback& progress) {
    const std::shared_ptr<Frame> frame = currentFrameOf(chunk);
    const std::shared_ptr<MeshModel> model = frame->model<MeshModel>();
    if (!model) {
        throw null_model();
    }
    // Set here and read again in makeUploader(), where it becomes the uploader's `shadeless`. Both
    // parts are needed: a texture can't be placed without texture coordinates.
    textured = model->hasTexture() && model->hasUV();
    PackageFolder folder;
    TaskExportModel task;
    task.format = 1;
    task.textureFormat = 1;
    task.exportNormals = false;
    task.exportCameras = false;
    task.exportTexture = textured;
    // "LOCAL": a georeferenced chunk is written in the local east-north-up frame at its origin.
    task.coordinates = CoordinateSystem("LOCAL");
    task.path = folder.path("model.obj");
    task.applyToFrame(frame, progress);
    // Every file the export wrote (the model, its material, the texture pages) goes into the
    // archive under its own name.
    std::ostringstream stream;
    ZipWriter zip;
    if (!zip.openStream(stream)) {
        throw std::runtime_error("Can't package model");
    }
    // Listed by name, so the order of the entries doesn't depend on the file system. An empty file
    // among them makes readPackageFile() throw and ends the packaging.
    const QFileInfoList files = QDir(folder.dir.path()).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        QByteArray bytes = readPackageFile(info.filePath().toStdString());
        // Only the geometry is rewritten; material and textures are packed byte for byte.
        if (info.fileName() == "model.obj") {
            bytes = centreYUp(bytes);
        }
        zip.beginEntry(info.fileName().toStdString(), true);
        zip.write(bytes.constData(), bytes.size());
    }
    // A zip's directory stands at its end, so the stream is a complete archive only after close()
    // and is not read before.
    if (!zip.close() || files.isEmpty()) {
        throw std::runtime_error("Can't package model");
    }
    const std::string archive = stream.str();
    return QByteArray(archive.data(), static_cast<qsizetype>(archive.size()));
}

UploaderBase* ModelUploader::makeUploader() {
    if (service != 1) {
        return nullptr;
    }
    auto* u = new UploaderSketchfab(publishNetworkManager(), publishSites(), this);
    u->token = token;
    u->title = title;
    u->description = description;
    u->shadeless = textured;
    u->data = std::move(data);
    data.clear();
    return u;
}

// Points.

CoordinateSystem PointsUploader::exportCrs() const {
    if (!chunk) {
        throw null_chunk();
    }
    const CoordinateSystem chunkCrs = chunk->frameBase()->crs();
    const CoordinateSystem wgs84("EPSG::4326");
    // The transform's matrix leads from chunk coordinates to geocentric ones in the chunk's datum;
    // the datum transform then leads to WGS 84, where longitude and latitude can be read off.
    const ChunkTransform transform = chunk->frameBase()->transform();
    if (chunkCrs.isValid() && !chunkCrs.isLocal() && transform.isComplete() &&
        isDatumTransformSupported(chunkCrs.datum(), wgs84.datum())) {
        const vector3<double> origin = apply(transform.matrix(), {0, 0, 0});
        const vector3<double> geocentric =
            apply(datumTransform(chunkCrs.datum(), wgs84.datum()), origin);
        const vector3<double> lonLat = wgs84.project(geocentric);
        // Longitude 180 is the last zone's edge, not a 61st zone.
        const int zone = std::clamp(static_cast<int>(std::floor((lonLat.x + 180) / 6)), 0, 59);
        const int code = (lonLat.y > 0 ? 32601 : 32701) + zone;
        return CoordinateSystem("EPSG::" + std::to_string(code));
    }
    // The fallback depends on the service id, so `service` must be set before package() or
    // exportCrs() is called.
    if (service == 2) {
        return CoordinateSystem("LOCAL");
    }
    throw std::runtime_error("Unsupported datum transformation");
}

QByteArray PointsUploader::writePackage(const ProgressCallback& progress) {
    const std::shared_ptr<Frame> frame = currentFrameOf(chunk);
    if (denseCloud ? !frame->hasDenseCloud() : !frame->hasPointCloud()) {
        if (denseCloud) {
            throw null_dense_cloud();
        }
        throw null_point_cloud();
    }
    // Resolved before the folder is made, so a chunk without a usable system is refused with
    // nothing written.
    const CoordinateSystem target = exportCrs();
    PackageFolder folder;
    TaskExportPoints task;
    task.format = 12;
    task.densePoints = denseCloud;
    task.exportColors = pointColors;
    task.exportNormals = false;
    task.coordinates = target;
    // With no classes chosen nothing is added and the task keeps its own default set.
    for (const int c : classes) {
        task.classes.insert(c);
    }
    task.path = folder.path("points.laz");
    task.applyToFrame(frame, progress);
    QByteArray bytes = readPackageFile(task.path);
    const QByteArray code = epsgOf(target);
    // "LOCAL" has no code, so epsgCode and the box keep the values they had.
    if (!code.isEmpty()) {
        epsgCode = code;
        // The box in the same system as the code: the region's corners, projected.
        const Region region = chunk->frameBase()->region();
        const CoordinateSystem chunkCrs = chunk->frameBase()->crs();
        // A region of zero size in all three axes counts as not set, and the box is left alone.
        if (region.size.x != 0 || region.size.y != 0 || region.size.z != 0) {
            const Matrix4x4 toTarget = datumTransform(chunkCrs.datum(), target.datum()) *
                                       chunk->frameBase()->transform().matrix();
            // All eight corners are projected because the region may lie at any angle to the
            // target's axes, so any of them can be the extreme one. The fields start at the
            // largest and smallest doubles, so the first corner replaces them.
            for (int k = 0; k < 8; ++k) {
                const vector3<double> p = target.project(apply(toTarget, region.corner(k)));
                west = std::min(west, p.x);
                south = std::min(south, p.y);
                east = std::max(east, p.x);
                north = std::max(north, p.y);
            }
        }
    }
    projectName = publishProjectName(chunk);
    return bytes;
}

UploaderBase* PointsUploader::makeUploader() {
    if (service == 1) {
        auto* u = new Uploader4DMapper(publishNetworkManager(), publishSites(), this);
        u->dataType = Uploader4DMapper::PointCloud;
        u->email = email;
        u->password = password;
        u->projectName = projectName;
        u->epsgCode = epsgCode;
        u->west = west;
        u->south = south;
        u->east = east;
        u->north = north;
        u->data = std::move(data);
        data.clear();
        return u;
    }
    if (service == 2) {
        auto* u = new UploaderPointscene(publishNetworkManager(), publishSites(), this);
        u->username = QString::fromUtf8(username);
        u->password = QString::fromUtf8(password);
        u->title = QString::fromUtf8(projectName);
        // Unlike the 4DMapper branch this one leaves the package in `data`, so it is still there
        // after the upload has started. The code and the box are not passed on.
        u->data = data;
        return u;
    }
    return nullptr;
}

}  // namespace orb
