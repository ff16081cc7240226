// sin and cos of float32 over the whole float range, the same bits in both builds.
//
// The argument is reduced modulo pi/2 with enough precision that the result is faithful for
// every float, huge ones included: a three-part pi/2 in double below 2^20, an exact integer
// product with the bits of 2/pi above. sin and cos of the remainder are double polynomials,
// rounded to float once, so results are nearly always the correctly rounded value and never
// more than 1 ulp off. No FMA, no contraction: both builds compute exactly the same bits.
//
// sin(-x) = -sin(x) and cos(-x) = cos(x) exactly; sin(-0) = -0, cos(+-0) = 1; infinities and
// NaN give NaN.
#pragma once

#include "runtime/build.h"

namespace scatter::SCATTER_NS {

struct SinCos {
    float sin, cos;
};

float sin(float x);
float cos(float x);
// Both from one reduction; the same bits as sin(x) and cos(x).
SinCos sin_cos(float x);
// Three lanes (a rotation's Euler angles); the same bits as three sin_cos calls.
void sin_cos3(const float in[3], float sinOut[3], float cosOut[3]);

}  // namespace scatter::SCATTER_NS
