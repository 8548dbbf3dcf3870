// The first cascade stages for eight neighbouring windows at once (compiled with -mavx2 and
// used only where the processor has it).
#include <immintrin.h>

#include "detector/scan_internal.h"

namespace tavvy::detector::scan_detail {

namespace {

// The integral values of eight neighbouring windows, stored one after the other.
inline __m256i load8(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The sums wrap modulo 2^32 and so do these subtractions, so a box's sum comes out right even
// where the integral image has overflowed: 3 - 4294967290 gives 9.
inline __m256i boxSum8(const uint32_t* p, const int32_t* c) {
    const __m256i a = load8(p + c[0]), b = load8(p + c[1]);
    const __m256i d = load8(p + c[2]), e = load8(p + c[3]);
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(a, b), d), e);
}

// AVX2 converts only signed integers: flipping the top bit takes 2^31 off and the addition puts it
// back, exactly in a double. 3000000000 goes through as 852516352.
inline __m256d unsignedToDouble(__m128i v) {
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}

}  // namespace

// Bit k of alive and lane[k] belong to window i0 + k; a dead lane is still computed, but alive
// keeps its results out of codes.
void firstStagesAvx2(const StageBatch& batch, int32_t y, int32_t count, int8_t* codes) {
    const uint32_t* rowSum = batch.sum + static_cast<std::size_t>(y) * batch.stride;
    const uint32_t* rowSq = batch.squares + static_cast<std::size_t>(y) * batch.stride;
    const __m256d area = _mm256_set1_pd(batch.normArea);
    // The last group loads eight windows even when fewer remain, hence the padding after the
    // integral images.
    for (int32_t i0 = 0; i0 < count; i0 += 8) {
        const uint32_t* p = rowSum + i0;
        // Variance normalisation, in double precision as the scalar code does.
        const __m256i s = boxSum8(p, batch.normCorner);
        const __m256i q = boxSum8(rowSq + i0, batch.normCorner);
        int8_t lane[8];
        float factors[8];
        int alive = 0;
        for (int half = 0; half < 2; ++half) {
            const __m128i sHalf = half ? _mm256_extracti128_si256(s, 1) : _mm256_castsi256_si128(s);
            const __m128i qHalf = half ? _mm256_extracti128_si256(q, 1) : _mm256_castsi256_si128(q);
            const __m256d sd = _mm256_cvtepi32_pd(sHalf);
            // With area 400, the root of nf must exceed 4000 for area * factor to fall below 0.1
            // and the window to count as not flat.
            __m256d nf = _mm256_sub_pd(_mm256_mul_pd(area, unsignedToDouble(qHalf)), _mm256_mul_pd(sd, sd));
            // Tested before the root, which turns a negative nf into NaN and a zero one into an
            // infinite factor; such lanes stay dead.
            const int positive = _mm256_movemask_pd(_mm256_cmp_pd(nf, _mm256_setzero_pd(), _CMP_GT_OQ));
            nf = _mm256_sqrt_pd(nf);
            const __m128 factor = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_set1_pd(1.0), nf));
            const int small = _mm256_movemask_pd(
                _mm256_cmp_pd(_mm256_mul_pd(area, _mm256_cvtps_pd(factor)), _mm256_set1_pd(1e-1), _CMP_LT_OQ));
            _mm_storeu_ps(factors + 4 * half, factor);
            alive |= (positive & small) << (4 * half);
        }
        for (int k = 0; k < 8; ++k) lane[k] = (alive >> k) & 1 ? static_cast<int8_t>(batch.stageCount) : int8_t{-1};
        const __m256 factor = _mm256_loadu_ps(factors);
        // Set once for all stages: the stumps lie in one run, and each stage goes on where the one
        // before stopped.
        const PlacedStump* stump = batch.stumps;
        for (int si = 0; si < batch.stageCount && alive; ++si) {
            const CascadeStage& stage = batch.stages[si];
            __m256d totalLo = _mm256_setzero_pd(), totalHi = _mm256_setzero_pd();
            for (int32_t w = 0; w < stage.weakCount; ++w, ++stump) {
                const PlacedFeature& f = stump->feature;
                __m256 value = _mm256_add_ps(
                    _mm256_mul_ps(_mm256_set1_ps(f.weight[0]), _mm256_cvtepi32_ps(boxSum8(p, f.corner[0]))),
                    _mm256_mul_ps(_mm256_set1_ps(f.weight[1]), _mm256_cvtepi32_ps(boxSum8(p, f.corner[1]))));
                if (f.weight[2] != 0.0f)
                    value = _mm256_add_ps(value, _mm256_mul_ps(_mm256_set1_ps(f.weight[2]),
                                                               _mm256_cvtepi32_ps(boxSum8(p, f.corner[2]))));
                value = _mm256_mul_ps(value, factor);
                const __m256 below = _mm256_cmp_ps(value, _mm256_set1_ps(stump->threshold), _CMP_LT_OQ);
                // blendv takes its second operand where the mask is set, so leaf[0] goes to the
                // lanes below the threshold.
                const __m256 leaf = _mm256_blendv_ps(_mm256_set1_ps(stump->leaf[1]), _mm256_set1_ps(stump->leaf[0]), below);
                totalLo = _mm256_add_pd(totalLo, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
                totalHi = _mm256_add_pd(totalHi, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
            }
            const __m256d threshold = _mm256_set1_pd(static_cast<double>(stage.threshold));
            const int pass = _mm256_movemask_pd(_mm256_cmp_pd(totalLo, threshold, _CMP_GE_OQ)) |
                             (_mm256_movemask_pd(_mm256_cmp_pd(totalHi, threshold, _CMP_GE_OQ)) << 4);
            // Only lanes still alive can be rejected, so a code keeps the first failing stage:
            // alive 00001111 and pass 00000101 write si to lanes 1 and 3.
            const int rejected = alive & ~pass;
            for (int k = 0; k < 8; ++k)
                if ((rejected >> k) & 1) lane[k] = static_cast<int8_t>(si);
            alive &= pass;
        }
        // With count 13 the second group writes five codes and drops three lanes.
        const int32_t n = count - i0 < 8 ? count - i0 : 8;
        for (int k = 0; k < n; ++k) codes[i0 + k] = lane[k];
    }
}

}  // namespace tavvy::detector::scan_detail
