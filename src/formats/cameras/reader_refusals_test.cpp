// The reference, calibration and marker readers refuse what is not a regular file, and inputs
// past what their format holds, with a message and without changing the chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "formats/cameras/calibration_xml.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_logs.h"
#include "formats/cameras/reference_xml.h"
#include "formats/cameras/testing/exchange_chunk.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace reader_refusals_test {

// A chunk with one camera of photo "/d/a.jpg" and one marker "m", neither with a reference.
std::shared_ptr<Chunk> smallChunk() {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto camera = chunk->addCamera();
    camera->setLabel("a.jpg");
    const auto photo = Photo::create();
    photo->setPath("/d/a.jpg");
    frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    chunk->addMarker()->setLabel("m");
    return chunk;
}

bool untouched(const Chunk& chunk) {
    return chunk.cameraCount() == 1 && !chunk.cameraAt(0)->reference().hasLocation &&
           chunk.markerCount() == 1 && chunk.markerAt(0)->label() == "m" &&
           !chunk.markerAt(0)->reference().hasLocation;
}

struct PathReader {
    const char* name;
    std::function<bool(const std::string&, Chunk&, std::string& message)> read;
};

std::vector<PathReader> pathReaders() {
    // What a reader says: in the log, or in the exception the readers of paths throw.
    const auto logged = [](auto import) {
        return [import](const std::string& path, Chunk& chunk, std::string& message) {
            testing::LogCapture log;
            try {
                const bool read = import(path, chunk);
                message = log.err();
                return read;
            } catch (const std::runtime_error& e) {
                message = log.err() + e.what();
                return false;
            }
        };
    };
    return {
        {"csv", logged([](const std::string& p, Chunk& c) {
             ReferenceImportOptions options;
             return importReferenceCsv(options, p, &c);
         })},
        {"tel", logged([](const std::string& p, Chunk& c) { return importReferenceTel(p, &c); })},
        {"mavinci",
         logged([](const std::string& p, Chunk& c) { return importReferenceMavinci(p, &c); })},
        {"bramor",
         logged([](const std::string& p, Chunk& c) { return importReferenceBramor(p, &c); })},
        {"reference xml",
         logged([](const std::string& p, Chunk& c) { return importReferenceXml(p, &c); })},
        {"calibration xml", logged([](const std::string& p, Chunk&) {
             Calibration calibration;
             return loadCalibrationXml(p, calibration);
         })},
        {"markers",
         [](const std::string& p, Chunk& c, std::string& message) {
             CameraXmlReader reader;
             const bool read = reader.importMarkers(p, &c);
             message = reader.message();
             return read;
         }},
    };
}

TEST(ReaderRefusals, EveryReaderRefusesFifosDevicesSocketsAndFoldersWithAMessage) {
    ScratchDirectory dir;
    const auto special = testing::makeSpecialFiles(dir.path());
    ASSERT_GE(special.size(), 5u);
    for (const PathReader& reader : pathReaders()) {
        for (const auto& file : special) {
            // In a child: a reader that opened the FIFO would wait there for a writer.
            const int status = testing::runInChild([&] {
                const auto chunk = smallChunk();
                std::string message;
                if (reader.read(file.path, *chunk, message)) {
                    return 1;
                }
                if (!untouched(*chunk)) {
                    return 2;
                }
                return message.find(file.path + ": ") != std::string::npos &&
                               message.find("not a regular file") != std::string::npos
                           ? 0
                           : 3;
            });
            EXPECT_EQ(status, 0) << reader.name << " on a " << file.name
                                 << (status < 0 ? ": blocked" : "");
        }
    }
}

