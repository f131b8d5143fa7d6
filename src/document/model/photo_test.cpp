/*
 * Checks Photo as the holder of a path, a layer, optional image bytes and a metadata map, and as
 * the loader of headers, images, thumbnails and display images. Source images with computable
 * sample values are written into a scratch directory, read back through a Photo and compared with
 * what went in. Bytes held in memory take precedence over the file at the path, which the loading
 * tests check by giving the two different sizes. The OpenEXR test writes the same pixels as a TIFF
 * as well and compares the two photos sample by sample. The metadata map can be absent, replaced
 * or written while other threads read it, and the accessors must cope with all three.
 */
#include "document/model/photo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "document/model/color_transform.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/convert.h"
#include "image/formats/image_io.h"
#include "image/formats/testing/exr_forms.h"
#include "image/formats/testing/exr_oracle.h"

namespace orb {
namespace photo_test {

// A packed 8-bit image whose pixel (x, y), channel c holds (x + 2y + 40c) mod 256.
typed_image<unsigned char> pattern(size_t width, size_t height, int channels) {
    // Channel counts other than 3 and 4 are tagged gray.
    typed_image<unsigned char> image(width, height, channels);
    image.setChannelLayout(ChannelLayout(channels == 4   ? ChannelLayout::kRGBA
                                         : channels == 3 ? ChannelLayout::kRGB
                                                         : ChannelLayout::kGray));
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // For example, pixel (3, 2) holds 3 + 4 + 40 = 47 in channel 1. The modulo matters
                // for wide images, whose x alone passes 255.
                image.data[y * image.stride + x * channels + c] =
                    static_cast<unsigned char>((x + 2 * y + 40 * c) % 256);
            }
        }
    }
    return image;
}

// Writes with the sample type of the image, so 8-bit and 16-bit sources share it. A failed write
// is reported as a test failure but the path is still returned. The stream closes on return, so
// the file is complete before the caller opens it.
template <class T>
std::string writeFile(const ScratchDirectory& dir, const std::string& name, ImageFormat format,
                      const typed_image<T>& image) {
    const std::string path = dir / name;
    std::ofstream out(path, std::ios::binary);
    EXPECT_TRUE(writeTypedImage<T>(out, format, image, TagMap())) << path;
    return path;
}

TEST(Photo, LabelIsTheFileNameAndLayer) {
    struct Case {
        const char* path;
        int layer;
        const char* label;
    };
    // The label is the text after the last separator. Layers count from 0 but are shown from 1,
    // and only when above 0: layer 2 gives "[3]", while 0 and -1 add nothing. A path that ends in
    // a separator has an empty label.
    const Case cases[] = {
        {"C:\\data\\a.jpg", 0, "a.jpg"},
        {"C:\\data\\a.jpg", 1, "a.jpg [2]"},
        {"D:\\survey\\IMG_0001.tif", 2, "IMG_0001.tif [3]"},
        {"/x/y/b.png", 0, "b.png"},
        {"plain.jpg", 0, "plain.jpg"},
        {"plain.jpg", -1, "plain.jpg"},
        {"dir/", 0, ""},
    };
    for (const Case& c : cases) {
        Photo photo;
        photo.setPath(c.path);
        photo.layer = c.layer;
        EXPECT_EQ(photo.label(), c.label) << c.path << " " << c.layer;
    }
    Photo photo;
    photo.setPath("C:\\data\\a.jpg");
    // setPath turns backslashes into slashes, so paths compare equal however they were typed.
    EXPECT_EQ(photo.path(), "C:/data/a.jpg");
}

