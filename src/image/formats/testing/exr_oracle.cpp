/*
 * Writes, reads and alters EXR files with the OpenEXR libraries, to give results that another
 * reader can be compared with. The writers build a header, point a frame buffer at samples from a
 * formula or from the caller, and return the bytes of a memory stream. A file object completes its
 * block offset table in its destructor, so the moment at which a writer takes the stream's bytes
 * matters. The readers return floats in planes or interleaved. Other functions patch finished
 * bytes into files with misleading headers or tables, and coreFindsACorruptBlock has the C core
 * library decode a file block by block.
 */
#include "image/formats/testing/exr_oracle.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChromaticities.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfDeepScanLineOutputPart.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledOutputPart.h>
#include <OpenEXR/openexr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace orb::exr_oracle {

namespace {

Imath::Box2i toLibrary(const Box& box) {
    return Imath::Box2i(Imath::V2i(box.min.x, box.min.y), Imath::V2i(box.max.x, box.max.y));
}

// A plain cast, so the enumerators must have the same numbers as the library's. The casts of
// compression, level mode and rounding below rest on the same rule.
Imf::PixelType toLibrary(PixelType type) {
    return static_cast<Imf::PixelType>(type);
}

// Per channel, one plane of samples covering `box`: 32-bit float or uint, or 16-bit half bits
// (the library writes each channel only from a slice of its own type).
struct Planes {
    // One 32-bit word is reserved per sample, also for half, which then fills just the first half
    // of its plane. `frame` keeps raw pointers into these vectors, so they must not be resized or
    // freed before the library has written from it.
    std::vector<std::vector<uint32_t>> data;
    Imf::FrameBuffer frame;
};

void fillPlanes(const LibraryFile& spec, const Imath::Box2i& box, int level, Planes& planes) {
    // Boxes include both corners: 0 to 3 is 4 pixels wide.
    const int w = box.max.x - box.min.x + 1;
    const int h = box.max.y - box.min.y + 1;
    planes.data.assign(spec.channels.size(), std::vector<uint32_t>(size_t(w) * h));
    for (size_t j = 0; j < spec.channels.size(); ++j) {
        const PixelType type = spec.channels[j].type;
        auto* halves = reinterpret_cast<half*>(planes.data[j].data());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                // A flat channel repeats the value of pixel (0, 0) of level 0 over the whole
                // plane. Other channels use the pixel's absolute coordinates, so a window that
                // starts at x = -2 begins with the value for -2, not for 0.
                const bool flat = spec.channels[j].flat;
                const int ax = flat ? 0 : box.min.x + x;
                const int ay = flat ? 0 : box.min.y + y;
                const int al = flat ? 0 : level;
                const float v = fixtureValue(int(j), ax, ay, al);
                if (type == PixelType::UInt) {
                    planes.data[j][i] = fixtureUInt(int(j), ax, ay, al);
                } else if (type == PixelType::Half) {
                    halves[i] = half(v);
                } else {
                    std::memcpy(&planes.data[j][i], &v, 4);
                }
            }
        }
        // The stride follows the type, as the half view above packs its samples 2 bytes apart in
        // the same storage.
        const size_t sample = type == PixelType::Half ? 2 : 4;
        // Slice::Make takes the address of the box's first sample and shifts the base itself, so
        // the library can address the plane by absolute coordinates even when the box does not
        // start at (0, 0).
        planes.frame.insert(spec.channels[j].name,
                            Imf::Slice::Make(toLibrary(type), planes.data[j].data(), box, sample,
                                             sample * size_t(w)));
    }
}

Imf::Header headerOf(const LibraryFile& spec) {
    // The same box serves as display window and data window.
    Imf::Header header(toLibrary(spec.window), toLibrary(spec.window));
    header.compression() = static_cast<Imf::Compression>(spec.compression);
    for (const Channel& c : spec.channels) {
        header.channels().insert(c.name, Imf::Channel(toLibrary(c.type)));
    }
    return header;
}

}  // namespace

float fixtureValue(int j, int x, int y, int level) {
    // Gives steps of 0.25 from 0 to 15.75, which a half holds exactly, so half and float channels
    // can be expected to read back alike. The added 64 lifts the negative remainders of negative
    // coordinates: channel 0 at x = -1, y = 0, level 0 gives -3, then 61, then 15.25.
    return static_cast<float>(((j * 7 + x * 3 + y * 5 + level * 11) % 64 + 64) % 64) * 0.25f;
}

unsigned fixtureUInt(int j, int x, int y, int level) {
    // Multiplying by 4 recovers the whole step, 0 to 63, and the 1000 per channel keeps channels
    // apart: step 61 in channel 2 gives 2061.
    return static_cast<unsigned>(fixtureValue(j, x, y, level) * 4.0f) + 1000u * j;
}