// A file a reader refuses for what it is says why in one message: the readers of paths throw the
// reason alone (the caller puts the path before it) and log nothing, where the reason stood on a
// line of its own before "no reference data" or "not a calibration". A file that is merely no
// reference or calibration is a false result, silently.
TEST(ReaderRefusals, AFileRefusedForWhatItIsSaysWhyInOneMessage) {
    ScratchDirectory dir;
    const std::string longLine =
        dir.write("long.txt", std::string(kMaxReferenceLineBytes + 1, 'a'));
    std::string big = "<calibration><f>1000</f></calibration>";
    big.resize(std::size_t(kMaxCalibrationFileBytes) + 1, ' ');
    const std::string oversized = dir.write("big.xml", big);
    const std::string malformed = dir.write("malformed.xml", "<reference>\n<a></b></reference>");
    const std::string other = dir.write("other.xml", "<something/>");
    struct Case {
        const char* what;
        std::function<bool()> read;
        const char* reason;  // "" for a plain false
    };
    Calibration calibration;
    const auto chunk = smallChunk();
    const Case cases[] = {
        {"a reference line past its bound",
         [&] {
             ReferenceImportOptions options;
             return importReferenceCsv(options, longLine, chunk.get());
         },
         "a line is longer than 65536 bytes"},
        {"a TEL line past its bound", [&] { return importReferenceTel(longLine, chunk.get()); },
         "a line is longer than 65536 bytes"},
        {"reference XML that is not well-formed",
         [&] { return importReferenceXml(malformed, chunk.get()); }, "Malformed XML at line 2: "},
        {"a calibration past its bound", [&] { return loadCalibrationXml(oversized, calibration); },
         "the file passes 16777216 bytes, more than its format holds"},
        {"XML that is no reference", [&] { return importReferenceXml(other, chunk.get()); }, ""},
        {"XML that is no calibration", [&] { return loadCalibrationXml(other, calibration); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::LogCapture log;
        std::string thrown;
        try {
            EXPECT_FALSE(c.read());
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        if (*c.reason == '\0') {
            EXPECT_EQ(thrown, "");
        } else {
            EXPECT_EQ(thrown.rfind(c.reason, 0), 0u) << thrown;
        }
        EXPECT_EQ(log.err(), "");
        EXPECT_TRUE(untouched(*chunk));
    }
}

// A well-formed calibration file reads up to its stated bound, whatever one comment of it holds:
// one of 11 MB was refused as "Malformed XML at line 1: Huge input lookup" (libxml2's own 10 MB),
// far inside the 16 MiB. A file one byte past the bound is refused, naming it.
TEST(ReaderRefusals, ACalibrationFileReadsUpToItsBoundAndNoFurther) {
    ScratchDirectory dir;
    const std::string head = "<?xml version=\"1.0\"?><!--";
    const std::string tail = "--><calibration><f>1000</f></calibration>";
    const auto limit = static_cast<std::size_t>(kMaxCalibrationFileBytes);
    struct Case {
        const char* what;
        std::size_t size;  // of the whole file
        bool read;
    };
    const Case cases[] = {
        {"an 11 MB comment", head.size() + (11u << 20) + tail.size(), true},
        {"a comment filling the bound", limit, true},
        {"a comment one byte past the bound", limit + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write(
            "calibration.xml", head + std::string(c.size - head.size() - tail.size(), 'c') + tail);
        ASSERT_EQ(std::filesystem::file_size(path), c.size);
        testing::LogCapture log;
        Calibration calibration;
        std::string thrown;
        bool read = false;
        try {
            read = loadCalibrationXml(path, calibration);
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        EXPECT_EQ(read, c.read);
        if (c.read) {
            EXPECT_EQ(thrown, "");
            EXPECT_EQ(calibration.f, 1000);
        } else {
            EXPECT_EQ(thrown, "the file passes 16777216 bytes, more than its format holds");
        }
        EXPECT_EQ(log.err(), "");
    }
}

TEST(ReaderRefusals, ReferenceLinesAreBoundedWithAMessage) {
    for (const std::size_t length : {kMaxReferenceLineBytes, kMaxReferenceLineBytes + 1}) {
        // A row whose label is padded to `length` bytes with trailing blanks inside its field.
        std::string row = "a.jpg\t1\t2\t3";
        row += std::string(length - row.size(), ' ');
        const auto chunk = smallChunk();
        ReferenceImportOptions options;
        options.hasRotation = false;
        std::istringstream in(row + "\n");
        testing::LogCapture log;
        const bool read = importReferenceCsv(options, in, chunk.get());
        if (length == kMaxReferenceLineBytes) {
            EXPECT_TRUE(read);
            EXPECT_EQ(log.err(), "");
        } else {
            EXPECT_FALSE(read);
            EXPECT_TRUE(untouched(*chunk));
            EXPECT_NE(log.err().find("a line is longer than 65536 bytes"), std::string::npos)
                << log.err();
        }
    }
}

// A row for "a.jpg", then empty lines up to `bytes` bytes, made as they are read.
class RowSource : public std::streambuf {
  public:
    explicit RowSource(std::uint64_t bytes) : left_(bytes), block_(1 << 16, '\n') {
        const std::string row = "a.jpg\t1\t2\t3\n";
        block_.replace(0, row.size(), row);
    }

  protected:
    int_type underflow() override {
        if (left_ == 0) {
            return traits_type::eof();
        }
        if (gptr() != nullptr) {
            std::fill(block_.begin(), block_.begin() + 16, '\n');  // the row comes once
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, block_.size()));
        left_ -= n;
        setg(block_.data(), block_.data(), block_.data() + n);
        return traits_type::to_int_type(*gptr());
    }

  private:
    std::uint64_t left_;
    std::string block_;
};

TEST(ReaderRefusals, ReferenceTextsAreBoundedWithAMessage) {
    for (const std::uint64_t size : {kMaxReferenceTextBytes, kMaxReferenceTextBytes + 1}) {
        RowSource source(size);
        std::istream in(&source);
        const auto chunk = smallChunk();
        ReferenceImportOptions options;
        testing::LogCapture log;
        const bool read = importReferenceCsv(options, in, chunk.get());
        EXPECT_EQ(read, size == kMaxReferenceTextBytes) << size;
        EXPECT_EQ(untouched(*chunk), !read) << size;
        if (!read) {
            EXPECT_NE(log.err().find("passes 268435456 bytes"), std::string::npos) << log.err();
        }
    }
}

TEST(ReaderRefusals, MarkerFilesAreBoundedWithAMessage) {
    const auto source = testing::makeExchangeChunk();
    std::ostringstream out;
    ASSERT_TRUE(CameraXmlWriter().exportMarkers(out, source.get()));
    const std::string text = out.str();
    const std::size_t limit = kMarkerFileLimits.maxTextBytes;
    ScratchDirectory dir;
    for (const std::size_t size : {limit, limit + 1}) {
        // White space after the root pads the file.
        std::string padded = text;
        padded.resize(size, ' ');
        const std::string path = dir.write("markers.xml", padded);
        const auto chunk = smallChunk();
        CameraXmlReader reader;
        const bool read = reader.importMarkers(path, chunk.get());
        if (size == limit) {
            EXPECT_TRUE(read) << reader.message();
        } else {
            EXPECT_FALSE(read);
            EXPECT_TRUE(untouched(*chunk));
            EXPECT_EQ(reader.message(), inputLimitMessage("the file", limit));
        }
    }
    EXPECT_EQ(kMarkerFileLimits.maxNodes, std::uint64_t{1} << 20);
}

}  // namespace reader_refusals_test
}  // namespace orb