TEST(Photo, MetadataAccessorsWithAndWithoutMetadata) {
    Photo photo;
    EXPECT_EQ(photo.orientation(), 0);
    // A new photo starts with an empty map, not with a null one.
    EXPECT_TRUE(photo.meta());

    // A null map is a legal state: the accessors below must answer zero or false instead of
    // dereferencing it.
    photo.setMeta(nullptr);
    EXPECT_FALSE(photo.meta());
    EXPECT_EQ(photo.orientation(), 0);
    EXPECT_EQ(photo.imageWidth(), 0);
    EXPECT_EQ(photo.focalLength(), 0.0);
    EXPECT_EQ(photo.pixelSize().x, 0.0);
    EXPECT_FALSE(photo.hasFocalPlaneData());
    EXPECT_EQ(photo.calibration().f, 0.0);
    EXPECT_EQ(photo.calibration().type, Calibration::frame);

    // Copy of a photo without metadata: an empty map, not none.
    const std::shared_ptr<Photo> copy = photo.copy();
    ASSERT_TRUE(copy->meta());
    EXPECT_EQ(copy->meta()->size(), 0u);

    // Setting the size on a photo without a map creates one with just width and height. With no
    // lens data the calibration falls back to a 50 mm equivalent: 50 * 5000 / 43.2666 = 5778.127
    // pixels.
    photo.setImageSize(4000, 3000);
    ASSERT_TRUE(photo.meta());
    EXPECT_EQ(photo.meta()->size(), 2u);
    EXPECT_EQ(photo.imageWidth(), 4000);
    EXPECT_EQ(photo.imageHeight(), 3000);
    // 50 mm lens on 35 mm film for the 5000-pixel diagonal.
    EXPECT_NEAR(photo.calibration().f, 5778.127044012803, 1e-9);

    photo.setMeta(nullptr);
    // The orientation setter creates the missing map too, and stores the number as text.
    photo.setOrientation(6);
    EXPECT_EQ(photo.orientation(), 6);
    EXPECT_EQ(photo.meta()->value("Exif/Orientation"), "6");
}

TEST(Photo, CopyIsDeep) {
    // The photo must be owned by a shared_ptr for the shared_from_this call at the end, hence
    // create and not a local object.
    auto photo = Photo::create();
    photo->setPath("a/b.jpg");
    photo->layer = 1;
    photo->setData("bytes");
    photo->meta()->setValue("Exif/Make", "Maker");
    const std::shared_ptr<Photo> copy = photo->copy();
    EXPECT_EQ(copy->path(), "a/b.jpg");
    EXPECT_EQ(copy->layer, 1);
    EXPECT_EQ(copy->data(), "bytes");
    // The two maps are equal in content but separate objects, so a change to the copy must not
    // reach the original.
    EXPECT_NE(copy->meta(), photo->meta());
    EXPECT_EQ(*copy->meta(), *photo->meta());
    copy->meta()->setValue("Exif/Make", "Other");
    EXPECT_EQ(photo->meta()->value("Exif/Make"), "Maker");
    EXPECT_EQ(photo->shared_from_this(), photo);
}

TEST(Photo, OpenFailsOnAMissingFileButKeepsPathAndLayer) {
    ScratchDirectory dir;
    Photo photo;
    photo.meta()->setValue("Exif/Make", "kept");
    // The path and layer are taken over before the file proves readable, while the existing
    // metadata stays as it was.
    EXPECT_FALSE(photo.open(dir / "missing.jpg", 2));
    EXPECT_EQ(photo.path(), dir / "missing.jpg");
    EXPECT_EQ(photo.layer, 2);
    EXPECT_EQ(photo.meta()->size(), 1u);
    EXPECT_EQ(photo.meta()->value("Exif/Make"), "kept");
}

// A photo that cannot be opened tells the caller why, after its path, and prints nothing.
TEST(Photo, OpenFailuresGiveTheirReason) {
    ScratchDirectory dir;
    // A valid file with a single image, so the case that uses it can fail only for its layer.
    const std::string png = writeFile(dir, "p.png", ImageFormat::PNG, pattern(4, 3, 3));
    struct Case {
        const char* name;
        std::string path;
        int layer;
        const char* reason;
    };
    // The damaged JPEG is built with an explicit length because its bytes include zeros: from the
    // bare literal the string would end after four bytes. The reason names the layer counted from
    // 0, unlike the label.
    const Case cases[] = {
        {"missing file", dir / "missing.jpg", 0, "cannot open the file"},
        {"text file", dir.write("notes.jpg", "field notes, not a photo"), 0,
         "not an image file of a known format"},
        {"damaged JPEG",
         dir.write("cut.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x00\x00\x10\x03"
                                          "\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9",
                                          24)),
         0, "Empty JPEG image (DNL not supported)"},
        {"layer beyond the file", png, 2, "no image 2 in the file"},
    };
    for (const Case& c : cases) {
        Photo photo;
        std::string reason;
        ::testing::internal::CaptureStderr();
        const bool opened = photo.open(c.path, c.layer, ImageInfo(), FileInfo(), &reason);
        // The capture ends right after open, so it holds the output of that call alone, and
        // because only one stderr capture may be active when the next case starts its own.
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened) << c.name;
        EXPECT_EQ(reason, c.path + ": " + c.reason) << c.name;
        EXPECT_EQ(printed, "") << c.name;
        // A failed open adds no partial metadata.
        EXPECT_EQ(photo.meta()->size(), 0u) << c.name;
    }
    // The good file is opened last to show that success leaves the reason empty.
    Photo photo;
    std::string reason;
    EXPECT_TRUE(photo.open(png, 0, ImageInfo(), FileInfo(), &reason));
    EXPECT_EQ(reason, "");
}