std::string writeWithLibrary(const LibraryFile& spec) {
    Imf::Header header = headerOf(spec);
    Imf::StdOSStream out;
    if (!spec.tiled) {
        {
            // The line offset table is written as the file object goes.
            Imf::OutputFile file(out, header);
            Planes planes;
            fillPlanes(spec, toLibrary(spec.window), 0, planes);
            file.setFrameBuffer(planes.frame);
            file.writePixels(spec.window.max.y - spec.window.min.y + 1);
            if (!spec.offsetTable) {
                // The string is copied before `file` is destroyed, so the returned bytes lack the
                // offsets that the destructor writes afterwards. The return below, outside the
                // scope, has them.
                return out.str();
            }
        }
        return out.str();
    }
    header.setTileDescription(Imf::TileDescription(
        spec.tileWidth, spec.tileHeight, static_cast<Imf::LevelMode>(spec.levelMode),
        static_cast<Imf::LevelRoundingMode>(spec.rounding)));
    {
        Imf::TiledOutputFile file(out, header);
        for (int ly = 0; ly < file.numYLevels(); ++ly) {
            for (int lx = 0; lx < file.numXLevels(); ++lx) {
                // One-level and mipmap files have just the levels with equal x and y numbers; a
                // ripmap has every pair.
                if (spec.levelMode != LevelMode::Ripmap && lx != ly) {
                    continue;
                }
                const Imath::Box2i box = file.dataWindowForLevel(lx, ly);
                Planes planes;
                // Folds both level numbers into one so that levels differ in content: mipmap level
                // 2 becomes 22, and the ripmap level with lx = 1 and ly = 2 becomes 21.
                fillPlanes(spec, box, 10 * ly + lx, planes);
                file.setFrameBuffer(planes.frame);
                // Tile ranges include their last index, hence the minus one.
                file.writeTiles(0, file.numXTiles(lx) - 1, 0, file.numYTiles(ly) - 1, lx, ly);
            }
        }
        if (!spec.offsetTable) {
            // As for scanlines: copied while `file` still lives, before the tile offsets are
            // filled in.
            return out.str();
        }
    }
    return out.str();
}

std::vector<std::vector<float>> readScanlineFloats(const std::string& file,
                                                   const std::vector<std::string>& names) {
    Imf::StdISStream in;
    in.str(file);
    Imf::InputFile library(in);
    const Imath::Box2i window = library.header().dataWindow();
    const size_t w = size_t(window.max.x - window.min.x + 1);
    const size_t h = size_t(window.max.y - window.min.y + 1);
    std::vector<std::vector<float>> planes(names.size(), std::vector<float>(w * h));
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < names.size(); ++c) {
        // Asking for FLOAT makes the library convert half and uint samples. A name the file does
        // not have gives a plane of zeros, the slice's default fill, not an error; hasChannel
        // tells the two apart.
        frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, planes[c].data(), window));
    }
    library.setFrameBuffer(frame);
    // Lines are numbered in window coordinates, so reading starts at min.y and not at 0.
    library.readPixels(window.min.y, window.max.y);
    return planes;
}

std::vector<float> readTiledLevel(const std::string& path, const std::vector<std::string>& names,
                                  int level) {
    Imf::TiledInputFile library(path.c_str());
    // The same number is used for x and y, which fits one-level files and mipmaps. The window
    // shrinks with the level, so the result's size does too.
    const Imath::Box2i window = library.dataWindowForLevel(level, level);
    const size_t w = size_t(window.max.x - window.min.x + 1);
    const size_t h = size_t(window.max.y - window.min.y + 1);
    std::vector<float> samples(w * h * names.size());
    const size_t xStride = names.size() * sizeof(float);
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < names.size(); ++c) {
        // The library interleaves as it reads: with three names, channel c starts c floats into
        // the buffer and moves 12 bytes per pixel.
        frame.insert(names[c],
                     Imf::Slice::Make(Imf::FLOAT, &samples[c], window, xStride, xStride * w));
    }
    library.setFrameBuffer(frame);
    library.readTiles(0, library.numXTiles(level) - 1, 0, library.numYTiles(level) - 1, level);
    return samples;
}

Compression headerCompression(const std::string& file) {
    Imf::StdISStream in;
    in.str(file);
    Imf::InputFile library(in);
    return static_cast<Compression>(library.header().compression());
}

bool hasChannel(const std::string& file, const std::string& name) {
    Imf::StdISStream in;
    in.str(file);
    Imf::InputFile library(in);
    return library.header().channels().findChannel(name) != nullptr;
}

std::string writeLuminanceChroma(int width, int height, const std::vector<float>& rgba, bool alpha,
                                 Compression compression) {
    std::vector<Imf::Rgba> pixels(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Imf::Rgba holds halves, so the input is rounded here, before the library derives
        // luminance and chroma from it.
        pixels[i] = Imf::Rgba(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]);
    }
    Imf::StdOSStream out;
    {
        Imf::Header header(width, height);
        header.compression() = static_cast<Imf::Compression>(compression);
        Imf::RgbaOutputFile file(out, header, alpha ? Imf::WRITE_YCA : Imf::WRITE_YC);
        // These strides count pixels, not bytes as those of Imf::Slice do.
        file.setFrameBuffer(pixels.data(), 1, size_t(width));
        file.writePixels(height);
    }
    return out.str();
}

std::vector<float> readRgba(const std::string& file) {
    Imf::StdISStream in;
    in.str(file);
    Imf::RgbaInputFile library(in);
    const Imath::Box2i window = library.dataWindow();
    const size_t w = size_t(window.max.x - window.min.x + 1);
    const size_t h = size_t(window.max.y - window.min.y + 1);
    std::vector<Imf::Rgba> pixels(w * h);
    // The library adds x + y * w to this base with absolute coordinates. For a window starting at
    // (2, 1) with w = 4 the base lies 6 pixels before the buffer, so that pixel (2, 1) lands on
    // its first element.
    library.setFrameBuffer(pixels.data() - window.min.x - window.min.y * ptrdiff_t(w), 1, w);
    library.readPixels(window.min.y, window.max.y);
    std::vector<float> out;
    for (const Imf::Rgba& p : pixels) {
        out.insert(out.end(), {float(p.r), float(p.g), float(p.b), float(p.a)});
    }
    return out;
}

std::string rgbaChannels(const std::string& file) {
    Imf::StdISStream in;
    in.str(file);
    Imf::RgbaInputFile library(in);
    const Imf::RgbaChannels found = library.channels();
    std::string letters;
    const std::pair<Imf::RgbaChannels, char> kLetters[] = {
        {Imf::WRITE_R, 'R'}, {Imf::WRITE_G, 'G'}, {Imf::WRITE_B, 'B'},
        {Imf::WRITE_A, 'A'}, {Imf::WRITE_Y, 'Y'}, {Imf::WRITE_C, 'C'},
    };
    // Letters come in the order of the table, not of the file: luminance-chroma with alpha gives
    // "AYC".
    for (const auto& [flag, letter] : kLetters) {
        if ((found & flag) != 0) {
            letters.push_back(letter);
        }
    }
    return letters;
}

