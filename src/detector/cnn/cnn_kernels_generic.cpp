// The kernels for any x86-64 (SSE2) processor, and for other targets.
#define TAVVY_CNN_ISA generic
#define TAVVY_CNN_VECTOR 4
#include "detector/cnn/cnn_kernels_impl.h"

namespace tavvy::detector::cnn {
extern constinit const Kernels kGenericKernels = generic::floatKernels("generic");
}
