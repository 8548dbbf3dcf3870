// FaceMeshCnn::withLandmarks, apart from the rest of the network: the one reference to the
// landmark branch's weights, so that a program that never asks for the landmarks (the detector
// library) links without them.
#include "detector/cnn/face_mesh_cnn.h"
#include "detector/cnn/face_mesh_model_data.h"

namespace tavvy::detector {

FaceMeshCnn FaceMeshCnn::withLandmarks(const cnn::Kernels& kernels) {
    return FaceMeshCnn(mesh_model::kLandmarkWeightsFp16, kernels);
}

}  // namespace tavvy::detector
