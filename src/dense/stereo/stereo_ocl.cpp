/*
 * Runs stereo matching on an OpenCL device, from a pair of images to disparity and cost maps.
 * After init has built the kernels, census uploads both images and turns them into bit
 * descriptors, which stay on the device for any number of computeTile calls. Each tile goes
 * through Hamming matching, optional box filtering and aggregation, a transpose and
 * winner-takes-all, with dsi_ and sum_ passing the cost volume between steps. The size fields
 * record what the buffers currently hold, so buffers are rebuilt only when a size changes, and a
 * zero size means there is nothing usable.
 */
#include "dense/stereo/stereo_ocl.h"

#include <algorithm>
#include <string>

#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/internal/ocl_kernel_sources.h"
#include "dense/stereo/internal/ocl_launch.h"
#include "foundation/log.h"

namespace orb {

// Kernel slots of the census, Hamming, box filter, winner-takes-all and transpose steps and the
// aggregation group. Declared after the engine in StereoOCL so they are released before it.
struct StereoOCL::Groups {
    // Only the aggregation group takes the engine here; init gives it to the other kernels when it
    // creates them.
    explicit Groups(OclEngine& engine) : aggregation(engine) {}
    // One census kernel for each pairing of sample type and channel count; runCensus picks between
    // them by bits_ and c_.
    OclKernel census8uC1, census8uC3, census32fC1, census32fC3;
    OclKernel hamming;
    OclKernel boxFilter;
    AggregationKernels aggregation;
    OclKernel wta;
    OclKernel transpose;
};

namespace {

// Any depth other than 8 counts as a 4-byte sample, which fits the 32-bit float path.
std::size_t sampleBytes(int bits) {
    return bits == 8 ? 1 : 4;
}

// Sets the kernel's arguments in order: cl_mem handles and ints.
struct KernelArg {
    // Holds only the address of the value, so the variable behind it must stay alive until setArgs
    // has returned.
    std::size_t size;
    const void* value;
};
// The position in the list is the kernel argument index, so the order must match the kernel's
// parameter list. It stops at the first failure, leaving the earlier arguments already set.
bool setArgs(OclKernel& kernel, std::initializer_list<KernelArg> args) {
    cl_uint index = 0;
    for (const KernelArg& arg : args) {
        if (!kernel.setArg(index++, arg.size, arg.value)) {
            return false;
        }
    }
    return true;
}
KernelArg memArg(const cl_mem& mem) {
    return {sizeof(cl_mem), &mem};
}
KernelArg intArg(const cl_int& value) {
    return {sizeof(cl_int), &value};
}

}  // namespace

// Number of 32-bit words one pixel's census descriptor takes. A word holds 32 / channels window
// positions, and the sum rounds up. With wsize 9 there are 81 positions: one channel gives (81 +
// 31) / 32 = 3 words, three channels give 10 positions per word and (81 + 9) / 10 = 9 words.
// Channels must be between 1 and 32, or the division fails.
int censusWordCount(int wsize, int channels) {
    const int perWord = 32 / channels;
    return (wsize * wsize + perWord - 1) / perWord;
}

StereoOCL::StereoOCL() : groups_(std::make_unique<Groups>(cl_)) {}

// Kernels go first, then buffers, all while cl_ is still alive, because the buffers are released
// through it.
StereoOCL::~StereoOCL() {
    groups_.reset();
    releaseStereoBuffers();
    releaseImageBuffers();
}

bool StereoOCL::init(cl_platform_id platform, cl_device_id device, const char* buildOptions,
                     bool alwaysPrintLog) {
    if (!cl_.init(platform, device)) {
        logOut() << "Can't initialize OpenCL engine\n";
        return false;
    }
    const auto& sizes = cl_.maxWorkItemSizes();
    logOut() << "Using device: " << cl_.deviceName() << ", " << cl_.maxComputeUnits()
             << " compute units, " << (cl_.globalMemSize() >> 20) << " MB global memory\n"
             << "  max work group size " << cl_.maxWorkgroupSize() << "\n"
             << "  max work item sizes [" << sizes[0] << ", " << sizes[1] << ", " << sizes[2]
             << "]\n"
             << "  max mem alloc size " << (cl_.maxMemAllocSize() >> 20) << " MB\n";
    // All sources are built into one program, so every kernel below is looked up in the same
    // cl_program.
    const std::vector<std::string> sources{std::string(internal::kOclSource_census),
                                           std::string(internal::kOclSource_box_filter),
                                           std::string(internal::kOclSource_hamming),
                                           std::string(internal::kOclSource_sgm_aggregation),
                                           std::string(internal::kOclSource_transpose),
                                           std::string(internal::kOclSource_wta)};
    if (!program_.build(cl_, sources, buildOptions, alwaysPrintLog)) {
        return false;
    }
    Groups& g = *groups_;
    const cl_program p = program_.program();
    g.aggregation.workGroupCap = aggregationGroupCap(cl_);
    // The chain stops at the first kernel that can't be created. A false result can therefore
    // leave some slots filled and others empty, and the object must not be used for matching.
    return g.census8uC1.create(cl_, p, "census8u_c1") &&
           g.census8uC3.create(cl_, p, "census8u_c3") &&
           g.census32fC1.create(cl_, p, "census32f_c1") &&
           g.census32fC3.create(cl_, p, "census32f_c3") && g.hamming.create(cl_, p, "hamming") &&
           g.boxFilter.create(cl_, p, "boxFilter") && g.aggregation.create(p) &&
           g.wta.create(cl_, p, "wta") && g.transpose.create(cl_, p, "transpose");
}

// Estimates from sizes alone whether an image of W by H and tiles of tw by th with nd disparities
// would fit; nothing is allocated. The sign checks must come before the casts, since a negative
// int would become a huge unsigned value.
bool StereoOCL::fitsInMemory(int W, int H, int c, int bits, int tw, int th, int nd) const {
    if (c != 1 && c != 3) {
        return false;
    }
    if (W < 0 || H < 0 || tw < 0 || th < 0 || nd < 0 || params.wsize <= 0) {
        return false;
    }
    // Both bounds keep a tenth in reserve. Subtracting a tenth, rather than multiplying by nine
    // first, can't overflow.
    const std::uint64_t limit = cl_.maxMemAllocSize() - cl_.maxMemAllocSize() / 10;
    const std::uint64_t budget = cl_.globalMemSize() - cl_.globalMemSize() / 10;
    const std::uint64_t pixels = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
    const std::uint64_t image = pixels * static_cast<std::uint64_t>(c) * sampleBytes(bits);
    const std::uint64_t census =
        pixels * 4 * static_cast<std::uint64_t>(censusWordCount(params.wsize, c));
    const std::uint64_t tile = static_cast<std::uint64_t>(tw) * static_cast<std::uint64_t>(th);
    // Mirrors the volume size in allocStereoBuffers and must change with it. A tile of 100 by 100
    // with 64 disparities is padded to 128 columns and takes 128 * 100 * 64 * 2 = 1638400 bytes.
    const std::uint64_t volume = static_cast<std::uint64_t>(internal::roundUpToMultiple(tw, 32)) *
                                 static_cast<std::uint64_t>(th) * static_cast<std::uint64_t>(nd) *
                                 2;
    const std::uint64_t map = tile * 4;
    // Each buffer must fit the single-allocation limit, and together they must fit the device.
    // Images, census bands and volumes exist in pairs; 12 * tile covers the three 4-byte maps p2_,
    // disp_ and conf_.
    return image <= limit && census <= limit && volume <= limit && map <= limit &&
           2 * (image + census + volume) + 12 * tile <= budget;
}

void StereoOCL::releaseImageBuffers() {
    for (cl_mem* mem : {&imageLeft_, &imageRight_, &censusLeft_, &censusRight_}) {
        (void)cl_.releaseBuffer(*mem);  // a failing release prints its line; carry on
        *mem = nullptr;
    }
    // Zero sizes make the next census call reallocate and make computeTile refuse to run until
    // then.
    W_ = H_ = c_ = bits_ = nbuffs_ = 0;
}

void StereoOCL::releaseStereoBuffers() {
    for (cl_mem* mem : {&dsi_, &sum_, &p2_, &paths_, &disp_, &conf_}) {
        (void)cl_.releaseBuffer(*mem);  // a failing release prints its line; carry on
        *mem = nullptr;
    }
    // With the sizes at zero, the next valid computeTile sees a mismatch and allocates again.
    ncols_ = nrows_ = ndisp_ = w32_ = 0;
}

// Replaces the image and census buffers. Non-positive sizes just release the old ones and count as
// success.
bool StereoOCL::allocImageBuffers(int W, int H, int c, int bits, int nbuffs) {
    releaseImageBuffers();
    if (W <= 0 || H <= 0 || c <= 0 || nbuffs <= 0) {
        return true;
    }
    const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    const std::size_t image = pixels * static_cast<std::size_t>(c) * sampleBytes(bits);
    const std::size_t census = pixels * static_cast<std::size_t>(nbuffs) * 4;
    if (!(imageLeft_ = cl_.createBuffer(CL_MEM_READ_ONLY, image)) ||
        !(imageRight_ = cl_.createBuffer(CL_MEM_READ_ONLY, image)) ||
        !(censusLeft_ = cl_.createBuffer(CL_MEM_READ_WRITE, census)) ||
        !(censusRight_ = cl_.createBuffer(CL_MEM_READ_WRITE, census))) {
        return false;
    }
    // Sizes are recorded only once all four buffers exist. After a partial failure they stay zero,
    // so a later census call doesn't mistake the set for complete, and the handles already created
    // are released then or in the destructor.
    W_ = W;
    H_ = H;
    c_ = c;
    bits_ = bits;
    nbuffs_ = nbuffs;
    return true;
}

bool StereoOCL::allocStereoBuffers(int ncols, int nrows, int ndisp) {
    releaseStereoBuffers();
    if (ncols <= 0 || nrows <= 0 || ndisp <= 0) {
        return true;
    }
    // Columns are padded to a multiple of 32, for example 100 to 128, because the transposed
    // volume uses w32_ as its row step. Both volumes get the padded size, with 2 bytes per cost.
    const int w32 = internal::roundUpToMultiple(ncols, 32);
    const std::size_t volume = static_cast<std::size_t>(w32) * static_cast<std::size_t>(nrows) *
                               static_cast<std::size_t>(ndisp) * 2;
    const std::size_t tile = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
    const std::size_t paths =
        (static_cast<std::size_t>(ncols) + static_cast<std::size_t>(nrows) + 8) * 32;
    if (!(dsi_ = cl_.createBuffer(CL_MEM_READ_WRITE, volume)) ||
        !(sum_ = cl_.createBuffer(CL_MEM_READ_WRITE, volume)) ||
        !(p2_ = cl_.createBuffer(CL_MEM_READ_WRITE, tile * 4)) ||
        !(paths_ = cl_.createBuffer(CL_MEM_READ_WRITE, paths)) ||
        !(disp_ = cl_.createBuffer(CL_MEM_READ_WRITE, tile * 4)) ||
        !(conf_ = cl_.createBuffer(CL_MEM_READ_WRITE, tile * 4))) {
        return false;
    }
    // As with the image buffers, sizes are set last so that a partial allocation never matches a
    // requested tile.
    ncols_ = ncols;
    nrows_ = nrows;
    ndisp_ = ndisp;
    w32_ = w32;
    return true;
}

bool StereoOCL::census8u(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int c) {
    return census(left, right, W, H, c, 8);
}

bool StereoOCL::census32f(const float* left, const float* right, int W, int H, int c) {
    return census(left, right, W, H, c, 32);
}

bool StereoOCL::census(const void* left, const void* right, int W, int H, int c, int bits) {
    if (c != 1 && c != 3) {
        return false;
    }
    // An even or empty window has no centre; refuse it rather than read a shifted window.
    if (params.wsize <= 0 || params.wsize % 2 == 0 || W <= 0 || H <= 0) {
        return false;
    }
    const int nbuffs = censusWordCount(params.wsize, c);
    // The word count is compared too, since changing params.wsize between calls can change the
    // census size: with one channel, going from 9 to 7 drops it from 3 words to 2. The tile
    // buffers are released first, which frees their memory before the new image buffers are
    // requested.
    if (W != W_ || H != H_ || c != c_ || bits != bits_ || nbuffs != nbuffs_) {
        releaseStereoBuffers();
        if (!allocImageBuffers(W, H, c, bits, nbuffs)) {
            logOut() << "Can't allocate buffers\n";
            return false;
        }
    }
    const std::size_t bytes = static_cast<std::size_t>(W) * static_cast<std::size_t>(H) *
                              static_cast<std::size_t>(c) * sampleBytes(bits);
    return cl_.writeBuffer(imageLeft_, true, 0, bytes, left) &&
           cl_.writeBuffer(imageRight_, true, 0, bytes, right) &&
           runCensus(imageLeft_, censusLeft_) && runCensus(imageRight_, censusRight_);
}

// Computes the descriptors of one image. It relies on W_, H_, c_ and bits_ already describing the
// uploaded data.
bool StereoOCL::runCensus(cl_mem image, cl_mem census) {
    Groups& g = *groups_;
    OclKernel& kernel = bits_ == 8 ? (c_ == 1 ? g.census8uC1 : g.census8uC3)
                                   : (c_ == 1 ? g.census32fC1 : g.census32fC3);
    // The step counts samples per row, not bytes. A window of 9 gives radius 4.
    const cl_int step = W_ * c_, radius = (params.wsize - 1) / 2, wsize = params.wsize;
    const cl_int width = W_, height = H_;
    if (!setArgs(kernel, {memArg(image), memArg(census), intArg(step), intArg(width),
                          intArg(height), intArg(radius), intArg(wsize)})) {
        return false;
    }
    const std::size_t local[2] = {16, 16};
    // The global size must be a multiple of the 16 by 16 group, so a width of 641 launches 656
    // items. The real width and height are passed as arguments.
    const std::size_t global[2] = {static_cast<std::size_t>(internal::roundUpToMultiple(W_, 16)),
                                   static_cast<std::size_t>(internal::roundUpToMultiple(H_, 16))};
    return cl_.enqueueKernel(kernel, 2, nullptr, global, local);
}

// Fills dsi_ with matching costs for the tile from the two census bands.
bool StereoOCL::runHamming(int col0, int row0, int disp_min) {
    OclKernel& kernel = groups_->hamming;
    const cl_int args[] = {col0, row0,    ncols_,   nrows_, W_,
                           H_,   nbuffs_, disp_min, ndisp_, params.match_max};
    if (!setArgs(kernel, {memArg(censusLeft_), memArg(censusRight_), memArg(dsi_)})) {
        return false;
    }
    for (cl_uint i = 0; i < std::size(args); ++i) {
        // The three buffers hold indices 0 to 2, so the integers start at 3, in the order of args.
        if (!kernel.setArg(3 + i, sizeof(cl_int), &args[i])) {
            return false;
        }
    }
    const std::size_t global[2] = {static_cast<std::size_t>(ncols_),
                                   static_cast<std::size_t>(nrows_)};
    return cl_.enqueueKernel(kernel, 2, nullptr, global, nullptr);
}

// Smooths the volume in two one-dimensional passes, using sum_ as scratch, so the result ends up
// back in dsi_ where the later steps read it.
bool StereoOCL::runBoxFilter() {
    OclKernel& kernel = groups_->boxFilter;
    const auto pass = [&](cl_mem src, cl_mem dst, cl_int pitchX, cl_int pitchY, cl_int sizeX,
                          cl_int sizeY, cl_int r) {
        const cl_int d = ndisp_;
        if (!setArgs(kernel, {memArg(src), memArg(dst), intArg(pitchX), intArg(pitchY),
                              intArg(sizeX), intArg(sizeY), intArg(d), intArg(r)})) {
            return false;
        }
        const std::size_t local[2] = {32, 4};
        const std::size_t global[2] = {
            static_cast<std::size_t>(internal::roundUpToMultiple(d, 32)),
            static_cast<std::size_t>(internal::roundUpToMultiple(sizeY, 4))};
        return cl_.enqueueKernel(kernel, 2, nullptr, global, local);
    };
    // Sizes 4 and 5 give radii 1 and 2; zero or negative sizes are clamped to radius 0.
    const cl_int rx = std::max((params.size_x - 1) / 2, 0),
                 ry = std::max((params.size_y - 1) / 2, 0);
    // Disparity varies fastest in dsi_, then column, then row, so neighbouring columns are ndisp_
    // entries apart and neighbouring rows ncols_ * ndisp_. The second pass swaps pitches and
    // extents to run the same kernel down the columns.
    return pass(dsi_, sum_, ndisp_, ncols_ * ndisp_, ncols_, nrows_, rx) &&
           pass(sum_, dsi_, ncols_ * ndisp_, ndisp_, nrows_, ncols_, ry);
}

// Reorders the costs from dsi_ into sum_ with row step w32_, the layout runWta is given. It
// overwrites whatever earlier steps left in sum_, so it must follow them.
bool StereoOCL::runTranspose() {
    OclKernel& kernel = groups_->transpose;
    const cl_int ncols = ncols_, ndisp = ndisp_, nrows = nrows_, w32 = w32_;
    if (!setArgs(kernel, {memArg(dsi_), memArg(sum_), intArg(ncols), intArg(ndisp), intArg(nrows),
                          intArg(w32)})) {
        return false;
    }
    const std::size_t global[3] = {static_cast<std::size_t>(ncols_),
                                   static_cast<std::size_t>(ndisp_),
                                   static_cast<std::size_t>(nrows_)};
    return cl_.enqueueKernel(kernel, 3, nullptr, global, nullptr);
}

// Picks disparities from the transposed volume in sum_, so runTranspose must come first. The
// kernel also gets disp_ and conf_, which computeTile has filled from the caller's arrays.
bool StereoOCL::runWta(int col0, int disp_min) {
    OclKernel& kernel = groups_->wta;
    const cl_int step = w32_, ncols = ncols_, nrows = nrows_, c0 = col0, width = W_,
                 dmin = disp_min, ndisp = ndisp_, lr = params.lr_check;
    if (!setArgs(kernel, {memArg(sum_), intArg(step), memArg(disp_), memArg(conf_), intArg(ncols),
                          intArg(nrows), intArg(c0), intArg(width), intArg(dmin), intArg(ndisp),
                          intArg(lr)})) {
        return false;
    }
    const std::size_t local[2] = {16, 16};
    const std::size_t global[2] = {
        static_cast<std::size_t>(internal::roundUpToMultiple(ncols_, 16)),
        static_cast<std::size_t>(internal::roundUpToMultiple(nrows_, 16))};
    return cl_.enqueueKernel(kernel, 2, nullptr, global, local);
}

// Matches one tile against the last census. Both disparity and cost are read as well as written,
// so the caller must supply ncols * nrows initialised floats in each. After a failure their
// contents shouldn't be relied on.
bool StereoOCL::computeTile(int col0, int row0, int disp_min, int ncols, int nrows, int ndisp,
                            float* disparity, float* cost) {
    // Only positive multiples of 32 pass: 64 is accepted, 48 is refused.
    if (ndisp <= 0 || ndisp % 32 != 0) {
        return false;
    }
    // The tile must lie inside the last census bands: the kernels read them unchecked.
    if (W_ == 0 || ncols <= 0 || nrows <= 0 || col0 < 0 || row0 < 0 || col0 > W_ - ncols ||
        row0 > H_ - nrows) {
        return false;
    }
    if (ncols != ncols_ || nrows != nrows_ || ndisp != ndisp_) {
        if (!allocStereoBuffers(ncols, nrows, ndisp)) {
            logOut() << "Can't allocate stereo buffers\n";
            return false;
        }
    }
    AggregationKernels& aggregation = groups_->aggregation;
    // Parameters are copied on each call, so changes to params take effect with the next tile.
    aggregation.P1 = params.P1;
    aggregation.P2 = params.P2;
    aggregation.passes = params.passes;
    const std::size_t mapBytes =
        static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows) * 4;
    if (!cl_.writeBuffer(disp_, true, 0, mapBytes, disparity) ||
        !cl_.writeBuffer(conf_, true, 0, mapBytes, cost) || !runHamming(col0, row0, disp_min)) {
        return false;
    }
    if (params.box_filter == 1 && !runBoxFilter()) {
        return false;
    }
    // Only the value 2 runs aggregation; with other values the costs go straight to the transpose.
    // It follows the box filter, so it works on the smoothed costs when both are on.
    if (params.aggregation == 2 && !aggregation.run(dsi_, sum_, imageLeft_, p2_, paths_, col0, row0,
                                                    ncols, nrows, W_, H_, c_, bits_, ndisp)) {
        return false;
    }
    if (!runTranspose() || !runWta(col0, disp_min) ||
        !cl_.readBuffer(disp_, true, 0, mapBytes, disparity) ||
        !cl_.readBuffer(conf_, true, 0, mapBytes, cost)) {
        return false;
    }
    // The median works on the caller's array, so it must follow the readback. It leaves cost and
    // the device's disp_ unchanged.
    if (params.post_filter != 0) {
        MedianFilter3x3 median;
        (void)median.resize(static_cast<std::size_t>(ncols), static_cast<std::size_t>(nrows));
        (void)median.apply(disparity);  // both always succeed; memory exhaustion throws
    }
    return true;
}

// Copies out the volume as the last tile left it, tightly packed with disparity varying fastest:
// the cost for row r, column x and disparity index d is at (r * ncols_ + x) * ndisp_ + d.
bool StereoOCL::readDsi(std::vector<std::uint16_t>& data) {
    if (dsi_ == nullptr) {
        return false;
    }
    data.resize(static_cast<std::size_t>(ncols_) * static_cast<std::size_t>(nrows_) *
                static_cast<std::size_t>(ndisp_));
    return cl_.readBuffer(dsi_, true, 0, data.size() * sizeof(std::uint16_t), data.data());
}

// Returns the map held on the device, which lacks the median filtering that computeTile may have
// applied to its own output.
bool StereoOCL::readDisp(std::vector<float>& data) {
    if (disp_ == nullptr) {
        return false;
    }
    data.resize(static_cast<std::size_t>(ncols_) * static_cast<std::size_t>(nrows_));
    return cl_.readBuffer(disp_, true, 0, data.size() * sizeof(float), data.data());
}

}  // namespace orb
