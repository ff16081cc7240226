// The instances out: the io library's glb and CSV writers over the baked levels.
#include "outputs.h"

#include <exception>
#include <thread>

#include <xxhash.h>

namespace scatter::bake {

uint64_t instances_hash(std::span<const io::InstanceKind> kinds) {
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    for (const io::InstanceKind& kind : kinds) {
        XXH3_64bits_update(state, kind.name.data(), kind.name.size() + 1);  // with its end
        for (const io::InstanceLevel& level : kind.levels) {
            const uint64_t count = level.size();
            XXH3_64bits_update(state, &count, sizeof count);
            XXH3_64bits_update(state, level.positions.data(), level.positions.size() * sizeof(Float3));
            XXH3_64bits_update(state, level.rotations.data(), level.rotations.size() * sizeof(Quaternion));
            XXH3_64bits_update(state, level.scales.data(), level.scales.size() * sizeof(Float3));
        }
    }
    const uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

void write_instances(const std::filesystem::path& dir, std::span<const io::InstanceKind> kinds) {
    std::filesystem::create_directories(dir);
    // The two files at once; the glb's error first when both fail, as when written in turn.
    std::exception_ptr glbError;
    std::thread glb([&] {
        try {
            io::write_instances_glb(dir / "instances.glb", kinds);
        } catch (...) {
            glbError = std::current_exception();
        }
    });
    std::exception_ptr csvError;
    try {
        io::write_instances_csv(dir / "instances.csv", kinds);
    } catch (...) {
        csvError = std::current_exception();
    }
    glb.join();
    if (glbError) std::rethrow_exception(glbError);
    if (csvError) std::rethrow_exception(csvError);
}

}  // namespace scatter::bake