TEST(Photo, OpenWithAGivenHeaderAndRecordReadsNoFile) {
    // A filled header and file record stand in for the disk: the path below does not exist, so
    // open could not succeed if it tried to read it.
    ImageInfo header;
    header.width = 640;
    header.height = 480;
    header.channels = 3;
    // Tags are keyed by number in the header and by name in the metadata; 9 arrives as
    // "Exif/Model".
    header.tags[9] = Variant("Cam");
    FileInfo record;
    record.size = 1234;
    // The date comes out in EXIF style, with colons and padded to two digits, and without the last
    // field: 2016:05:01 09:07:03.
    record.modified = DateTime{2016, 5, 1, 9, 7, 3, 0};
    Photo photo;
    ASSERT_TRUE(photo.open("/no/such/folder/x.jpg", 0, header, record));
    const MetaData& meta = *photo.meta();
    EXPECT_EQ(meta.value("File/ImageWidth"), "640");
    EXPECT_EQ(meta.value("File/ImageHeight"), "480");
    EXPECT_EQ(meta.value("Exif/Model"), "Cam");
    EXPECT_EQ(meta.value("System/FileSize"), "1234");
    EXPECT_EQ(meta.value("System/FileModifyDate"), "2016:05:01 09:07:03");
    // Two sizes, the model, the file size and the date make five; the channel count adds no entry.
    EXPECT_EQ(meta.size(), 5u);
}

TEST(Photo, OpenReadsHeaderAndFileInfo) {
    ScratchDirectory dir;
    const std::string path = writeFile(dir, "p.png", ImageFormat::PNG, pattern(31, 17, 3));
    Photo photo;
    // An entry set before a successful open must survive it, since open adds to the map and does
    // not start a new one.
    photo.meta()->setValue("user/note", "kept");
    // The detour through "/./" checks that open stores the cleaned path, equal to the one the file
    // was written under.
    ASSERT_TRUE(photo.open(dir.path() + "/./p.png", 0));
    EXPECT_EQ(photo.path(), path);  // canonical
    EXPECT_EQ(photo.imageWidth(), 31);
    EXPECT_EQ(photo.imageHeight(), 17);
    EXPECT_EQ(photo.meta()->value("System/FileSize"), std::to_string(fileSize(path)));
    EXPECT_TRUE(photo.meta()->contains("System/FileModifyDate"));
    EXPECT_EQ(photo.meta()->value("user/note"), "kept");
    EXPECT_EQ(photo.readHeader().width, 31u);
}

