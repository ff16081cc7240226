// The same table text built again under wide, so both kTrig objects link together.
#define SCATTER_NS wide
#include "support/trig_table.inc"
