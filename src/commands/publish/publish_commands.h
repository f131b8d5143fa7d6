#pragma once

// The publish commands: one data component of a chunk's current frame to an online service.
//
//   CommandPublishDem          55  the DEM            4DMapper (1)
//   CommandPublishModel        56  the mesh model     Sketchfab (1)
//   CommandPublishOrthomosaic  57  the orthomosaic    Mapbox (0), 4DMapper (1)
//   CommandPublishPoints       58  a point cloud      4DMapper (1), Pointscene (2)
//
// Each is used like every other command: executeChunk runs configureChunk (the publish dialog,
// through the framework's CommandDialogs seam, which fills the command's public members) and then
// the local run, which checks TLS support and the account data and hands the filled driver to
// the publish run (publish_run.h). They never run over the network. isApplicable says whether
// the menu entry is enabled; it tests the component's slot without loading it.
//
// Account texts are UTF-8 and live in the command only for its run; the dialogs keep remembered
// ones in the credential store (credential_store.h), never in the plain settings.
//
// Threads: the interface thread. Fails: the entries return false after showing the message
// ("SSL support not available", "Please enter API token", "Please enter password", "Please
// enter username") or the publish run's outcome.

#include <QByteArray>
#include <set>

#include "commands/export/export_settings.h"
#include "commands/framework/abstract_command.h"
#include "crs/coordinate_system.h"

namespace orb {

// Registers the model and orthomosaic commands (the types the factories make) with the
// framework's factories, and the point cloud and DEM commands by class for the interface
// (registerCommandClass). Call once at start-up; repeated calls do no harm.
void registerPublishCommands();

class CommandPublishRaster : public AbstractCommand {
  public:
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    int service = 0;                                           // 0 Mapbox, 1 4DMapper
    int tileSize = setting::kOrthoXyzTileSize.defaultValue();  // Mapbox tile edge
    int minLevel = -1;                                         // first zoom level, -1 automatic
    int maxLevel = -1;                                         // last zoom level, -1 automatic
    QByteArray title, description;                             // Mapbox metadata
    QByteArray owner, token;                                   // Mapbox account
    CoordinateSystem coordinateSystem{"EPSG::4326+5773"};      // the GeoTIFF's system
    double resolution = 0;       // GeoTIFF ground resolution, metres per pixel
    QByteArray email, password;  // 4DMapper account

  protected:
    virtual bool hasComponent(const std::shared_ptr<Chunk>& chunk) const = 0;
};

class CommandPublishDem : public CommandPublishRaster {
  public:
    int type() const override { return 55; }
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

  protected:
    bool hasComponent(const std::shared_ptr<Chunk>& chunk) const override;
};

class CommandPublishOrthomosaic : public CommandPublishRaster {
  public:
    int type() const override { return 57; }
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

  protected:
    bool hasComponent(const std::shared_ptr<Chunk>& chunk) const override;
};

class CommandPublishModel : public AbstractCommand {
  public:
    int type() const override { return 56; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    int service = 0;                       // 1 Sketchfab
    QByteArray token, title, description;  // API token and the model's texts
};

class CommandPublishPoints : public AbstractCommand {
  public:
    int type() const override { return 58; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    int service = 0;                       // 1 4DMapper, 2 Pointscene
    QByteArray email, username, password;  // accounts
    bool denseCloud = false;               // the dense cloud, else the tie points
    bool pointColors = false;              // write point colours
    std::set<int> classes;                 // point classes; empty: all
};

}  // namespace orb