TEST(Photo, LoadsImagesFromFileOrMemory) {
    ScratchDirectory dir;
    const typed_image<unsigned char> fileImage = pattern(20, 10, 3);
    Photo photo;
    // A path alone is enough to load from; open is not needed first.
    photo.setPath(writeFile(dir, "p.png", ImageFormat::PNG, fileImage));
    Image image = photo.image(ChannelLayout());
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width, 20u);
    EXPECT_EQ(image.dataType, ImageDataType::U8);

    // Bytes in memory win, and image 0 is read whatever the layer; the header still comes from
    // the file's layer.
    ASSERT_TRUE(photo.setImage(pattern(7, 5, 3)));
    // The file has no layer 3, so the loads below succeed only if they use the bytes and ignore
    // the layer.
    photo.layer = 3;
    image = photo.image(ChannelLayout(ChannelLayout::kGray));
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.width, 7u);
    EXPECT_EQ(image.channels, 1);
    EXPECT_EQ(photo.displayImage(ChannelLayout(), nullptr, nullptr, 1.0).width, 7u);
    EXPECT_EQ(photo.thumbnailImage(192, 192).width, 7u);
    EXPECT_EQ(photo.readHeader().width, 0u);  // the PNG has no image 3

    // An empty image drops the held bytes, and the photo reads from its path again. The layer then
    // counts once more, which is why it goes back to 0.
    ASSERT_TRUE(photo.setImage(typed_image<unsigned char>()));
    EXPECT_TRUE(photo.data().empty());
    photo.layer = 0;
    EXPECT_EQ(photo.image(ChannelLayout()).width, 20u);

    // Loading from a missing file gives empty results, and a header with its defaults, instead of
    // throwing.
    Photo missing;
    missing.setPath(dir / "none.png");
    EXPECT_TRUE(missing.image(ChannelLayout()).empty());
    EXPECT_TRUE(missing.displayImage(ChannelLayout(), nullptr, nullptr, 1.0).empty());
    EXPECT_TRUE(missing.thumbnailImage(10, 10).empty());
    EXPECT_EQ(missing.readHeader().channels, 0);
    EXPECT_EQ(missing.readHeader().R, -1);
    EXPECT_TRUE(missing.tags().empty());
}

TEST(Photo, ThumbnailsShrinkButNeverEnlarge) {
    ScratchDirectory dir;
    struct Case {
        const char* name;
        ImageFormat format;
        size_t width, height, boxW, boxH, expectW, expectH;
    };
    // The box keeps the aspect ratio: 400 x 100 scales by 192 / 400 to 192 x 48. JPEG sizes are
    // divided by eight first: 2400 x 1200 becomes 300 x 150 and is fitted to 192 x 96, while 800 x
    // 400 becomes 100 x 50, already fits and is not enlarged. That is also why the 64 x 64 JPEG
    // ends at 8 x 8.
    const Case cases[] = {
        {"small.png", ImageFormat::PNG, 100, 50, 192, 192, 100, 50},
        {"wide.png", ImageFormat::PNG, 400, 100, 192, 192, 192, 48},
        // A JPEG is decoded at one eighth of its size, then fitted.
        {"huge.jpg", ImageFormat::JPEG, 2400, 1200, 192, 192, 192, 96},
        {"big.jpg", ImageFormat::JPEG, 800, 400, 192, 192, 100, 50},
        {"small.jpg", ImageFormat::JPEG, 64, 64, 192, 192, 8, 8},
    };
    for (const Case& c : cases) {
        Photo photo;
        photo.setPath(writeFile(dir, c.name, c.format, pattern(c.width, c.height, 3)));
        const Image thumb = photo.thumbnailImage(c.boxW, c.boxH);
        ASSERT_FALSE(thumb.empty()) << c.name;
        EXPECT_EQ(thumb.width, c.expectW) << c.name;
        EXPECT_EQ(thumb.height, c.expectH) << c.name;
    }
}

