// The state jobs over placed instances: RadiusStateJob sets the wanted state by distance to a
// sphere's centre, CommitStatesJob makes the wanted state the applied one and clears it.
#include "runtime/job.h"
#include "runtime/math.h"
#include "scatter/candidate_buffers.h"

namespace scatter::SCATTER_NS {

// targetState = 1 when radius >= distance to center, else -1 (NaN distance or radius: -1).
void RadiusStateJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<RadiusStateRecord>(record);
    const ListHeader<PlacedInstance>& list = *job.instances.list;
    const uint32_t n = static_cast<uint32_t>(list.length);
    PlacedInstance* instances = list.data;
    const Float3 c = job.center;
    const float radius = job.radius;
    for (uint32_t k = 0; k < n; ++k) {
        const Float3 p = instances[k].position;
        const float dx = c.x - p.x;
        const float dy = c.y - p.y;
        const float dz = c.z - p.z;
        const float d = sqrt((dy * dy + dx * dx) + dz * dz);
        instances[k].targetState = radius >= d ? 1 : -1;
    }
}

void CommitStatesJob(void* record, void*, void*, void*, int32_t) {
    const auto& job = record_of<CommitStatesRecord>(record);
    const ListHeader<PlacedInstance>& list = *job.instances.list;
    const uint32_t n = static_cast<uint32_t>(list.length);
    PlacedInstance* instances = list.data;
    for (uint32_t k = 0; k < n; ++k) {
        instances[k].appliedState = instances[k].targetState;
        instances[k].targetState = 0;
    }
}

}  // namespace scatter::SCATTER_NS