namespace {

// The core library's read callback over a string in memory; `user` is the string that
// coreFindsACorruptBlock was given. It returns the number of bytes copied, which may be fewer than
// asked for.
int64_t readMemory(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                   exr_stream_error_func_ptr_t) {
    const auto* file = static_cast<const std::string*>(user);
    // Comes first so that the subtraction below cannot wrap around. An offset at or past the end
    // reads nothing.
    if (offset >= file->size()) {
        return 0;
    }
    // Cuts a read off at the end: 64 bytes asked at offset 80 of a 100-byte file give 20.
    const size_t n = size_t(std::min<uint64_t>(size, file->size() - offset));
    std::memcpy(buffer, file->data() + offset, n);
    return int64_t(n);
}

int64_t sizeOfMemory(exr_const_context_t, void* user) {
    return int64_t(static_cast<const std::string*>(user)->size());
}

// Drops the library's messages; the result codes alone decide the verdict.
void quiet(exr_const_context_t, exr_result_t, const char*) {}

}  // namespace

// Returns 0 when each block decodes, 1 when at least one is corrupt, and -1 when the core library
// cannot judge the file. It first collects the block descriptions from the offset table, then
// checks each block's size and decodes it. Only part 0 is looked at. With a verdict of 1, `levels`
// receives the levels that hold corrupt blocks, in rising order.
int coreFindsACorruptBlock(const std::string& file, std::vector<int>* levels) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = const_cast<std::string*>(&file);
    init.read_fn = readMemory;
    init.size_fn = sizeOfMemory;
    init.error_handler_fn = quiet;
    // Only the blocks its table names: where its reading of a damaged header differs from the
    // library's, the blocks it would find of its own are no others' to judge.
    init.flags |= EXR_CONTEXT_FLAG_DISABLE_CHUNK_RECONSTRUCTION;
    exr_context_t context = nullptr;
    if (exr_start_read(&context, "oracle", &init) != EXR_ERR_SUCCESS) {
        exr_finish(&context);
        return -1;
    }
    std::vector<exr_chunk_info_t> chunks;
    exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
    exr_attr_box2i_t window{};
    int verdict = exr_get_storage(context, 0, &storage) == EXR_ERR_SUCCESS &&
                          exr_get_data_window(context, 0, &window) == EXR_ERR_SUCCESS
                      ? 0
                      : -1;
    if (verdict == 0 && storage == EXR_STORAGE_SCANLINE) {
        int32_t lines = 0;
        verdict = exr_get_scanlines_per_chunk(context, 0, &lines) == EXR_ERR_SUCCESS && lines > 0
                      ? 0
                      : -1;
        // Steps by the lines of a block: with 16 lines, a window of 0 to 39 asks for blocks at 0,
        // 16 and 32. The 64-bit counter lets the last step pass max.y without overflow when the
        // window ends near the top of the int range.
        for (int64_t y = window.min.y; verdict == 0 && y <= window.max.y; y += lines) {
            exr_chunk_info_t chunk{};
            verdict = exr_read_scanline_chunk_info(context, 0, int(y), &chunk) == EXR_ERR_SUCCESS
                          ? 0
                          : -1;
            // The entry is added even when its lookup failed, which does no harm: the verdict is
            // then -1 and the decoding loop does not start.
            chunks.push_back(chunk);
        }
    } else if (verdict == 0 && storage == EXR_STORAGE_TILED) {
        int32_t levelsX = 0, levelsY = 0;
        uint32_t tw = 0, th = 0;
        exr_tile_level_mode_t mode = EXR_TILE_ONE_LEVEL;
        exr_tile_round_mode_t rounding = EXR_TILE_ROUND_DOWN;
        // Ripmaps are turned away because the loop below visits just the levels with equal x and
        // y. The tile sides must be above zero as they become divisors.
        verdict = exr_get_tile_levels(context, 0, &levelsX, &levelsY) == EXR_ERR_SUCCESS &&
                          exr_get_tile_descriptor(context, 0, &tw, &th, &mode, &rounding) ==
                              EXR_ERR_SUCCESS &&
                          mode != EXR_TILE_RIPMAP_LEVELS && tw > 0 && th > 0
                      ? 0
                      : -1;
        for (int l = 0; verdict == 0 && l < std::min(levelsX, levelsY); ++l) {
            int32_t lw = 0, lh = 0;
            verdict = exr_get_level_sizes(context, 0, l, l, &lw, &lh) == EXR_ERR_SUCCESS ? 0 : -1;
            // Rounds up to count partial tiles: a level 100 high with tiles of 64 has 2 rows.
            for (int ty = 0; verdict == 0 && ty < (lh + int(th) - 1) / int(th); ++ty) {
                for (int tx = 0; verdict == 0 && tx < (lw + int(tw) - 1) / int(tw); ++tx) {
                    exr_chunk_info_t chunk{};
                    verdict = exr_read_tile_chunk_info(context, 0, tx, ty, l, l, &chunk) ==
                                      EXR_ERR_SUCCESS
                                  ? 0
                                  : -1;
                    chunks.push_back(chunk);
                }
            }
        }
    } else {
        // Reached when an earlier query failed and for the storage kinds not handled above, such
        // as deep data.
        verdict = -1;
    }
    // Sizes the format fixes by the window, which the decoder does not compare without unpacking:
    // an uncompressed block holds its pixels exactly; a B44 or B44A block holds 3 (a flat cell,
    // which the decoder takes in either) to 14 bytes per 4 x 4 pixels of each HALF channel and the
    // other channels as they are, or is stored as it is.
    const exr_attr_chlist_t* list = nullptr;
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    // `list` belongs to the context, so it can be used until exr_finish. sizeHolds reads it just
    // when the verdict is not -1, which means that this call succeeded.
    if (verdict == 0 && (exr_get_channels(context, 0, &list) != EXR_ERR_SUCCESS ||
                         exr_get_compression(context, 0, &compression) != EXR_ERR_SUCCESS)) {
        verdict = -1;
    }
    const auto sizeHolds = [&](const exr_chunk_info_t& chunk) {
        // A block as large as its pixels passes under any compression, because a writer stores a
        // block unpacked when packing does not make it smaller.
        if (chunk.packed_size == chunk.unpacked_size) {
            return true;
        }
        if (compression == EXR_COMPRESSION_NONE) {
            return false;
        }
        // Other methods give no fixed bounds, so their blocks are left to the decoder.
        if (compression != EXR_COMPRESSION_B44 && compression != EXR_COMPRESSION_B44A) {
            return true;
        }
        uint64_t most = 0, least = 0;
        for (int c = 0; c < list->num_channels; ++c) {
            const exr_attr_chlist_entry_t& e = list->entries[c];
            const uint64_t w = uint64_t(chunk.width) / uint64_t(std::max(e.x_sampling, 1));
            const uint64_t h = uint64_t(chunk.height) / uint64_t(std::max(e.y_sampling, 1));
            if (e.pixel_type == EXR_PIXEL_HALF) {
                // Cells are rounded up at the edges. A HALF channel in a block of 5 x 32 pixels
                // has 2 * 8 = 16 cells, so 48 to 224 bytes, against 320 unpacked.
                const uint64_t cells = ((w + 3) / 4) * ((h + 3) / 4);
                most += cells * 14;
                least += cells * 3;
            } else {
                // UINT and FLOAT samples take 4 bytes and B44 does not pack them, so they add the
                // same amount to both bounds.
                most += w * h * 4;
                least += w * h * 4;
            }
        }
        return chunk.packed_size >= least && chunk.packed_size <= most;
    };
    // Every block, each in a pipeline of its own (one that failed holds nothing for the next).
    std::vector<int> corrupt;
    for (size_t i = 0; verdict != -1 && i < chunks.size(); ++i) {
        // A wrong size already marks the block corrupt; decoding is tried just for sizes that are
        // possible.
        bool holds = sizeHolds(chunks[i]);
        if (holds) {
            exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
            exr_result_t result = exr_decoding_initialize(context, 0, &chunks[i], &decoder);
            if (result == EXR_ERR_SUCCESS) {
                result = exr_decoding_choose_default_routines(context, 0, &decoder);
            }
            if (result == EXR_ERR_SUCCESS) {
                result = exr_decoding_run(context, 0, &decoder);
            }
            // Runs before the break below and after a failed step too, so the pipeline's buffers
            // are released on each path.
            exr_decoding_destroy(context, &decoder);
            // A result other than success or a corrupt chunk, such as a lack of memory, says
            // nothing about the data. The whole verdict becomes -1, even if an earlier block was
            // found corrupt.
            if (result != EXR_ERR_SUCCESS && result != EXR_ERR_CORRUPT_CHUNK) {
                verdict = -1;
                break;
            }
            holds = result == EXR_ERR_SUCCESS;
        }
        if (!holds) {
            verdict = 1;
            // Scanline files have one level, reported as 0. For tiles level_x is enough, since x
            // and y levels are equal here.
            const int level = storage == EXR_STORAGE_TILED ? chunks[i].level_x : 0;
            if (std::find(corrupt.begin(), corrupt.end(), level) == corrupt.end()) {
                corrupt.push_back(level);
            }
        }
    }
    exr_finish(&context);
    if (levels != nullptr) {
        // Levels were noted once each, in the order in which they were met. For any verdict but 1
        // the caller's vector is emptied, so no old content remains.
        std::sort(corrupt.begin(), corrupt.end());
        *levels = verdict == 1 ? corrupt : std::vector<int>();
    }
    return verdict;
}

