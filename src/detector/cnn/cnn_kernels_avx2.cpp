// The kernels for processors with AVX2 and FMA (this file is compiled with -mavx2 -mfma and
// lets the compiler fuse each multiply with its add).
#define TAVVY_CNN_ISA avx2
#define TAVVY_CNN_VECTOR 8
#include "detector/cnn/cnn_kernels_impl.h"

namespace tavvy::detector::cnn {
extern const Kernels kAvx2Kernels = {avx2::stemRow,
                                     avx2::depthwiseRow,
                                     avx2::maxPoolRow,
                                     avx2::pointwise,
                                     avx2::stem3PreluRow,
                                     avx2::pointwisePrelu,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     "avx2"};
}
