// Probe rays and hit candidates: the probe ray jobs and the hit builders.
#pragma once

#include "scatter/abi.h"