// Writes a 4 x 4 file with a full channel "G" of 0.5 and the channel `name` of 0.25, which has one
// sample per 2 x 2 pixels and so 4 samples in all.
std::string writeSubsampledChannel(const std::string& name) {
    constexpr int kSize = 4;
    Imf::Header header(kSize, kSize);
    header.channels().insert("G", Imf::Channel(Imf::FLOAT));
    header.channels().insert(name, Imf::Channel(Imf::FLOAT, 2, 2));
    std::vector<float> full(kSize * kSize, 0.5f);
    std::vector<float> sub(kSize * kSize / 4, 0.25f);
    Imf::FrameBuffer frame;
    frame.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(full.data()), sizeof(float),
                                 sizeof(float) * kSize));
    // The strides are those of the small plane, 4 bytes per sample and 8 per row. The library
    // divides x and y by the sampling factors before it applies them.
    frame.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(sub.data()), sizeof(float),
                                  sizeof(float) * kSize / 2, 2, 2));
    Imf::StdOSStream out;
    {
        Imf::OutputFile file(out, header);
        file.setFrameBuffer(frame);
        file.writePixels(kSize);
    }
    return out.str();
}

// Like writeSubsampledChannel, but with the size, compression and factors of the caller, and with
// samples that vary so that a misplaced one shows.
std::string writeSampledChannel(const SampledFile& spec) {
    Imf::Header header(spec.width, spec.height);
    header.compression() = static_cast<Imf::Compression>(spec.compression);
    header.channels().insert("G", Imf::Channel(Imf::HALF));
    header.channels().insert(spec.name, Imf::Channel(Imf::HALF, spec.xSampling, spec.ySampling));
    // The factors must divide the width and height. The library requires this of a header, and the
    // index below would otherwise leave its row.
    const int sampledWidth = spec.width / spec.xSampling;
    const int sampledHeight = spec.height / spec.ySampling;
    std::vector<half> full(size_t(spec.width) * spec.height);
    std::vector<half> sampled(size_t(sampledWidth) * sampledHeight);
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            full[size_t(y) * spec.width + x] = half(fixtureValue(0, x, y, 0));
            if (x % spec.xSampling == 0 && y % spec.ySampling == 0) {
                // A sample carries the value of the full-resolution pixel it sits on. In an 8 x 6
                // file with 2 x 2 sampling, pixel (6, 4) goes to index 2 * 4 + 3 = 11, the last of
                // the 12.
                sampled[size_t(y / spec.ySampling) * sampledWidth + x / spec.xSampling] =
                    half(fixtureValue(1, x, y, 0));
            }
        }
    }
    Imf::FrameBuffer frame;
    frame.insert("G", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(full.data()), sizeof(half),
                                 sizeof(half) * size_t(spec.width)));
    frame.insert(spec.name,
                 Imf::Slice(Imf::HALF, reinterpret_cast<char*>(sampled.data()), sizeof(half),
                            sizeof(half) * size_t(sampledWidth), spec.xSampling, spec.ySampling));
    Imf::StdOSStream out;
    {
        Imf::OutputFile file(out, header);
        file.setFrameBuffer(frame);
        file.writePixels(spec.height);
    }
    return out.str();
}

