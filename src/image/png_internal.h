#pragma once
// Row filters shared by the PNG reader and writer.
#include <cstddef>
#include <cstdint>

namespace tavvy::png_detail {

// Undoes filter type `filter` on row (n bytes) in place; prev is the previous unfiltered row
// of the same pass (zeros for the first). bpp is the filter's byte distance (1 to 8).
// Throws tavvy::Error for an unknown filter type.
void unfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, std::size_t n, unsigned bpp);

}  // namespace tavvy::png_detail
