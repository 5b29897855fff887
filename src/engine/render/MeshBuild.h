#pragma once
#include <string_view>

#include "engine/mesh/MeshData.h"
#include "platform/Render.h"

namespace tw {

// The shapes a MeshRenderer can name.
bool IsKnownMeshShape(std::string_view shape);
// Generates the mesh that a MeshRenderer's shape and parameters describe.
MeshData BuildMesh(const MeshRenderer& m);

} // namespace tw