// Overwrites the sampling factors of one channel in finished bytes and leaves the pixel blocks as
// they were. This gives headers that do not match their data. The length stays the same, so the
// offset table still points at the blocks.
std::string withChannelSampling(const std::string& file, const std::string& name, int xSampling,
                                int ySampling) {
    // The explicit length keeps the zero bytes inside the key; without it the string would end
    // after "channels".
    const std::string key("channels\0chlist\0", 16);
    const size_t at = file.find(key);
    if (at == std::string::npos) {
        throw std::invalid_argument("withChannelSampling: no channel list");
    }
    std::string out = file;
    // After the name, type and size: entries of a name, then type, pLinear and three reserved
    // bytes, x and y sampling; an empty name ends them.
    size_t entry = at + key.size() + 4;
    while (entry < out.size() && out[entry] != '\0') {
        const size_t end = out.find('\0', entry);
        // A whole entry needs the zero after its name and 16 more bytes. The test keeps the copy
        // below inside the string when the list is cut short.
        if (end == std::string::npos || end + 17 > out.size()) {
            break;
        }
        if (out.compare(entry, end - entry, name) == 0) {
            const int32_t sampling[2] = {xSampling, ySampling};
            // Skips the zero, then 4 bytes of type and 4 of pLinear and reserved bytes. The ints
            // are copied in the host's byte order, which must be little-endian as in the file.
            std::memcpy(out.data() + end + 1 + 8, sampling, sizeof(sampling));
            return out;
        }
        entry = end + 17;
    }
    throw std::invalid_argument("withChannelSampling: no channel " + name);
}

namespace {

// One level of a ValuesFile as planes of its type, over `box`.
void fillValuePlanes(const ValuesFile& spec, const Imath::Box2i& box, Planes& planes) {
    const int w = box.max.x - box.min.x + 1;
    const int h = box.max.y - box.min.y + 1;
    const size_t n = spec.channels.size();
    planes.data.assign(n, std::vector<uint32_t>(size_t(w) * h));
    for (size_t j = 0; j < n; ++j) {
        auto* halves = reinterpret_cast<half*>(planes.data[j].data());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                // Rows are found by the full width at each level, so a smaller mipmap level is the
                // top left corner of the photo and not a reduced copy. With a width of 8, pixel
                // (1, 2) of a 4 x 4 level reads pixel 2 * 8 + 1 = 17 of the values.
                const float v = spec.values[(size_t(y) * spec.width + x) * n + j];
                if (spec.type == PixelType::Half) {
                    halves[i] = half(v);
                } else {
                    std::memcpy(&planes.data[j][i], &v, 4);
                }
            }
        }
        const size_t sample = spec.type == PixelType::Half ? 2 : 4;
        planes.frame.insert(spec.channels[j],
                            Imf::Slice::Make(toLibrary(spec.type), planes.data[j].data(), box,
                                             sample, sample * size_t(w)));
    }
}

Imf::Chromaticities chromaticitiesOf(const std::vector<float>& c) {
    // Reads eight numbers, x and y of red, green, blue and white in that order. The caller must
    // have made sure that there are eight.
    return Imf::Chromaticities(Imath::V2f(c[0], c[1]), Imath::V2f(c[2], c[3]),
                               Imath::V2f(c[4], c[5]), Imath::V2f(c[6], c[7]));
}

}  // namespace

