// The kernels for processors with AVX2 and FMA (this file is compiled with -mavx2 -mfma and
// lets the compiler fuse each multiply with its add), and beside them the whole-number stem for
// those with AVX-VNNI too (cnn_kernels_vnni_impl.h, compiled with AVX-VNNI allowed: only
// kAvx2VnniKernels holds it; the float kernels use no VNNI instruction).
#define TAVVY_CNN_ISA avx2
#define TAVVY_CNN_VECTOR 8
#include "detector/cnn/cnn_kernels_impl.h"
// (after the float kernels: it builds on their namespace)
#include "detector/cnn/cnn_kernels_vnni_impl.h"

namespace tavvy::detector::cnn {
constexpr Kernels kFloats = avx2::floatKernels("avx2");
extern constinit const Kernels kAvx2Kernels = kFloats;
// The same with the stem on whole numbers: for processors with AVX-VNNI (haveAvxVnni).
extern constinit const Kernels kAvx2VnniKernels = withFaster(kFloats, "avx2vnni", avx2::stemRowQ);
}  // namespace tavvy::detector::cnn
