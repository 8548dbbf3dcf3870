#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "image/png_internal.h"

namespace tavvy::png_detail {
namespace {

inline uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// The byte distance as a template argument lets the compiler keep the per-pixel state in registers.
template <unsigned Bpp>
void unfilterFixed(uint8_t filter, uint8_t* row, const uint8_t* prev, std::size_t n) {
    switch (filter) {
        case 1:
            for (std::size_t i = Bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - Bpp]);
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
            break;
        case 3: {
            const std::size_t head = n < Bpp ? n : Bpp;
            for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
            for (std::size_t i = Bpp; i < n; ++i)
                row[i] = static_cast<uint8_t>(row[i] + ((row[i - Bpp] + prev[i]) >> 1));
            break;
        }
        case 4: {
            const std::size_t head = n < Bpp ? n : Bpp;
            for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
            for (std::size_t i = Bpp; i < n; ++i)
                row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
            break;
        }
    }
}

#if defined(__SSE2__)
// Pixels of 3 or 4 bytes, one pixel per step in 16-bit lanes: the chain from each pixel to the
// next is what limits these filters, so the channels of a pixel are worked on together.
template <unsigned Bpp>
inline __m128i loadPixel(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
template <unsigned Bpp>
inline void storePixel(uint8_t* p, __m128i v) {
    const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    std::memcpy(p, &packed, Bpp);
}
inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <unsigned Bpp>
bool unfilterSimd(uint8_t filter, uint8_t* row, const uint8_t* prev, std::size_t n) {
    const __m128i mask = _mm_set1_epi16(0xff);
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    if (filter == 3) {
        for (std::size_t i = 0; i < n; i += Bpp) {
            const __m128i b = loadPixel<Bpp>(prev + i);
            const __m128i avg = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
            a = _mm_and_si128(_mm_add_epi16(loadPixel<Bpp>(row + i), avg), mask);
            storePixel<Bpp>(row + i, a);
        }
        return true;
    }
    if (filter == 4) {
        for (std::size_t i = 0; i < n; i += Bpp) {
            const __m128i b = loadPixel<Bpp>(prev + i);
            const __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
            const __m128i pa = abs16(p), pb = abs16(q), pc = abs16(_mm_add_epi16(p, q));
            // a when pa is smallest (ties to a, then b), else b when pb <= pc, else c.
            const __m128i pred =
                select(_mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb)), c, select(_mm_cmplt_epi16(pb, pa), b, a));
            a = _mm_and_si128(_mm_add_epi16(loadPixel<Bpp>(row + i), pred), mask);
            storePixel<Bpp>(row + i, a);
            c = b;
        }
        return true;
    }
    return false;
}
#endif

}  // namespace

void unfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, std::size_t n, unsigned bpp) {
    if (filter > 4) throw Error("PNG image is invalid: unknown row filter type " + std::to_string(filter));
    if (filter == 0) return;
#if defined(__SSE2__)
    // Whole pixels only: rows of these depths always hold a multiple of the pixel size.
    if (bpp == 4 && n % 4 == 0 && unfilterSimd<4>(filter, row, prev, n)) return;
    if (bpp == 3 && n % 3 == 0 && n >= 3 && unfilterSimd<3>(filter, row, prev, n)) return;
#endif
    switch (bpp) {
        case 1: unfilterFixed<1>(filter, row, prev, n); break;
        case 2: unfilterFixed<2>(filter, row, prev, n); break;
        case 3: unfilterFixed<3>(filter, row, prev, n); break;
        case 4: unfilterFixed<4>(filter, row, prev, n); break;
        case 6: unfilterFixed<6>(filter, row, prev, n); break;
        default: unfilterFixed<8>(filter, row, prev, n); break;
    }
}

}  // namespace tavvy::png_detail
