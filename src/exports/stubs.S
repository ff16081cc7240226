// Forwarding stubs: one per export, in table order. Each jumps through its slot with every
// argument register and the return value untouched. The slots start at the inert entry and
// are published by initialisation.
#define SCATTER_EXPORT(symbol, job, kind)                                        \
    .globl symbol;                                                               \
    .p2align 4;                                                                  \
    symbol:                                                                      \
    jmp *scatter_export_slots + 8 * __COUNTER__(%rip);

    .text
#include "scatter/export_table.inc"

#ifdef __ELF__
    .section .note.GNU-stack, "", @progbits
#endif
