// The face mesh front end on the tilted portrait (tilted_faces.h): built
// with the mesh's models only, as mesh_models_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kx_tracker/mesh_models.h"
#include "kx_tracker/mesh_tracker.h"
#include "tilted_faces.h"

namespace kx::tracker {
namespace {

TEST(TiltedFaces, MeshFindsAndFitsEveryTiltToThirtyDegrees) {
  const auto models = std::make_shared<MeshModels>(KX_MESH_MODELS_DIR);
  ExpectEveryTiltFitted([&](int detectEvery) {
    MeshSettings settings;
    settings.detectEvery = detectEvery;
    return std::make_unique<MeshTracker>(models, settings);
  });
}

}  // namespace
}  // namespace kx::tracker
