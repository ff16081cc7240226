// Map and layer rules.
#pragma once

#include "scatter/abi.h"
