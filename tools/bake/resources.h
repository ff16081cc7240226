// A pass's resources read from files: terrain tiles from heightmaps, masks, named shapes from
// GeoJSON and obstacle meshes. Every file is read and checked when the pass is loaded, so a bad
// file stops the bake before anything runs; paths are relative to the pass file's folder.
//
//   "hills":  {"type": "heightmap", "file": "h.png", "position": [0, 0], "size": 512,
//              "heightScale": 80}                       (raw float32: also "width", "height")
//   "density": {"type": "mask", "file": "d.png"}       (replaces the painted density mask)
//   "shapes": {"type": "shapes", "file": "s.geojson", "areas": ["lake"], "chains": ["road"]}
//   "shed":   {"type": "mesh", "file": "shed.obj", "translation": [x, y, z],
//              "rotation": [x, y, z, w], "scale": [x, y, z]}
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scatter/abi.h"
#include "scatter/map_rules.h"
#include "scatter_io/images.h"
#include "scatter_io/meshes.h"
#include "scene.h"

namespace scatter::pass {
class Runner;
struct Terrain;
}  // namespace scatter::pass

namespace scatter::bake {

// One heightmap tile: its lower corner, its side in world units and its height scale. The
// tiles of a pass form a square grid of equal tiles from (0, 0) that share their border samples.
struct TerrainTile {
    std::string name;
    io::Heightmap map;
    Float2 position{};
    float size = 0;
    float heightScale = 0;
};

struct FileMask {
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<MapPixel> pixels;  // every channel holds the value, so any channel reads it
};

struct FileShape {
    std::string name;
    bool area = true;  // an area (polygon) or a chain (segments)
    std::vector<Float2> points;
};

struct FileMesh {
    std::string name;
    io::TriangleMesh mesh;
    pass::Obstacle footprint;  // its bounding box on the ground, for forEach over @obstacles
};

struct FileResources {
    std::vector<TerrainTile> tiles;  // empty: the generated terrain
    std::vector<FileMask> masks;
    std::vector<FileShape> shapes;
    std::vector<FileMesh> meshes;  // non-empty: they are the obstacles (the scene's boxes go)
    std::optional<float> waterLevel;

    const FileMask* mask(const std::string& name) const;
};

// Reads the file resource `d` named `name` (at JSON path `path`) of the pass file `passFile`
// into `into`. Throws PassError naming the pass file, the JSON path and the reader's error.
void read_file_resource(const nlohmann::json& d, const std::string& name, const std::string& path,
                        const std::string& passFile, FileResources& into);

// Checks what the resources make together (the tile grid, the masks' aspect) and applies them
// to the scene: the tiles' extent, samples and height scale; the shapes named lake, field and
// road; the obstacles. `given`: the scene keys the pass file set.
void apply_file_resources(const FileResources& files, pass::Scene& scene, const nlohmann::json& given,
                          const std::string& passFile);

// The terrain from the tiles, with the stamps, weights and camera of the generated one; the
// obstacle meshes of the files.
// Without files (null) or tiles, the generated terrain.
void build_file_terrain(pass::Runner& run, const pass::Scene& scene, const FileResources* files,
                        pass::Terrain& terrain);

// A kind's `output.asset`: the mesh file, read once to check it. Returns its path.
std::string read_asset(const nlohmann::json& d, const std::string& path, const std::string& passFile);

// Where TerrainPlacementJob runs: each tile, or the whole generated terrain once.
struct PlacementTile {
    const float* heights;
    int32_t sampleCount;
    int32_t columns, rows;
    float spacing;
    Float2 size;  // x and z
    float heightScale;
    Float2 position;
};
std::vector<PlacementTile> placement_tiles(const FileResources* files, const pass::Terrain& terrain);

}  // namespace scatter::bake
