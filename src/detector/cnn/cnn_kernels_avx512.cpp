// The kernels for processors with AVX-512 (F and VL): 16-float vectors over runs of 16
// channels (8-float ones for a last 8), fused multiply-adds as in the AVX2 build; the 1x1
// convolutions in tiles of up to 16 pixels and all their output channels, the last vector cut
// by a mask (cnn_kernels_impl.h's maskedTile), 32 vector registers holding the sums. Every
// channel adds in the same order as in the AVX2 build: the same floats.
// Compiled with AVX-512 BF16 and VNNI allowed for the bfloat16 kernels (cnn_kernels_bf16_impl.h)
// and the whole-number stem (cnn_kernels_vnni_impl.h), which only the sets for processors with
// them hold; the float kernels use no bfloat16 or VNNI instruction.
#define TAVVY_CNN_ISA avx512
#define TAVVY_CNN_VECTOR 8
#define TAVVY_CNN_WIDE 16
#include "detector/cnn/cnn_kernels_impl.h"
// (after the float kernels: they build on their namespace)
#include "detector/cnn/cnn_kernels_bf16_impl.h"
#include "detector/cnn/cnn_kernels_vnni_impl.h"

namespace tavvy::detector::cnn {
constexpr Kernels kFloats = avx512::floatKernels("avx512");
extern constinit const Kernels kAvx512Kernels = kFloats;
// The same with the stem on whole numbers: for processors with AVX-512 VNNI (haveAvx512Vnni).
extern constinit const Kernels kAvx512VnniKernels = withFaster(kFloats, "avx512vnni", avx512::stemRowQ);
// And with the 1x1 convolutions on bfloat16 pairs too: for processors with AVX-512 BF16 and
// VNNI (haveAvx512Bf16).
extern constinit const Kernels kAvx512Bf16Kernels =
    withFaster(kFloats, "avx512bf16", avx512::stemRowQ, avx512::pointwiseBf16, avx512::pointwisePreluBf16);
}  // namespace tavvy::detector::cnn
