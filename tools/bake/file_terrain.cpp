// The terrain of a pass with file resources: the heightmap tiles joined into one height field
// (stamps, weights and camera as on the generated terrain) and the meshes. File masks, the
// density mask too, are bound from the files themselves.
#include "runner.h"
#include "pass_file.h"
#include "resources.h"

namespace scatter::bake {

void build_file_terrain(pass::Runner& run, const pass::Scene& scene, const FileResources* files,
                        pass::Terrain& t) {
    if (files == nullptr || files->tiles.empty()) {
        pass::build_terrain(run, scene, t);
    } else {
        pass::size_terrain(scene, t);
        fill(run, t.heights, size_t(t.samples) * size_t(t.samples), 0.0f);
        for (const TerrainTile& tile : files->tiles) {
            // Neighbouring tiles share their border samples.
            const int32_t n = tile.map.width, step = n - 1;
            const size_t x0 = size_t(tile.position.x / tile.size) * size_t(step);
            const size_t z0 = size_t(tile.position.y / tile.size) * size_t(step);
            if (x0 + size_t(n) > size_t(t.samples) || z0 + size_t(n) > size_t(t.samples))
                throw PassError("a scene of " + std::to_string(t.samples) +
                                " samples a side does not hold the heightmap tiles; the tiles "
                                "set the samples");
            const float factor = t.heightScale > 0 ? tile.heightScale / t.heightScale : 0.0f;
            for (int32_t z = 0; z < n; ++z)
                for (int32_t x = 0; x < n; ++x) {
                    const float h = tile.map.heights[size_t(z) * size_t(n) + size_t(x)];
                    t.heights[(z0 + size_t(z)) * size_t(t.samples) + x0 + size_t(x)] =
                        factor == 1.0f ? h : h * factor;
                }
        }
        // The user's terrain keeps its shape: no lake bed is carved into it.
        pass::finish_terrain(run, scene, t, /*carveLakeBed=*/false);
        if (files->waterLevel) t.waterLevel = *files->waterLevel;
    }
    if (files == nullptr || files->meshes.empty()) return;
    io::TriangleMesh all;
    for (const FileMesh& m : files->meshes) all.append(m.mesh);
    t.obstacles = host::TriangleHierarchy::build(all.soup());
}

std::vector<PlacementTile> placement_tiles(const FileResources* files, const pass::Terrain& t) {
    if (files == nullptr || files->tiles.empty())
        return {{t.heights.data(), int32_t(t.heights.size()), t.samples, t.samples, t.spacing,
                 {t.extent, t.extent}, t.heightScale, {0.0f, 0.0f}}};
    std::vector<PlacementTile> out;
    for (const TerrainTile& tile : files->tiles) {
        const int32_t n = tile.map.width;
        out.push_back({tile.map.heights.data(), int32_t(tile.map.heights.size()), n, n,
                       tile.size / float(n - 1), {tile.size, tile.size}, tile.heightScale,
                       tile.position});
    }
    return out;
}

}  // namespace scatter::bake