TEST(Photo, DisplayImageAppliesTheChunkSettingsInOrder) {
    ScratchDirectory dir;
    const typed_image<unsigned char> rgba = pattern(8, 4, 4);
    Photo photo;
    photo.setPath(writeFile(dir, "rgba.png", ImageFormat::PNG, rgba));

    auto cir = std::make_shared<CirCalibration>();
    cir->coeffs = Matrix3x3();
    // With 0.5 on the diagonal the calibration is a plain halving, which the three-channel check
    // below relies on.
    cir->coeffs(0, 0) = cir->coeffs(1, 1) = cir->coeffs(2, 2) = 0.5;
    auto transform = std::make_shared<ColorTransform>();
    transform->formula = "b1";
    // Switched off first and switched on later through the same pointer, so both states are tested
    // on one object.
    transform->enabled = false;

    // A four-channel image is left alone by the CIR calibration; the disabled transform is
    // skipped; brightness exactly 1 changes nothing.
    typed_image<unsigned char> shown = photo.displayImage(ChannelLayout(), cir, transform, 1.0);
    ASSERT_FALSE(shown.empty());
    // The loops index four samples per pixel, so another channel count has to stop the test here.
    // They also take the rows as packed.
    ASSERT_EQ(shown.channels, 4);
    for (size_t i = 0; i < 8 * 4 * 4; ++i) {
        ASSERT_EQ(shown.data[i], rgba.data[i]) << i;
    }
    // 0.999 is applied: some colour value changes, alpha does not.
    shown = photo.displayImage(ChannelLayout(), cir, transform, 0.999);
    // One changed colour value is enough: a factor of 0.999 moves a sample by less than one step,
    // so many may round back to what they were. Alpha must match everywhere.
    bool changed = false;
    for (size_t p = 0; p < 8 * 4; ++p) {
        for (int c = 0; c < 3; ++c) {
            changed |= shown.data[p * 4 + c] != rgba.data[p * 4 + c];
        }
        EXPECT_EQ(shown.data[p * 4 + 3], rgba.data[p * 4 + 3]);
    }
    EXPECT_TRUE(changed);

    // Three channels: the CIR calibration halves every value.
    const typed_image<unsigned char> rgb = pattern(8, 4, 3);
    photo.setPath(writeFile(dir, "rgb.png", ImageFormat::PNG, rgb));
    shown = photo.displayImage(ChannelLayout(), cir, nullptr, 1.0);
    ASSERT_EQ(shown.channels, 3);
    // The tolerance of one covers the rounding of odd values: 41 / 2 is 20 in integers, while the
    // exact half is 20.5.
    for (size_t i = 0; i < 8 * 4 * 3; ++i) {
        EXPECT_NEAR(shown.data[i], rgb.data[i] / 2, 1) << i;
    }
    // An enabled transform gives its RGB result.
    transform->enabled = true;
    // The calibration is left out here, so the result is that of the transform alone.
    shown = photo.displayImage(ChannelLayout(), nullptr, transform, 1.0);
    EXPECT_EQ(shown.channels, 3);
    EXPECT_EQ(shown.width, 8u);

    // 16-bit photos are converted to 8 bits.
    typed_image<unsigned short> deep(6, 3, 1);
    // The largest value, 17 * 3000 = 51000, still fits 16 bits.
    for (size_t i = 0; i < 18; ++i) {
        deep.data[i] = static_cast<unsigned short>(i * 3000);
    }
    photo.setPath(writeFile(dir, "deep.png", ImageFormat::PNG, deep));
    shown = photo.displayImage(ChannelLayout(), nullptr, nullptr, 1.0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.channels, 1);
    // Only the order of a bright and a dark sample is checked (51000 against 3000), so the test
    // does not depend on the exact scaling. It would fail if the low bytes were kept instead.
    EXPECT_GT(shown.data[17], shown.data[1]);
}

TEST(Photo, ReadExifAndFileInfoFillTheMetadata) {
    Photo photo;
    // Starts from no map, so readExif has to create one before it can store the tags.
    photo.setMeta(nullptr);
    TagMap tags;
    tags[8] = Variant("Maker");
    tags[52] = Variant(3.5);
    photo.readExif(tags);
    ASSERT_TRUE(photo.meta());
    EXPECT_EQ(photo.meta()->value("Exif/Make"), "Maker");
    EXPECT_EQ(photo.focalLength(), 3.5);

    FileInfo info;
    info.size = 99;
    // Adds the file entries to the same map; the EXIF entry must still be there afterwards.
    photo.updateFileInfo(info);
    EXPECT_EQ(photo.meta()->value("System/FileSize"), "99");
    EXPECT_EQ(photo.meta()->value("Exif/Make"), "Maker");
}