namespace {

// The two-part form of writeValues: the samples as part 0, a depth part after them.
std::string writeValueParts(const ValuesFile& spec, Imf::Header header) {
    // A file of several parts needs a distinct name and a type for each, which a single-part
    // header can do without. The header is passed by value, so the caller's copy stays unchanged.
    header.setName("photo");
    header.setType(spec.tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    if (spec.tiled) {
        header.setTileDescription(Imf::TileDescription(
            spec.tileWidth, spec.tileHeight, spec.mipmap ? Imf::MIPMAP_LEVELS : Imf::ONE_LEVEL));
    }
    // The second part is scanlines with ZIP whatever form the first has, so the two can differ in
    // storage and compression.
    Imf::Header depth(spec.width, spec.height);
    depth.compression() = Imf::ZIP_COMPRESSION;
    depth.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    depth.setName("depth");
    depth.setType(Imf::SCANLINEIMAGE);
    const Imf::Header headers[] = {header, depth};
    Imf::StdOSStream out;
    {
        Imf::MultiPartOutputFile file(out, headers, 2);
        // Part 0 is filled completely before part 1. The part objects refer to `file` and end
        // before it does; the bytes are taken after that.
        if (spec.tiled) {
            Imf::TiledOutputPart part(file, 0);
            for (int level = 0; level < part.numLevels(); ++level) {
                Planes planes;
                fillValuePlanes(spec, part.dataWindowForLevel(level, level), planes);
                part.setFrameBuffer(planes.frame);
                part.writeTiles(0, part.numXTiles(level) - 1, 0, part.numYTiles(level) - 1, level,
                                level);
            }
        } else {
            Imf::OutputPart part(file, 0);
            Planes planes;
            fillValuePlanes(spec, header.dataWindow(), planes);
            part.setFrameBuffer(planes.frame);
            part.writePixels(spec.height);
        }
        Imf::OutputPart part(file, 1);
        // The depth is 2 at each pixel.
        std::vector<float> z(size_t(spec.width) * spec.height, 2.0f);
        Imf::FrameBuffer frame;
        frame.insert("Z", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(z.data()), sizeof(float),
                                     sizeof(float) * size_t(spec.width)));
        part.setFrameBuffer(frame);
        part.writePixels(spec.height);
    }
    return out.str();
}

}  // namespace

// Expects width * height * channels samples, interleaved in the order of `channels`. The file
// itself stores channels sorted by name, so readers must ask by name and not by position.
std::string writeValues(const ValuesFile& spec) {
    Imf::Header header(spec.width, spec.height);
    header.compression() = static_cast<Imf::Compression>(spec.compression);
    for (const std::string& name : spec.channels) {
        header.channels().insert(name, Imf::Channel(toLibrary(spec.type)));
    }
    // With any other number of values the header gets no chromaticities attribute, and
    // fileChromaticities then returns an empty vector.
    if (spec.chromaticities.size() == 8) {
        Imf::addChromaticities(header, chromaticitiesOf(spec.chromaticities));
    }
    // Comes after the channels and chromaticities are set, so that part 0 carries them too. Any
    // other value of `parts` gives a single-part file.
    if (spec.parts == 2) {
        return writeValueParts(spec, header);
    }
    Imf::StdOSStream out;
    if (!spec.tiled) {
        {
            Imf::OutputFile file(out, header);
            Planes planes;
            fillValuePlanes(spec, header.dataWindow(), planes);
            file.setFrameBuffer(planes.frame);
            file.writePixels(spec.height);
        }
        return out.str();
    }
    header.setTileDescription(Imf::TileDescription(
        spec.tileWidth, spec.tileHeight, spec.mipmap ? Imf::MIPMAP_LEVELS : Imf::ONE_LEVEL));
    {
        Imf::TiledOutputFile file(out, header);
        // Runs once for a one-level file. For mipmaps each level needs planes of its own size, so
        // they are built anew.
        for (int level = 0; level < file.numLevels(); ++level) {
            Planes planes;
            fillValuePlanes(spec, file.dataWindowForLevel(level, level), planes);
            file.setFrameBuffer(planes.frame);
            file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level,
                            level);
        }
    }
    return out.str();
}

// Writes a deep scanline image of 4 x 3 pixels with one sample each, Z = 3 and A = 1. With
// `multiPart` a flat image follows it as a second part.
std::string writeDeep(bool multiPart) {
    constexpr int kWidth = 4;
    constexpr int kHeight = 3;
    Imf::Header header(kWidth, kHeight);
    // Deep data does not take every method of flat images; ZIPS, which packs line by line, is
    // allowed.
    header.compression() = Imf::ZIPS_COMPRESSION;
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    header.channels().insert("A", Imf::Channel(Imf::HALF));
    header.setType(Imf::DEEPSCANLINE);
    header.setName("deep");
    std::vector<unsigned> counts(kWidth * kHeight, 1);
    std::vector<float> z(kWidth * kHeight, 3.0f);
    std::vector<half> a(kWidth * kHeight, half(1.0f));
    std::vector<char*> zAt(kWidth * kHeight), aAt(kWidth * kHeight);
    // A deep slice addresses a table with one pointer per pixel, because pixels may hold different
    // numbers of samples. Here each pointer leads to a single sample.
    for (size_t i = 0; i < zAt.size(); ++i) {
        zAt[i] = reinterpret_cast<char*>(&z[i]);
        aAt[i] = reinterpret_cast<char*>(&a[i]);
    }
    Imf::DeepFrameBuffer frame;
    // The library reads the counts first to learn how many samples to take through each pointer.
    // They must match what the pointers lead to.
    frame.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()),
                                            sizeof(unsigned), sizeof(unsigned) * kWidth));
    // The two sizes after the table step from pointer to pointer, along a row and down a column;
    // the last one steps between the samples of one pixel.
    frame.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(zAt.data()), sizeof(char*),
                                     sizeof(char*) * kWidth, sizeof(float)));
    frame.insert("A", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(aAt.data()), sizeof(char*),
                                     sizeof(char*) * kWidth, sizeof(half)));
    Imf::StdOSStream out;
    if (!multiPart) {
        Imf::DeepScanLineOutputFile file(out, header);
        file.setFrameBuffer(frame);
        file.writePixels(kHeight);
        return out.str();
    }
    Imf::Header flat(kWidth, kHeight);
    flat.channels().insert("Y", Imf::Channel(Imf::HALF));
    flat.setName("flat");
    flat.setType(Imf::SCANLINEIMAGE);
    const Imf::Header headers[] = {header, flat};
    {
        Imf::MultiPartOutputFile file(out, headers, 2);
        Imf::DeepScanLineOutputPart deep(file, 0);
        deep.setFrameBuffer(frame);
        deep.writePixels(kHeight);
        Imf::OutputPart part(file, 1);
        std::vector<half> y(kWidth * kHeight, half(0.5f));
        Imf::FrameBuffer flatFrame;
        flatFrame.insert("Y", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(y.data()), sizeof(half),
                                         sizeof(half) * kWidth));
        part.setFrameBuffer(flatFrame);
        part.writePixels(kHeight);
    }
    return out.str();
}

