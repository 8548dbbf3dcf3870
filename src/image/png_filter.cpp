#include <cstdlib>
#include <string>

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

}  // namespace

void unfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, std::size_t n, unsigned bpp) {
    if (filter > 4) throw Error("PNG image is invalid: unknown row filter type " + std::to_string(filter));
    if (filter == 0) return;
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