// Metadata written on one thread while others read it through the accessors: every read sees
// one of the written values, never a torn or missing map; and several threads may load the same
// photo at once.
TEST(Photo, MetadataAndLoadingFromSeveralThreads) {
    ScratchDirectory dir;
    auto photo = Photo::create();
    photo->setPath(writeFile(dir, "p.png", ImageFormat::PNG, pattern(40, 30, 3)));
    // Both are atomic because the reader threads use them without a lock. The readers count their
    // failures, and the main thread checks the sum after the join.
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures by reference, so photo, done and bad must outlive the threads; the
        // joins below see to that.
        readers.emplace_back([&] {
            while (!done) {
                const int o = photo->orientation();
                // 1 and 6 are the written values. 0 is allowed as well, since a reader may meet
                // the empty map that the writer puts in every hundred rounds.
                if (o != 0 && o != 1 && o != 6) {
                    ++bad;
                }
                if (photo->image(ChannelLayout()).width != 40) {
                    ++bad;
                }
            }
        });
    }
    // The last round, i = 1999, is odd and no multiple of 100, so it writes 6 and does not clear
    // the map. The final check depends on this; another count may need another expected value.
    for (int i = 0; i < 2000; ++i) {
        TagMap tags;
        tags[10] = Variant(static_cast<unsigned short>(i % 2 ? 6 : 1));
        photo->readExif(tags);
        if (i % 100 == 0) {
            photo->setMeta(std::make_shared<MetaData>());
        }
    }
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(photo->orientation(), 6);
}

// The sRGB code (IEC 61966-2-1, 16 bits) of a linear value, clipped to 0..1, NaN 0.
unsigned short srgbCode(double v) {
    // NaN needs its own test: it compares false with everything, so it would pass both range
    // checks and reach lround.
    if (std::isnan(v) || v <= 0) {
        return 0;
    }
    if (v >= 1) {
        return 65535;
    }
    // The curve is linear near black and a power above: 0.003 gives 12.92 * 0.003 * 65535, rounded
    // to 2540, and 0.5 gives 0.73536 * 65535, rounded to 48192.
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<unsigned short>(std::lround(e * 65535));
}

// Sample c of pixel (x, y) of an 8-bit, 16-bit or float image, scaled to 0..65535 codes.
double codeAt(const Image& image, size_t x, size_t y, int c) {
    // The stride counts bytes, so the row is found on a byte pointer and cast to the sample type
    // only afterwards.
    const auto* row = static_cast<const unsigned char*>(image.data) + y * image.stride;
    const size_t i = x * size_t(image.channels) + size_t(c);
    switch (image.dataType) {
        case ImageDataType::U8:
            // 257 = 65535 / 255, so 255 lands exactly on 65535.
            return row[i] * 257.0;
        case ImageDataType::U16:
            return reinterpret_cast<const unsigned short*>(row)[i];
        case ImageDataType::F32:
            return reinterpret_cast<const float*>(row)[i] * 65535.0;
        default:
            // The failure is recorded explicitly, because two images of an unsupported type would
            // both give -1 and pass as equal.
            ADD_FAILURE() << "no samples of type " << int(image.dataType);
            return -1;
    }
}

// Both images of one type and size, every sample within one code of that type.
void expectSameImage(const Image& got, const Image& expected) {
    // These assertions leave this helper only; the caller goes on with its next comparison. Type,
    // size and channels must match before the loops, which index both images with the bounds of
    // the first.
    ASSERT_FALSE(got.empty());
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(got.dataType, expected.dataType);
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    ASSERT_EQ(got.channels, expected.channels);
    // One step of an 8-bit image is 257 codes, so 100 against 101 still passes. Float images are
    // held to one 16-bit code. The extra 1e-3 absorbs rounding in the scaling.
    const double code = got.dataType == ImageDataType::U8 ? 257.0 : 1.0;
    for (size_t y = 0; y < got.height; ++y) {
        for (size_t x = 0; x < got.width; ++x) {
            for (int c = 0; c < got.channels; ++c) {
                ASSERT_NEAR(codeAt(got, x, y, c), codeAt(expected, x, y, c), code + 1e-3)
                    << "pixel " << x << "," << y << " channel " << c;
            }
        }
    }
}

// An OpenEXR photo of `form` and the 16-bit TIFF of the same pixels (their light's sRGB codes,
// the alpha scaled), in `dir`.
struct PhotoPair {
    std::string exr;
    std::string tiff;
};

