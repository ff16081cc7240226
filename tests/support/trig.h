// The library's own sin and cos in each linked build, for the tests that hold them against
// the C library and against each other (the jobs reach them inside the library).
#pragma once

#include "support/library.h"

namespace scatter::test {

struct SinCos {
    float sin, cos;
};
struct Trig {
    float (*sin)(float);
    float (*cos)(float);
    SinCos (*sin_cos)(float);
    void (*sin_cos3)(const float in[3], float sinOut[3], float cosOut[3]);
};

// Build::baseline or Build::wide (the export is one of them); the wide one only where the
// processor runs it (see builds()).
const Trig& trig(Build build);

}  // namespace scatter::test
