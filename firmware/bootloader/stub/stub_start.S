/* Start of a stand-in image: the core's stack below the image's stack top, then stub_main. */
    .section .text.start, "ax"
    .global _start
_start:
    mrs     x0, mpidr_el1
    and     x0, x0, #3
    ldr     x1, =__stub_stack_top
    lsl     x2, x0, #12                     /* 4 KB a core */
    sub     x1, x1, x2
    mov     sp, x1
    bl      stub_main
1:  wfi
    b       1b
    .ltorg