PhotoPair writeExrAndTiff(const ScratchDirectory& dir, const exr_forms::Form& form) {
    using exr_forms::Channels;
    const int width = 8;
    const int height = 6;
    // Smooth colours (the chroma of a luminance-chroma file is subsampled), some beyond white.
    const auto light = [](int x, int y, int c) {
        // Red reaches 0.02 + 0.16 * 7 = 1.14 in the last column and so tests clipping. Green stays
        // between 0.2 and 0.6, and blue between 0.1 and 0.7.
        return c == 0   ? 0.02f + 0.16f * float(x)
               : c == 1 ? 0.6f - 0.08f * float(y)
                        : 0.1f + 0.05f * float(x + y);
    };
    const auto alpha = [](int x, int y) { return 0.125f * float(x) + 0.01f * float(y); };
    const bool grey =
        form.channels == Channels::Luminance || form.channels == Channels::LuminanceAlpha;
    const bool hasAlpha = form.channels == Channels::Rgba ||
                          form.channels == Channels::LuminanceAlpha ||
                          form.channels == Channels::LuminanceChromaAlpha;
    // A grey form takes only the first of the three light functions as its luminance.
    const size_t colours = grey ? 1 : 3;
    std::vector<float> values;  // linear R, G, B (or Y) and A per pixel
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (size_t c = 0; c < colours; ++c) {
                values.push_back(light(x, y, int(c)));
            }
            if (hasAlpha) {
                values.push_back(alpha(x, y));
            }
        }
    }
    // The TIFF is built from the values as held in the file, not from the ones passed in.
    // Otherwise the rounding to half floats and the subsampled chroma would count as differences
    // between the two photos.
    const exr_forms::Written written = exr_forms::writeForm(form, width, height, values);
    const std::vector<float>& held = written.held;  // as the file holds them
    // Samples per pixel, not bytes: 4 for RGBA, 2 for luminance with alpha, 1 for luminance alone.
    const size_t stride = colours + (hasAlpha ? 1 : 0);
    const int channels = int(stride);
    typed_image<unsigned short> tiff(width, height, channels);
    tiff.setChannelLayout(
        ChannelLayout(grey ? (hasAlpha ? ChannelLayout::kGrayAlpha : ChannelLayout::kGray)
                           : (hasAlpha ? ChannelLayout::kRGBA : ChannelLayout::kRGB)));
    for (size_t p = 0; p < size_t(width) * height; ++p) {
        // Splits the running pixel number into row and column: with a width of 8, pixel 19 is row
        // 2, column 3.
        unsigned short* out = tiff.row(p / width) + (p % width) * channels;
        for (size_t c = 0; c < colours; ++c) {
            out[c] = srgbCode(held[p * stride + c]);
        }
        // Alpha is coverage, not light, so it is scaled without the sRGB curve: 0.125 becomes
        // 8192.
        if (hasAlpha) {
            const double a = held[p * stride + colours];
            out[colours] = a <= 0 ? 0 : a >= 1 ? 65535 : (unsigned short)std::lround(a * 65535);
        }
    }
    PhotoPair pair;
    // The form's name becomes the file name, so the names in one directory must differ.
    pair.exr = dir.write(std::string(form.name) + ".exr", written.file);
    pair.tiff = writeFile(dir, std::string(form.name) + ".tif", ImageFormat::TIFF, tiff);
    return pair;
}

