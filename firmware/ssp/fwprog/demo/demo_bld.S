/*
 * Stand-in bootloader of the demo package: prints one line on UART 0 and waits for an interrupt (which ends an emulator run).
 * The real bootloader replaces it in the package once it is built.
 */
    .section .text.start, "ax"
    .global _start
_start:
    ldr     x1, =0xE8005000                 /* UART 0 */
    mov     w4, #0x80                       /* line control: divider latch */
    str     w4, [x1, #0x0C]
    mov     w4, #13                         /* 115200 baud from the 24 MHz reference */
    str     w4, [x1]
    str     wzr, [x1, #0x04]
    mov     w4, #3                          /* 8 data bits, no parity, 1 stop bit */
    str     w4, [x1, #0x0C]
    adr     x2, 2f
1:  ldrb    w3, [x2], #1
    cbz     w3, 3f
4:  ldr     w4, [x1, #0x14]                 /* line status: transmit holding empty */
    tbz     w4, #5, 4b
    str     w3, [x1]
    b       1b
3:  wfi
    b       3b
2:  .asciz  "\r\nkorvcam demo bootloader\r\n"
    .balign 4