float halfRounded(float value) {
    // Rounds to the nearest half and back: 0.1 becomes 0.0999756. Values beyond the half range
    // become infinity.
    return float(half(value));
}

// Writes half samples by their bit patterns, without passing through float, so that infinities and
// NaNs with a particular payload can be put in a file.
std::string writeHalfBits(int width, int height, const std::vector<std::string>& channels,
                          const std::vector<uint16_t>& bits) {
    // The library reads through bare pointers and cannot see where the vector ends, so a short one
    // has to be refused here.
    if (bits.size() != size_t(width) * size_t(height) * channels.size()) {
        throw std::invalid_argument("writeHalfBits: the bits do not fill the window");
    }
    Imf::Header header(width, height);
    header.compression() = Imf::ZIP_COMPRESSION;
    Imf::FrameBuffer frame;
    const size_t pixel = channels.size() * sizeof(uint16_t);
    for (size_t j = 0; j < channels.size(); ++j) {
        header.channels().insert(channels[j], Imf::Channel(Imf::HALF));
        // Channel j starts j samples into the interleaved data. With three channels the step is 6
        // bytes per pixel. The cast drops const because a slice takes a plain pointer, though
        // writing just reads through it.
        frame.insert(channels[j],
                     Imf::Slice(Imf::HALF, (char*)(bits.data() + j), pixel, pixel * size_t(width)));
    }
    Imf::StdOSStream out;
    {
        Imf::OutputFile file(out, header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    }
    return out.str();
}

float halfValue(uint16_t bits) {
    // Sets the pattern directly; constructing a half from the number would convert its value
    // instead. 0x3C00 gives 1.
    half h;
    h.setBits(bits);
    return float(h);
}

std::vector<float> fileChromaticities(const std::string& file) {
    Imf::StdISStream in;
    in.str(file);
    Imf::InputFile input(in);
    // The attribute is optional, so it is tested for before it is read. An empty result means that
    // the file names no chromaticities.
    if (!Imf::hasChromaticities(input.header())) {
        return {};
    }
    const Imf::Chromaticities& c = Imf::chromaticities(input.header());
    return {c.red.x, c.red.y, c.green.x, c.green.y, c.blue.x, c.blue.y, c.white.x, c.white.y};
}

// Raises the far corner of the data window in finished bytes and leaves the blocks and their table
// alone, so the header claims more pixels than the file holds. A window of 0 to 63 with `columns`
// = 8 becomes 0 to 71. Negative arguments shrink it.
std::string withWiderWindow(const std::string& file, int columns, int rows) {
    const std::string key("dataWindow\0box2i\0", 17);
    const size_t at = file.find(key);
    if (at == std::string::npos) {
        throw std::invalid_argument("withWiderWindow: no data window");
    }
    std::string out = file;
    // After the name and type: the size, then x min, y min, x max, y max.
    const size_t maxAt = at + key.size() + 4 + 8;
    for (const auto& [offset, by] : {std::pair<size_t, int>{0, columns}, {4, rows}}) {
        int32_t v;
        // Copied out and back because the value may lie at an unaligned address. The host must be
        // little-endian, as the file is.
        std::memcpy(&v, out.data() + maxAt + offset, 4);
        v += by;
        std::memcpy(out.data() + maxAt + offset, &v, 4);
    }
    return out;
}

namespace {

// Where the offset table of a single-part file whose header the library wrote starts: after the
// header (the library declares every size truly), the table's first entry no earlier than its
// own end.
size_t offsetTableStart(const std::string& file, const char* caller) {
    // Skips the magic number and the version, 4 bytes each.
    size_t end = 8;
    // Steps from attribute to attribute by the declared sizes until the empty name that closes the
    // header. It therefore has to run on a file whose sizes are still true, before
    // withCoreMisledHeader alters one.
    while (end < file.size() && file[end] != '\0') {
        end = file.find('\0', end) + 1;  // the name
        end = file.find('\0', end) + 1;  // the type
        uint32_t size = 0;
        std::memcpy(&size, file.data() + end, 4);
        end += 4 + size;
    }
    // Past the zero byte that ends the header.
    ++end;
    uint64_t first = 0;
    if (end + 8 <= file.size()) {
        std::memcpy(&first, file.data() + end, 8);
    }
    // The first block follows the table directly, so the distance to it must be a whole number of
    // 8-byte entries. A table of zeros fails here, since 0 is less than `end`.
    if (end + 8 > file.size() || first < end || (first - end) % 8 != 0) {
        throw std::invalid_argument(std::string(caller) +
                                    ": not a single-part file with its table");
    }
    return end;
}

}  // namespace

// Exchanges two entries of the offset table and leaves the blocks in place. The table then leads
// to blocks whose own coordinates belong to another position.
std::string withSwappedBlocks(const std::string& file, int first, int second) {
    const size_t table = offsetTableStart(file, "withSwappedBlocks");
    uint64_t start = 0;
    std::memcpy(&start, file.data() + table, 8);
    // The first entry points just behind the table, so the distance gives the count: a table at
    // 300 and a first block at 324 make 3 entries. This needs a table still in the order of the
    // blocks.
    const uint64_t entries = (start - table) / 8;
    if (first < 0 || second < 0 || uint64_t(first) >= entries || uint64_t(second) >= entries) {
        throw std::invalid_argument("withSwappedBlocks: no such block");
    }
    std::string out = file;
    std::swap_ranges(out.begin() + std::ptrdiff_t(table + 8 * size_t(first)),
                     out.begin() + std::ptrdiff_t(table + 8 * size_t(first) + 8),
                     out.begin() + std::ptrdiff_t(table + 8 * size_t(second)));
    return out;
}

// Makes a header that two readers understand differently. screenWindowCenter declares more bytes
// than a v2f has, and a new attribute "note" follows it. A reader that takes the fixed 8 bytes
// goes on at the note. One that moves on by the declared size jumps over the note's name, type and
// size, and takes its text for the next attribute.
std::string withCoreMisledHeader(const std::string& file) {
    const std::string key("screenWindowCenter\0v2f\0", 23);
    const size_t at = file.find(key);
    if (at == std::string::npos) {
        throw std::invalid_argument("withCoreMisledHeader: no screenWindowCenter");
    }
    const auto word = [](uint32_t v) {
        std::string w(4, '\0');
        std::memcpy(w.data(), &v, 4);
        return w;
    };
    // The note: its name, type and size (16 bytes), then the text the core library lands on.
    const std::string claim = std::string("x\0opaque\0", 9) + word(0x60000000u);
    // The size given is that of `claim`, 13 bytes, so the note is a well-formed string attribute
    // of 12 + 4 + 13 = 29 bytes to a reader that arrives at its start.
    const std::string note =
        std::string("note\0string\0", 12) + word(static_cast<uint32_t>(claim.size())) + claim;
    constexpr uint32_t kDeclared = 8 + 16;  // the v2f's own 8 bytes and the note's name to size
    const size_t sizeAt = at + key.size();
    const size_t valueEnd = sizeAt + 4 + 8;
    // Taken from the input, where the declared sizes are still true; walking the changed header
    // would end in the wrong place.
    const size_t end = offsetTableStart(file, "withCoreMisledHeader");
    uint64_t first = 0;
    std::memcpy(&first, file.data() + end, 8);
    // Replaces the declared size, keeps the 8 bytes of the value, and puts the note between them
    // and the next attribute.
    std::string out = file.substr(0, sizeAt) + word(kDeclared) + file.substr(sizeAt + 4, 8) + note +
                      file.substr(valueEnd);
    // Every block moved by the note.
    for (uint64_t i = 0; i < (first - end) / 8; ++i) {
        // The table has itself moved by the length of the note. Each offset counts from the start
        // of the file and grows by the same 29: a block at 400 is now at 429.
        const size_t entry = end + note.size() + 8 * i;
        uint64_t offset = 0;
        std::memcpy(&offset, out.data() + entry, 8);
        offset += note.size();
        std::memcpy(out.data() + entry, &offset, 8);
    }
    return out;
}

// Converts one linear colour from the primaries and white of a file to those of sRGB, as a
// reference value. The path is RGB to XYZ, adaptation from the file's white to D65, then XYZ to
// RGB. `chromaticities` needs eight numbers, as in chromaticitiesOf. The result is not clipped, so
// colours outside sRGB come out below 0 or above 1.
void linearSrgbOf(const std::vector<float>& chromaticities, const double rgb[3], double srgb[3]) {
    const Imf::Chromaticities file = chromaticitiesOf(chromaticities);
    const Imf::Chromaticities target;  // Rec. 709, D65
    // Imath multiplies row vectors: v * M.
    const Imath::M44f toXyz = Imf::RGBtoXYZ(file, 1.0f);
    const Imath::M44f fromXyz = Imf::XYZtoRGB(target, 1.0f);
    const Imath::V3f xyz = Imath::V3f(float(rgb[0]), float(rgb[1]), float(rgb[2])) * toXyz;
    // Bradford: cone responses of the two whites (XYZ with Y = 1), each response scaled.
    const double cone[3][3] = {
        {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    // The rounded inverse of the matrix above, so with equal whites the adaptation returns its
    // input to within small rounding errors.
    const double coneInverse[3][3] = {{0.9869929, -0.1470543, 0.1599627},
                                      {0.4323053, 0.5183603, 0.0492912},
                                      {-0.0085287, 0.0400428, 0.9684867}};
    const auto whiteXyz = [](const Imath::V2f& w, double out[3]) {
        // From x and y to XYZ with Y = 1: D65 at (0.3127, 0.3290) gives about 0.9505, 1 and
        // 1.0891. A white with y = 0 has no such form.
        out[0] = w.x / w.y;
        out[1] = 1.0;
        out[2] = (1.0 - w.x - w.y) / w.y;
    };
    // Here vectors are columns (m * v), unlike Imath's order, so the Bradford rows can stand as
    // they are usually printed.
    const auto times = [](const double m[3][3], const double v[3], double out[3]) {
        for (int r = 0; r < 3; ++r) {
            out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
        }
    };
    double from[3], to[3], fromCone[3], toCone[3];
    whiteXyz(file.white, from);
    whiteXyz(target.white, to);
    times(cone, from, fromCone);
    times(cone, to, toCone);
    const double v[3] = {xyz.x, xyz.y, xyz.z};
    double response[3];
    times(cone, v, response);
    for (int k = 0; k < 3; ++k) {
        // Scaling by the ratio of the whites carries the file's white exactly to the target's, so
        // equal R, G and B in the file stay equal, up to rounding, in the result.
        response[k] *= toCone[k] / fromCone[k];
    }
    double adapted[3];
    times(coneInverse, response, adapted);
    const Imath::V3f out =
        Imath::V3f(float(adapted[0]), float(adapted[1]), float(adapted[2])) * fromXyz;
    srgb[0] = out.x;
    srgb[1] = out.y;
    srgb[2] = out.z;
}

int globalThreadCount() {
    // The qualification matters: without Imf:: the function would call itself.
    return Imf::globalThreadCount();
}

}  // namespace orb::exr_oracle
