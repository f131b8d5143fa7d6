/*
 * Guards the four publish commands and hands their settings to an uploader. configureChunk first
 * tests that the current frame holds the component, then opens the dialog, which fills the
 * command's public members. runLocalChunk tests the account members, copies the settings into a
 * driver on the stack and passes it, with a set of user texts, to publishRun, whose result becomes
 * the command's own. The two raster commands share this path through CommandPublishRaster and
 * runRaster and differ in the component test, the driver type and the texts. Account data that is
 * refused gives a message and false before a driver exists.
 */
#include "commands/publish/publish_commands.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSslSocket>

#include "commands/framework/command_types.h"
#include "commands/publish/publish_run.h"
#include "commands/publish/upload_drivers.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

namespace {

// The initialiser is positional: translation context, text for a missing reply, success text with
// its %1 still unfilled, failure heading, and the reason given when the service rejects the
// account. For a model, a 401 reply thus reads "Can't upload model: Invalid API key."
const PublishTexts kDemTexts = {
    "PublishRasterDialog",    "Can't upload DEM. Please check your internet connection.",
    "DEM is uploaded to %1.", "Can't upload DEM",
    "Invalid API key.",       true};
const PublishTexts kOrthomosaicTexts = {
    "PublishRasterDialog",
    "Can't upload orthomosaic. Please check your internet connection.",
    "Orthomosaic is uploaded to %1.",
    "Can't upload orthomosaic",
    "Invalid API key.",
    true};
const PublishTexts kModelTexts = {"PublishModelDialog",
                                  "Can't upload model. Please check your internet connection.",
                                  "The model is uploaded to %1.",
                                  "Can't upload model",
                                  "Invalid API key.",
                                  false};
const PublishTexts kPointsTexts = {
    "PublishPointsDialog",
    "Can't upload point cloud. Please check your internet connection.",
    "Point cloud is uploaded to %1.",
    "Can't upload point cloud",
    "Authentication failed.",
    false};

// Turns the cases without a usable frame into null, so that the isApplicable tests can run on
// whatever is selected. A null chunk and one without frames are caught before currentFrame is
// called; a std::exception thrown by currentFrame counts as no frame too.
std::shared_ptr<Frame> currentFrameNoThrow(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || chunk->frameCount() == 0) {
        return nullptr;
    }
    try {
        return chunk->currentFrame();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Shows `message` (context "PublishRasterDialog" ...) and gives false.
bool refuse(const char* context, const char* message) {
    // The translation is looked up at run time by context and source text; without a match
    // translate returns the English source, so a message is shown in either case.
    commandDialogs().showError(QCoreApplication::translate(context, message).toStdString());
    return false;
}

bool sslMissing() {
    if (QSslSocket::supportsSsl()) {
        return false;
    }
    // refuse always gives false, so the negation yields true, meaning "missing", after the message
    // has been shown. Callers need only return false.
    return !refuse("Errors", "SSL support not available");
}

}  // namespace

void registerPublishCommands() {
    (void)registerCommandMaker(56, [] { return std::make_shared<CommandPublishModel>(); });
    (void)registerCommandMaker(57, [] { return std::make_shared<CommandPublishOrthomosaic>(); });
    // No batch jobs: the interface makes them by their classes.
    (void)registerCommandClass("CommandPublishDem",
                               [] { return std::make_shared<CommandPublishDem>(); });
    (void)registerCommandClass("CommandPublishPoints",
                               [] { return std::make_shared<CommandPublishPoints>(); });
}

// Raster commands.

bool CommandPublishRaster::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // A missing component ends the configuration silently, before settings are read or a dialog
    // opens.
    if (!hasComponent(chunk)) {
        return false;
    }
    QSettings settings;
    // The remembered tile size goes into the command before the dialog opens, because the dialog
    // takes its starting value from the command.
    tileSize = setting::kOrthoXyzTileSize.value(settings, tileSize);
    if (!commandDialogs().configureChunk(*this, chunk)) {
        return false;
    }
    // Reached only after acceptance. With 512 stored and 1024 chosen, accepting stores 1024, while
    // cancelling leaves 512 in the settings.
    setting::kOrthoXyzTileSize.setValue(settings, tileSize);
    return true;
}

// Default that publishes nothing; the DEM and orthomosaic commands override it, because the driver
// type is known only there.
bool CommandPublishRaster::runLocalChunk(const std::shared_ptr<Chunk>&) {
    return false;
}

