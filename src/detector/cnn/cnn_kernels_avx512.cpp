// The kernels for processors with AVX-512 (F and VL): the same 8-float vectors and fused
// multiply-adds as the AVX2 build, but 32 vector registers hold a 1x1 tile of 8 pixels instead
// of 4, so each weight loaded serves twice as many pixels. Same floats as the AVX2 build.
#define TAVVY_CNN_ISA avx512
#define TAVVY_CNN_VECTOR 8
#define TAVVY_CNN_TILE 8
#include "detector/cnn/cnn_kernels_impl.h"

namespace tavvy::detector::cnn {
extern const Kernels kAvx512Kernels = {avx512::stemRow,   avx512::depthwiseRow,  avx512::maxPoolRow,
                                       avx512::pointwise, avx512::stem3PreluRow, avx512::pointwisePrelu,
                                       "avx512"};
}
