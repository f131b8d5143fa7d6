#pragma once

// KMZ models (format 10, ".kmz"), written only: a zip archive of "model.dae" (the COLLADA
// document in split mode), the texture images, and a KML 2.1 "doc.kml" with one placemark that
// puts the model at the latitude, longitude and altitude held in `shift` (in that order). The
// writer's `transform` carries the model into a local frame in metres (x east, y north, z up)
// whose origin that is; the writer converts nothing itself.
//
// The archive is written under a temporary name and moved into place only when complete; a
// failed export leaves no archive behind.
//
// Threads, ownership and failures: as MeshWriter.

#include <ostream>
#include <string>

#include "formats/mesh/dae_meshes.h"

namespace orb {

class MeshWriterKMZ : public MeshWriterDAE {
  public:
    // The COLLADA defaults with geometries split.
    MeshWriterKMZ();
    // The COLLADA bits and comment.
    int capabilities() const override;
    // The KMZ archive at the path.
    bool write(MeshModel* model, const std::string& path,
               const ProgressCallback& progress) override;
    // The archive alone: its textures are entries.
    std::vector<std::string> outputFiles(MeshModel*, const std::string& path) const override {
        return {path};
    }
    // "doc.kml" onto the stream: a placemark named `name` (omitted when empty) with the comment
    // as its description, the model at `link`, placed at the given position. Numbers with 10
    // digits after the point; an altitude below 0.001 in magnitude is written as 0.
    [[nodiscard]] bool writeKml(const std::string& link, const std::string& name, std::ostream& out,
                                double latitude, double longitude, double altitude) const;

    // The address the product's name in the description links to; empty: no link is made.
    std::string makerAddress;
};

}  // namespace orb
