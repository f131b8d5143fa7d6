/*
 * Finds corners as strong local maxima of a response computed on a subsampled copy of the image.
 * The byte overload only converts its pixels and hands over to the float overload, where setSize()
 * fixes the working size before any buffer is allocated. The stages then run in a fixed order,
 * each reading the buffers of the one before. These buffers are local to the call and packed with
 * a stride of workWidth; the object itself keeps only the parameters and the sizes of the last
 * image.
 */
#include "alignment/features/harris.h"

#include <cmath>
#include <new>
#include <vector>

#include "image/processing/kernels.h"
#include "image/processing/pyramid_steps.h"
#include "image/processing/separable_filter.h"

namespace orb {

namespace {

// Measured in working pixels; multiplying by blockSize converts it to input pixels for the scale
// of a corner.
constexpr float kTensorSigma = 2.4f;
constexpr int kTensorTaps = 21;
// Applied squared to each tensor entry, so the response grows by its fourth power, about 1.57.
// Changing it shifts the meaning of every threshold in use.
constexpr float kResponseGain = 1.12f;
constexpr float kByteScale = 0.003921569f;

}  // namespace

Harris::Harris(int blockSizeIn, float thresholdIn, float kIn)
    : blockSize(blockSizeIn < 1 ? 1 : blockSizeIn), k(kIn), threshold(thresholdIn) {}

void Harris::setSize(int32_t imageWidth, int32_t imageHeight) {
    width = imageWidth;
    height = imageHeight;
    // The division drops an incomplete last block: 101 pixels at blockSize 2 give 50. The
    // constructor raises blockSize to at least 1; code that assigns the public field must keep it
    // there.
    workWidth = imageWidth / blockSize;
    workHeight = imageHeight / blockSize;
}

bool Harris::detect(const unsigned char* pixels, size_t stride, size_t imageWidth,
                    size_t imageHeight, KeypointSet& out) {
    // Returns before anything is touched, so out keeps its old contents here, while the float
    // overload clears it even for null input.
    if (pixels == nullptr) {
        return false;
    }
    std::vector<float> converted(imageWidth * imageHeight);
    for (size_t r = 0; r < imageHeight; ++r) {
        for (size_t c = 0; c < imageWidth; ++c) {
            converted[r * imageWidth + c] = static_cast<float>(pixels[r * stride + c]) * kByteScale;
        }
    }
    return detect(converted.data(), imageWidth, imageWidth, imageHeight, out);
}

bool Harris::detect(const float* pixels, size_t stride, size_t imageWidth, size_t imageHeight,
                    KeypointSet& out) {
    setSize(static_cast<int32_t>(imageWidth), static_cast<int32_t>(imageHeight));
    out.clear();
    out.width = imageWidth;
    out.height = imageHeight;
    // An image smaller than one block is a success without corners; only null pixels count as
    // failure.
    if (pixels == nullptr || workWidth <= 0 || workHeight <= 0) {
        return pixels != nullptr;
    }
    const auto ww = static_cast<size_t>(workWidth);
    const auto wh = static_cast<size_t>(workHeight);
    const auto n = static_cast<size_t>(blockSize);
    const size_t area = ww * wh;
    std::vector<float> work(area);
    for (size_t r = 0; r < wh; ++r) {
        for (size_t c = 0; c < ww; ++c) {
            // Takes the first pixel of each block without averaging, so working column c stands
            // for input column c * n. The final coordinates rely on this.
            work[r * ww + c] = pixels[r * n * stride + c * n];
        }
    }
    std::vector<float> gx(area);
    std::vector<float> gy(area);
    const float difference[3] = {-0.5f, 0.0f, 0.5f};
    const float box[3] = {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f};
    if (separableFilter(work.data(), ww, gx.data(), ww, ww, wh, 1, difference, 3, box, 3, 0) == 0 ||
        separableFilter(work.data(), ww, gy.data(), ww, ww, wh, 1, box, 3, difference, 3, 0) == 0) {
        throw std::bad_alloc();
    }
    std::vector<float> pxx(area);
    std::vector<float> pxy(area);
    std::vector<float> pyy(area);
    (void)multiplyImages(gx.data(), ww, gx.data(), ww, pxx.data(), ww, ww, wh);  // always 1
    (void)multiplyImages(gx.data(), ww, gy.data(), ww, pxy.data(), ww, ww, wh);  // always 1
    (void)multiplyImages(gy.data(), ww, gy.data(), ww, pyy.data(), ww, ww, wh);  // always 1
    const gaussian_kernel tensorKernel(kTensorTaps, kTensorSigma);
    // Each product is blurred in place, with the same buffer as source and destination.
    for (std::vector<float>* product : {&pxx, &pxy, &pyy}) {
        if (separableFilter(product->data(), ww, product->data(), ww, ww, wh, 1,
                            tensorKernel.taps(), kTensorTaps, tensorKernel.taps(), kTensorTaps,
                            0) == 0) {
            throw std::bad_alloc();
        }
    }
    // Reuses the storage of gx, which is only possible now that pxx and pxy have been formed from
    // it.
    std::vector<float>& response = gx;  // the gradients are no longer needed
    for (size_t i = 0; i < area; ++i) {
        const float a = pxx[i] * kResponseGain * kResponseGain;
        const float b = pxy[i] * kResponseGain * kResponseGain;
        const float c = pyy[i] * kResponseGain * kResponseGain;
        // With k = 0.06, a = c = 1 and b = 0 give 1 - 0.24 = 0.76, a corner; a = 1 and b = c = 0
        // give -0.06, an edge.
        response[i] = (a * c - b * b) - (k * (a + c)) * (a + c);
    }
    const auto R = [&](int x, int y) {
        return response[static_cast<size_t>(y) * ww + static_cast<size_t>(x)];
    };
    // Starting at 1 and stopping at r + 2 keeps every neighbour read below inside the image: with
    // workHeight 4 the only block covers rows 1 and 2, and its neighbours reach rows 0 and 3.
    for (int r = 1; r + 2 < workHeight; r += 2) {
        for (int c = 1; c + 2 < workWidth; c += 2) {
            int x = c;
            int y = r;
            float m = R(c, r);
            const int order[3][2] = {{c + 1, r}, {c, r + 1}, {c + 1, r + 1}};
            for (const auto& pos : order) {
                if (R(pos[0], pos[1]) > m) {
                    m = R(pos[0], pos[1]);
                    x = pos[0];
                    y = pos[1];
                }
            }
            if (m < threshold) {
                continue;
            }
            // The winner has already beaten the rest of its block. The five neighbours left lie in
            // the row and the column just outside the block, on the winner's side.
            const int beyondRow = y == r ? y - 1 : y + 1;
            const int beyondColumn = x == c ? x - 1 : x + 1;
            bool dominated = false;
            for (int d = -1; d <= 1 && !dominated; ++d) {
                dominated = R(x + d, beyondRow) > m || R(beyondColumn, y + d) > m;
            }
            if (dominated) {
                continue;
            }
            const float dxx = R(x + 1, y) + R(x - 1, y) - 2.0f * m;
            const float dyy = R(x, y + 1) + R(x, y - 1) - 2.0f * m;
            const float dxy =
                (R(x + 1, y + 1) - R(x - 1, y + 1) - R(x + 1, y - 1) + R(x - 1, y - 1)) * 0.25f;
            const float det = dxx * dyy - dxy * dxy;
            // A locally flat response has zero second differences and ends here, before the
            // divisions.
            if (det == 0.0f) {
                continue;
            }
            const float gradX = (R(x + 1, y) - R(x - 1, y)) * 0.5f;
            const float gradY = (R(x, y + 1) - R(x, y - 1)) * 0.5f;
            // Solves the 2 x 2 system Hessian * (dx, dy) = -gradient. With dxx = dyy = -2, dxy = 0
            // and gradX = 0.5, det is 4 and dx is 0.25, towards the higher side.
            const float dx = (dxy * gradY - dyy * gradX) / det;
            // Written as a negated comparison so that NaN is rejected as well.
            if (!(std::fabs(dx) <= 1.0f)) {
                continue;
            }
            const float dy = (dxy * gradX - dxx * gradY) / det;
            if (!(std::fabs(dy) <= 1.0f)) {
                continue;
            }
            FeaturePoint p;
            const auto f = static_cast<float>(blockSize);
            // Maps back to input pixels: x = 10, dx = 0.25 and blockSize 2 give 10.25 * 2 + 0.5 =
            // 21.
            p.x = (static_cast<float>(x) + dx + 0.5f - 0.5f) * f + 0.5f;
            p.y = (static_cast<float>(y) + dy + 0.5f - 0.5f) * f + 0.5f;
            p.scale = kTensorSigma * f;
            p.orientation = -1.0f;
            p.response = m;
            p.octave = 0;
            p.level = 1;
            p.polarity = 0;
            // Corners stored before a failure stay in out.
            if (!out.append(p, nullptr)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace orb
