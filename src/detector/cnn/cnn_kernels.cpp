#include "detector/cnn/cnn_kernels.h"

namespace tavvy::detector::cnn {

void stemConv(const float* input, int size, const float* weights, const float* bias, int outStride, float* out) {
    const int outSize = size / 2;
    float acc[256];
    for (int oy = 0; oy < outSize; ++oy)
        for (int ox = 0; ox < outSize; ++ox) {
            for (int o = 0; o < outStride; ++o) acc[o] = bias[o];
            for (int ky = 0; ky < 5; ++ky) {
                const int iy = oy * 2 - 1 + ky;
                if (iy < 0 || iy >= size) continue;
                for (int kx = 0; kx < 5; ++kx) {
                    const int ix = ox * 2 - 1 + kx;
                    if (ix < 0 || ix >= size) continue;
                    const float* px = input + (static_cast<std::size_t>(iy) * size + ix) * 3;
                    const float* w = weights + static_cast<std::size_t>((ky * 5 + kx) * 3) * outStride;
                    for (int c = 0; c < 3; ++c)
                        for (int o = 0; o < outStride; ++o) acc[o] += px[c] * w[c * outStride + o];
                }
            }
            float* dst = out + (static_cast<std::size_t>(oy) * outSize + ox) * outStride;
            for (int o = 0; o < outStride; ++o) dst[o] = acc[o] > 0 ? acc[o] : 0;
        }
}

void depthwise3x3(const float* in, int size, int channels, int stride, const float* weights, const float* bias,
                  float* out) {
    const int outSize = size / stride;
    const int pad = stride == 1 ? 1 : 0;  // SAME: (outSize - 1) * stride + 3 - size, before gets half
    for (int oy = 0; oy < outSize; ++oy)
        for (int ox = 0; ox < outSize; ++ox) {
            float* dst = out + (static_cast<std::size_t>(oy) * outSize + ox) * channels;
            for (int c = 0; c < channels; ++c) dst[c] = bias[c];
            for (int ky = 0; ky < 3; ++ky) {
                const int iy = oy * stride - pad + ky;
                if (iy < 0 || iy >= size) continue;
                for (int kx = 0; kx < 3; ++kx) {
                    const int ix = ox * stride - pad + kx;
                    if (ix < 0 || ix >= size) continue;
                    const float* src = in + (static_cast<std::size_t>(iy) * size + ix) * channels;
                    const float* w = weights + (ky * 3 + kx) * channels;
                    for (int c = 0; c < channels; ++c) dst[c] += src[c] * w[c];
                }
            }
        }
}

void maxPool2x2(const float* in, int size, int channels, float* out) {
    const int outSize = size / 2;
    for (int oy = 0; oy < outSize; ++oy)
        for (int ox = 0; ox < outSize; ++ox) {
            const float* a = in + (static_cast<std::size_t>(2 * oy) * size + 2 * ox) * channels;
            const float* b = a + channels;
            const float* c = a + static_cast<std::size_t>(size) * channels;
            const float* d = c + channels;
            float* dst = out + (static_cast<std::size_t>(oy) * outSize + ox) * channels;
            for (int k = 0; k < channels; ++k) {
                float m = a[k] > b[k] ? a[k] : b[k];
                m = m > c[k] ? m : c[k];
                dst[k] = m > d[k] ? m : d[k];
            }
        }
}

void pointwise(const float* in, int pixels, int inStride, const float* weights, const float* bias, int outStride,
               const float* residual, int residualStride, float* out) {
    for (int p = 0; p < pixels; ++p) {
        float* dst = out + static_cast<std::size_t>(p) * outStride;
        const float* src = in + static_cast<std::size_t>(p) * inStride;
        for (int o = 0; o < outStride; ++o) dst[o] = bias[o];
        for (int i = 0; i < inStride; ++i) {
            const float a = src[i];
            const float* w = weights + static_cast<std::size_t>(i) * outStride;
            for (int o = 0; o < outStride; ++o) dst[o] += a * w[o];
        }
        if (residual) {
            const float* r = residual + static_cast<std::size_t>(p) * residualStride;
            for (int o = 0; o < residualStride; ++o) dst[o] += r[o];
            for (int o = 0; o < outStride; ++o) dst[o] = dst[o] > 0 ? dst[o] : 0;
        }
    }
}

}  // namespace tavvy::detector::cnn