// Shared run of the raster commands. Driver must be constructible from the chunk and have the
// members assigned below; the caller supplies its own type number and texts, since this function
// knows neither.
template <class Driver>
bool runRaster(CommandPublishRaster& c, const std::shared_ptr<Chunk>& chunk, int type,
               const PublishTexts& texts) {
    if (sslMissing()) {
        return false;
    }
    // The credential needed depends on the service: 0 works with a token, 1 with a password. An
    // empty password is therefore no obstacle for service 0, nor an empty token for service 1.
    if (c.service == 0 && c.token.isEmpty()) {
        return refuse(texts.context, "Please enter API token");
    }
    if (c.service == 1 && c.password.isEmpty()) {
        return refuse(texts.context, "Please enter password");
    }
    // The settings of both services are copied whichever is chosen. A member added to the command
    // for the upload needs its own line here, or the driver keeps its default.
    Driver driver(chunk);
    driver.service = c.service;
    driver.owner = c.owner;
    driver.token = c.token;
    driver.email = c.email;
    driver.password = c.password;
    driver.title = c.title;
    driver.description = c.description;
    driver.tileSize = c.tileSize;
    driver.minLevel = c.minLevel;
    driver.maxLevel = c.maxLevel;
    driver.coordinateSystem = c.coordinateSystem;
    driver.resolution = c.resolution;
    return publishRun(driver, type, texts);
}

bool CommandPublishDem::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = currentFrameNoThrow(chunk);
    return frame && frame->hasElevation();
}

// isApplicable is static and cannot be overridden, so this virtual gives the shared configureChunk
// its way to the DEM test.
bool CommandPublishDem::hasComponent(const std::shared_ptr<Chunk>& chunk) const {
    return isApplicable(chunk);
}

bool CommandPublishDem::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    return runRaster<DemUploader>(*this, chunk, type(), kDemTexts);
}

bool CommandPublishOrthomosaic::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = currentFrameNoThrow(chunk);
    return frame && frame->hasOrthomosaic();
}

bool CommandPublishOrthomosaic::hasComponent(const std::shared_ptr<Chunk>& chunk) const {
    return isApplicable(chunk);
}

bool CommandPublishOrthomosaic::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    return runRaster<OrthomosaicUploader>(*this, chunk, type(), kOrthomosaicTexts);
}

// Model.

bool CommandPublishModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = currentFrameNoThrow(chunk);
    return frame && frame->hasModel();
}

bool CommandPublishModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // The order matters: && keeps the dialog from opening for a chunk without a model.
    return isApplicable(chunk) && commandDialogs().configureChunk(*this, chunk);
}

bool CommandPublishModel::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // The token is required whatever the service number, so a command that was never configured
    // stops here.
    if (token.isEmpty()) {
        return refuse(kModelTexts.context, "Please enter API token");
    }
    ModelUploader driver(chunk);
    driver.service = service;
    driver.token = token;
    driver.title = title;
    driver.description = description;
    return publishRun(driver, type(), kModelTexts);
}

// Points.

bool CommandPublishPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = currentFrameNoThrow(chunk);
    return frame && frame->hasPointCloud();
}

bool CommandPublishPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && commandDialogs().configureChunk(*this, chunk);
}

bool CommandPublishPoints::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    if (sslMissing()) {
        return false;
    }
    const char* context = kPointsTexts.context;
    // The checks stop at the first gap, so one message appears per attempt. Service 2 with both
    // fields empty asks for the username; once that is given, the next attempt asks for the
    // password.
    if (service == 1 && password.isEmpty()) {
        return refuse(context, "Please enter password");
    }
    if (service == 2 && username.isEmpty()) {
        return refuse(context, "Please enter username");
    }
    if (service == 2 && password.isEmpty()) {
        return refuse(context, "Please enter password");
    }
    // The driver gets the account fields of both services; an empty classes set is passed on as it
    // is and stands for all classes.
    PointsUploader driver(chunk);
    driver.service = service;
    driver.email = email;
    driver.username = username;
    driver.password = password;
    driver.denseCloud = denseCloud;
    driver.pointColors = pointColors;
    driver.classes = classes;
    return publishRun(driver, type(), kPointsTexts);
}

}  // namespace orb
