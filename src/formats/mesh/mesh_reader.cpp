/*
 * Reads a mesh source by wrapping a file or an archive entry in one stream-and-size callback, so
 * an importer's parser needs no knowledge of where its bytes come from. Failures go through one
 * error string: each refusal records its reason and yields false in the same statement. The free
 * functions work on a model that is already filled: they wrap texture coordinates, look for
 * vertices that are not finite, and attach texture pages. Textures from image files are decoded
 * and encoded again, while those from archive entries keep their bytes.
 */
#include "formats/mesh/mesh_reader.h"

#include <cmath>
#include <vector>

#include "document/components/component_archive.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb {

MeshReader::~MeshReader() = default;

bool MeshReader::readFile(const std::string& path, const StreamBody& body) {
    // This test comes before the open because opening some non-regular files, such as a named
    // pipe, can block until another process writes to it.
    if (const std::string refused = nonRegularFileMessage(path); !refused.empty()) {
        return fail(refused);
    }
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open() || in.fail()) {
        return fail("Can't open file: " + path);
    }
    return body(in, fileSize(path));
}

bool MeshReader::readEntry(ZipReader& archive, const std::string& entry, const StreamBody& body) {
    // The size is asked for before the entry is opened, and the archive itself then serves as the
    // input stream. Reading is therefore sequential, and the body must finish with this entry
    // before another is opened.
    const std::uint64_t size = archive.entrySize(entry);
    if (archive.openEntry(entry).fail()) {
        return fail("No entry: " + entry);
    }
    return body(archive, size);
}

bool MeshReader::read(MeshModel*, const std::string&, const ProgressCallback&) {
    return fail("the format has no reader");
}

bool MeshReader::readFromArchive(MeshModel*, ZipReader&, const std::string&,
                                 const ProgressCallback&) {
    return fail("the format cannot be read from an archive");
}

bool MeshReader::fail(const std::string& why) {
    error_ = why;
    return false;
}

void wrapTextureCoordinates(MeshModel* model) {
    if (!model) {
        return;
    }
    for (Mesh::TexVertex& t : model->mesh()->texVertices) {
        for (float* c : {&t.u, &t.v}) {
            // The comparison is strict so that exactly 1, the far edge of the texture, is kept;
            // trunc would turn it into 0 and move it to the opposite edge. A value such as 3.75
            // loses 3 and becomes 0.75.
            if (*c > 1) {
                *c -= std::trunc(*c);
            }
        }
    }
}

std::string nonFiniteVertexMessage(const MeshModel* model) {
    if (!model) {
        return "";
    }
    const std::vector<Mesh::Vertex>& vertices = model->mesh()->vertices;
    // Stops at the first bad vertex, so a clean mesh costs one full pass and the message names the
    // lowest index.
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (!vertices[i].position.isFinite()) {
            return "vertex " + toString(static_cast<unsigned long long>(i)) +
                   " has a coordinate that is not finite";
        }
    }
    return "";
}

bool loadTexture(MeshModel* model, std::uint64_t id, const std::string& path, std::string* reason) {
    const auto fail = [&](const std::string& why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    };
    if (!model) {
        return fail("no model");
    }
    std::vector<char> data;
    if (!readFile(path, data, ProgressCallback())) {
        return fail(imageFileFailure(path));
    }
    // Asking for RGBA here gives the stored texture four channels whatever the file held, so later
    // users of the texture meet one layout.
    const Image image =
        decodeImage(std::string(data.begin(), data.end()), ChannelLayout(ChannelLayout::kRGBA));
    if (image.empty()) {
        return fail(imageFileFailure(path));
    }
    std::string encoded;
    // Encoding comes before setTexture, so a failure at any earlier step leaves a texture already
    // stored under this id in place.
    if (!encodeImage(encoded, image)) {
        return fail("its pixels cannot be stored as a texture");
    }
    model->setTexture(id, Texture::fromData(encoded));
    return true;
}

bool loadTextureFromArchive(MeshModel* model, std::uint64_t id, ZipReader& archive,
                            const std::string& entry) {
    // A size of 0 stands for an absent entry as well as an empty one, so both are turned away
    // before anything is opened.
    const std::uint64_t size = archive.entrySize(entry);
    if (!model || size == 0) {
        return false;
    }
    // A deflated entry may state gigabytes in a file of a few megabytes: bounded as the
    // components bound their image entries, before more than its head is inflated.
    archive.openEntry(entry);
    std::string bytes;
    std::string reason;
    // The stream state is tested first: the bounded read runs only on an entry that did open. Its
    // reason text is dropped, as this function reports only success or failure.
    if (archive.fail() ||
        !readImageEntryBytes(archive, size, bytes, reason, archive.storedBytesLeft())) {
        return false;
    }
    model->setTexture(id, Texture::fromData(bytes));
    return true;
}

bool loadTextures(MeshModel* model, const std::string& path, std::string* reason) {
    if (!model) {
        if (reason != nullptr) {
            *reason = "no model";
        }
        return false;
    }
    // This is a count of pages, not a list of ids in use: with faces on pages 0 and 2 it covers
    // page 1 too, and a missing file for page 1 makes the result false.
    const std::uint32_t pages = model->mesh()->textureCount();
    const std::size_t dot = path.rfind('.');
    const std::string base = dot == std::string::npos ? path : path.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    // Each setTexture below could notify listeners, so notifications are held back for the loop.
    // The previous state is kept because the caller may have blocked them already.
    const bool wasBlocked = model->blockNotifications(true);
    bool all = true;
    for (std::uint32_t page = 0; page < pages; ++page) {
        const std::string name = page == 0 ? path : base + toString(page) + ext;
        std::string why;
        if (!loadTexture(model, page, name, &why)) {
            // While all is still true no page has failed yet, so only the first failure writes the
            // reason and later ones cannot replace it.
            if (all && reason != nullptr) {
                *reason = name == path ? why : fileName(name) + ": " + why;
            }
            all = false;
        }
    }
    (void)model->blockNotifications(wasBlocked);  // the previous state, which we restore
    // Sent after the blocking state is restored, since a notification raised while the loop's
    // block was in force would be held back too.
    model->notifyModified(2);
    return all;
}

}  // namespace orb
