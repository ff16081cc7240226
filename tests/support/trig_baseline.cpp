// Set before the include, so the shared table text builds as baseline's kTrig.
#define SCATTER_NS baseline
#include "support/trig_table.inc"
