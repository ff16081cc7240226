// sin and cos over the whole float range. (Placeholder until the accurate versions land.)
#pragma once

#include "runtime/build.h"

namespace scatter::SCATTER_NS {
struct SinCos {
    float sin, cos;
};
float sin(float x);
float cos(float x);
SinCos sin_cos(float x);
}  // namespace scatter::SCATTER_NS
