/*
 * Exports a model as one zip archive by adding a placemark to what the COLLADA base class
 * produces. The write call opens the archive, lets the inherited writeToArchive fill in the model
 * and its textures, then streams the KML text into a last entry and closes the zip. The same name,
 * "model.dae", must go to the archive and to the placemark's link, or the link leads nowhere.
 * Closing comes last because an unclosed archive is dropped, which is how a failure at any step is
 * undone.
 */
#include "formats/mesh/kmz_meshes.h"

#include <charconv>
#include <cmath>

#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/product_title.h"
#include "foundation/xml_text.h"

namespace orb {

namespace {

// The largest double needs 309 digits, a sign, a point and 10 decimals, so 400 characters hold any
// value. A negative zero is replaced first, as it would print with a minus sign. The output
// doesn't depend on the locale.
std::string kmlNumber(double v) {
    char text[400];
    const auto r =
        std::to_chars(text, text + sizeof(text), v == 0 ? 0.0 : v, std::chars_format::fixed, 10);
    return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

}  // namespace

MeshWriterKMZ::MeshWriterKMZ() {
    splitGeometries = true;
}

// Adds the comment flag to the base's bits: 0xBD becomes 0xFD.
int MeshWriterKMZ::capabilities() const {
    return MeshWriterDAE::capabilities() | kCanComment;
}

bool MeshWriterKMZ::writeKml(const std::string& link, const std::string& name, std::ostream& out,
                             double latitude, double longitude, double altitude) const {
    std::string description = comment;
    if (!makerAddress.empty()) {
        const std::string anchor =
            "<a href=\"" + makerAddress + "\">" + std::string(kProductTitle) + "</a>";
        // The search resumes behind the inserted anchor because the anchor contains the title
        // itself; starting again at the same place would never end. The anchor is plain markup
        // here and is escaped once with the rest of the description below.
        for (std::size_t at = description.find(kProductTitle); at != std::string::npos;
             at = description.find(kProductTitle, at + anchor.size())) {
            description.replace(at, std::string(kProductTitle).size(), anchor);
        }
    }
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n<Placemark>\n";
    if (!name.empty()) {
        text += "\t<name>" + xmlEscaped(name) + "</name>\n";
    }
    if (!description.empty()) {
        text += "\t<description>" + xmlEscaped(description) + "</description>\n";
    }
    const std::string zero = kmlNumber(0);
    const std::string one = kmlNumber(1);
    text += "\t<Model id=\"model1\">\n\t\t<altitudeMode>absolute</altitudeMode>\n\t\t<Location>\n";
    text += "\t\t\t<longitude>" + kmlNumber(longitude) + "</longitude>\n";
    text += "\t\t\t<latitude>" + kmlNumber(latitude) + "</latitude>\n";
    text += "\t\t\t<altitude>" + kmlNumber(std::abs(altitude) < 0.001 ? 0.0 : altitude) +
            "</altitude>\n";
    text += "\t\t</Location>\n\t\t<Orientation>\n\t\t\t<heading>" + zero +
            "</heading>\n\t\t\t<tilt>" + zero + "</tilt>\n\t\t\t<roll>" + zero +
            "</roll>\n\t\t</Orientation>\n\t\t<Scale>\n";
    text += "\t\t\t<x>" + one + "</x>\n\t\t\t<y>" + one + "</y>\n\t\t\t<z>" + one +
            "</z>\n\t\t</Scale>\n";
    text += "\t\t<Link>\n\t\t\t<href>" + xmlEscaped(link) +
            "</href>\n\t\t</Link>\n\t</Model>\n"
            "</Placemark>\n</kml>\n";
    // A stream error doesn't change the result, so the caller has to test the stream itself.
    out.write(text.data(), std::streamsize(text.size()));
    return true;
}

bool MeshWriterKMZ::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    clearError();
    ZipWriter zip;
    if (!zip.open(path)) {
        return fail("Can't create file: " + path);
    }
    // On any failure below the writer goes out of scope unclosed, which abandons the archive:
    // no partial file under the path.
    if (!writeToArchive(model, zip, "model.dae", progress)) {
        return false;
    }
    std::ostream& kml = zip.beginEntry("doc.kml", true);
    (void)writeKml("model.dae", baseName(path), kml, shift[0], shift[1], shift[2]);  // always true
    // The stream is tested first: if the text failed, close is not called and the archive is
    // abandoned.
    if (!kml || !zip.close()) {
        return fail("Can't write file: " + path);
    }
    return true;
}

}  // namespace orb