// An OpenEXR photo (half and float; RGB, RGBA, luminance alone and with alpha, luminance and
// chroma; scanlines and tiles) is read as the 16-bit TIFF of the same pixels is, by every photo
// road: its image in its own type, in 8 bits, in floats and as a gray, its header, thumbnail and
// display image, also from bytes held in memory. Not as the linear light the file holds.
TEST(Photo, ReadsAnOpenExrPhotoAsTheSixteenBitTiffOfItsColours) {
    using exr_forms::Channels;
    const exr_oracle::PixelType H = exr_oracle::PixelType::Half;
    const exr_oracle::PixelType F = exr_oracle::PixelType::Float;
    const exr_oracle::Compression Zip = exr_oracle::Compression::Zip;
    // Tiles of 4: the 8 x 6 photo ends in partial ones.
    const exr_forms::Form kForms[] = {
        {"half RGB", Channels::Rgb, H, false, Zip},
        {"float RGB tiles", Channels::Rgb, F, true, Zip, 4},
        {"half RGBA", Channels::Rgba, H, false, Zip},
        {"float Y", Channels::Luminance, F, false, Zip},
        {"half Y and A tiles", Channels::LuminanceAlpha, H, true, Zip, 4},
        {"luminance and chroma", Channels::LuminanceChroma, H, false, Zip},
        {"luminance, chroma and alpha", Channels::LuminanceChromaAlpha, H, false, Zip},
    };
    ScratchDirectory dir;
    for (const exr_forms::Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const PhotoPair files = writeExrAndTiff(dir, form);
        Photo exr;
        exr.setPath(files.exr);
        Photo tiff;
        tiff.setPath(files.tiff);

        // The header must announce 16 bits although the file holds half or float samples, since
        // that is the type image() delivers by default.
        const ImageInfo header = exr.readHeader();
        EXPECT_EQ(header.dataType, ImageDataType::U16);
        EXPECT_EQ(header.dataType, tiff.readHeader().dataType);
        EXPECT_EQ(header.channels, tiff.readHeader().channels);
        EXPECT_EQ(exr.loadedHeader().dataType, ImageDataType::U16);
        const Image own = exr.image(ChannelLayout());
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.dataType, ImageDataType::U16);

        // Nine combinations for each form; the type None asks for the image in its own type.
        for (const int layout : {ChannelLayout::kRGB, ChannelLayout::kRGBA, ChannelLayout::kGray}) {
            for (const ImageDataType type :
                 {ImageDataType::None, ImageDataType::U8, ImageDataType::F32}) {
                SCOPED_TRACE("layout " + std::to_string(layout) + " type " +
                             std::to_string(int(type)));
                expectSameImage(exr.image(ChannelLayout(layout), type),
                                tiff.image(ChannelLayout(layout), type));
            }
        }
        // expectSameImage demands equal types and channel counts, so both thumbnails are first
        // brought to one layout and type.
        const auto rgba = [](const Image& image) {
            return convertImage(image, ChannelLayout(ChannelLayout::kRGBA), ImageDataType::U16);
        };
        // A box of 4 x 3 halves the 8 x 6 photo, so real scaling is compared and not a plain copy.
        expectSameImage(rgba(exr.thumbnailImage(4, 3)), rgba(tiff.thumbnailImage(4, 3)));
        expectSameImage(
            Image(exr.displayImage(ChannelLayout(ChannelLayout::kRGB), nullptr, nullptr, 1.0)),
            Image(tiff.displayImage(ChannelLayout(ChannelLayout::kRGB), nullptr, nullptr, 1.0)));

        // The same files held as bytes.
        const auto held = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            Photo photo;
            // No path is set, so the bytes are the only source these photos can load from.
            photo.setData(std::string(std::istreambuf_iterator<char>(in), {}));
            return photo;
        };
        const Photo exrBytes = held(files.exr);
        const Photo tiffBytes = held(files.tiff);
        EXPECT_EQ(exrBytes.loadedHeader().dataType, ImageDataType::U16);
        expectSameImage(exrBytes.image(ChannelLayout(ChannelLayout::kRGBA)),
                        tiffBytes.image(ChannelLayout(ChannelLayout::kRGBA)));
        expectSameImage(rgba(exrBytes.thumbnailImage(4, 3)), rgba(tiffBytes.thumbnailImage(4, 3)));
        expectSameImage(
            Image(exrBytes.displayImage(ChannelLayout(ChannelLayout::kRGB), nullptr, nullptr, 1.0)),
            Image(
                tiffBytes.displayImage(ChannelLayout(ChannelLayout::kRGB), nullptr, nullptr, 1.0)));

        // The light as stored, for a copy written as OpenEXR again.
        const Image stored = exr.storedImage(ChannelLayout());
        ASSERT_FALSE(stored.empty());
        // Floats for the half forms as well, whereas image() gives 16-bit codes for the same file.
        EXPECT_EQ(stored.dataType, ImageDataType::F32);
    }
}

}  // namespace photo_test

}  // namespace orb
