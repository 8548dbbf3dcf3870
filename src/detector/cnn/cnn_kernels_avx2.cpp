// The kernels for processors with AVX2 (this file is compiled with -mavx2, without FMA).
#define TAVVY_CNN_ISA avx2
#define TAVVY_CNN_VECTOR 8
#include "detector/cnn/cnn_kernels_impl.h"

namespace tavvy::detector::cnn {
extern const Kernels kAvx2Kernels = {avx2::stemConv, avx2::depthwise3x3, avx2::maxPool2x2, avx2::pointwise, "avx2"};
}
