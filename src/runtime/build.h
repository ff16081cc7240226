// Every job source is compiled twice, once per build, into the namespace SCATTER_NS:
// `baseline` (x86-64 with SSE2) and `wide` (AVX2, FMA, F16C). Anything a job source defines
// or inlines must live in that namespace, so the two builds never share a definition.
#pragma once

#ifndef SCATTER_NS
#error "job sources are compiled once per build with SCATTER_NS set to baseline or wide"
#endif
