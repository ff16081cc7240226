// Forwarding stubs: one per export, in table order. Each jumps through its slot with every
// argument register and the return value untouched. The slots start at the inert entry and
// are published by initialisation.
//
// The slot of a stub is its row in the table: __COUNTER__ starts at 0 in this file and the
// macro expands it exactly once per row, so the n-th row jumps through
// scatter_export_slots[n] (8 bytes a slot). Nothing else in this file may use __COUNTER__.
#define SCATTER_EXPORT(symbol, job, kind, record)                               \
    .globl symbol;                                                              \
    .p2align 4;                                                                 \
    symbol:                                                                     \
    jmp *scatter_export_slots + 8 * __COUNTER__(%rip);

    .text
#include "scatter/export_table.inc"

#ifdef __ELF__
    .section .note.GNU-stack, "", @progbits
#endif
