// The instances a bake writes out: per kind, the instances that survive its cull, by level of
// detail, into DIR/instances.glb and DIR/instances.csv, and one hash of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "scatter_io/instances.h"

namespace scatter::bake {

// XXH3 64 of every kind's name and, level by level, its positions, rotations and scales: the
// bits both files hold.
uint64_t instances_hash(std::span<const io::InstanceKind> kinds);

// Writes DIR/instances.glb and DIR/instances.csv (each atomically), creating DIR. Throws
// io::InputError naming the file on failure.
void write_instances(const std::filesystem::path& dir, std::span<const io::InstanceKind> kinds);

}  // namespace scatter::bake
