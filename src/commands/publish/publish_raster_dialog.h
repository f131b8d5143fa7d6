#pragma once

// The dialog in which the user decides where and how an orthomosaic (raster type 0: Mapbox or
// 4DMapper) or a DEM (raster type 1: 4DMapper only) is published.
//
// Mapbox: the web tile size, the zoom range (proposed when shown from the raster's extent and
// pixel size; 0 to 30), the finest level's ground resolution beside the raster's own and the
// raster's size at that level, the title and description, the account's owner and API token.
// 4DMapper: the output resolution in metres per pixel with the raster's resulting size, and the
// account's e-mail and password. On accept the metadata go to the settings
// (publish_settings.h) and the account data to the
// credential store ("upload/owner_mapbox", "upload/token_mapbox", "upload/email_4dmapper",
// "upload/password_4dmapper"; a token or password whose "Remember" box is clear as empty text).
//
// Conventions: boxes are xMin, yMin, xMax, yMax; `extent` is the raster's in the tile grid's
// system, placed in its world as the export places it (WebTileGrid::placedExtent: a raster
// across 180 E one box past the world's east edge); an empty box has xMin > xMax. A 4DMapper
// resolution that is not a positive number is refused on accept (labelError says why, the dialog
// stays open); sizes are left empty for it. Texts go to the members as UTF-8. Borrows: `chunk`,
// read when shown. Threads: the interface thread. Fails: never throws out of showEvent; a raster
// that cannot be read leaves the empty state.

#include <QByteArray>
#include <QDialog>
#include <array>
#include <limits>

#include "crs/coordinate_system.h"
#include "formats/raster_export/web_tile_pyramid.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QStackedWidget;
class QTextEdit;

namespace orb {

class Chunk;

// A ground length with a unit chosen by magnitude, 3 significant digits ("3.73 cm", "5 cm").
QString formatPublishLength(double metres);

class PublishRasterDialog : public QDialog {
    Q_OBJECT
  public:
    // `rasterType` 0: orthomosaic, 1: DEM.
    PublishRasterDialog(int rasterType, QWidget* parent = nullptr);

    Chunk* chunk = nullptr;            // input: the chunk whose raster is published
    int service = 0;                   // output: 0 Mapbox, 1 4DMapper
    WebTileGrid tileGrid;              // input: the web tile grid (Web Mercator unless set)
    int tileSize = 256;                // input and output: tile edge, pixels
    int minLevel = -1, maxLevel = -1;  // output: zoom range
    QByteArray title, description;     // output (Mapbox)
    QByteArray owner, token;           // output (Mapbox)
    std::array<double, 4> extent = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    double pixelSize = 0;               // the raster's own pixel size, metres
    CoordinateSystem coordinateSystem;  // output: the raster's own system
    double resolution = 0;              // output: metres per pixel
    QByteArray email, password;         // output (4DMapper)
    const int rasterType;

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void onServiceChanged();
    void onDescriptionChanged();
    void onMinLevelChanged(int value);
    void onMaxLevelChanged(int value);
    void onTileSizeChanged();
    void onResolutionChanged();

  private:
    void estimateMapboxLevels();
    void updateMapboxResolution();
    void updateMapboxSize();
    void update4DMapperSize();
    void readRaster();
    int currentTileSize() const;
    std::pair<double, double> metresPerUnit() const;

    QListWidget* listServices_;
    QStackedWidget* stackService_;
    QComboBox* comboTileSize_;
    QSpinBox* spinLevelMin_;
    QSpinBox* spinLevelMax_;
    QLabel* labelResolution_;
    QLineEdit* editTotalWidth_;
    QLineEdit* editTotalHeight_;
    QLineEdit* editTitle_;
    QTextEdit* editDescription_;
    QLabel* labelCharacters_;
    QLineEdit* editOwner_;
    QLineEdit* editToken_;
    QCheckBox* checkSaveToken_;
    QLabel* labelToken_;
    QLineEdit* editResolution_;
    QLineEdit* editTotalWidth2_;
    QLineEdit* editTotalHeight2_;
    QLineEdit* editEmail_;
    QLineEdit* editPassword_;
    QCheckBox* checkSavePassword_;
    QLabel* labelError_;
};

}  // namespace orb
