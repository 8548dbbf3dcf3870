#include "detector/cnn/cnn_kernels.h"

namespace tavvy::detector::cnn {

const Kernels& cnnKernels() {
#if defined(TAVVY_CNN_HAVE_AVX2)
    static const Kernels& chosen = [] () -> const Kernels& {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return kAvx512Kernels;
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? kAvx2Kernels : kGenericKernels;
    }();
    return chosen;
#else
    return kGenericKernels;
#endif
}

}  // namespace tavvy::detector::cnn
