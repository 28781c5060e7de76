/*
 * The firmware package: every image (header + body, built by the package builder) between its
 * bounds words, all in one section. KORV_PKG_HAS_<KIND> (1 or 0) says which kinds the package
 * carries; the image files are found on the assembler's include path as <kind>.img.
 */
#include "korv_fwprog_package.h"

    .section .korv_fwprog_package, "a"

    .macro KORV_PKG_BOUNDS kind, present
    .balign 4
    .global begin_\kind\()_image
    .global end_\kind\()_image
    .type begin_\kind\()_image, %object
    .type end_\kind\()_image, %object
    .size begin_\kind\()_image, 4
    .size end_\kind\()_image, 4
    .if \present
begin_\kind\()_image: .word korv_pkg_\kind\()_region
end_\kind\()_image:   .word korv_pkg_\kind\()_region_end
    .else
begin_\kind\()_image: .word 0
end_\kind\()_image:   .word 0
    .endif
    .endm

    .macro KORV_PKG_REGION kind, present
    .if \present
    .balign 256
korv_pkg_\kind\()_region:
    .incbin "\kind\().img"
    .balign 256
korv_pkg_\kind\()_region_end:
    .endif
    .endm

    KORV_PKG_BOUNDS bst, KORV_PKG_HAS_BST
    KORV_PKG_BOUNDS bld, KORV_PKG_HAS_BLD
    KORV_PKG_BOUNDS pba, KORV_PKG_HAS_PBA
    KORV_PKG_BOUNDS atf, KORV_PKG_HAS_ATF
    KORV_PKG_BOUNDS hyp, KORV_PKG_HAS_HYP
    KORV_PKG_BOUNDS sys, KORV_PKG_HAS_SYS
    KORV_PKG_BOUNDS rom, KORV_PKG_HAS_ROM
    KORV_PKG_BOUNDS dsp, KORV_PKG_HAS_DSP
    KORV_PKG_BOUNDS lnx, KORV_PKG_HAS_LNX
    KORV_PKG_BOUNDS dtb, KORV_PKG_HAS_DTB
    KORV_PKG_BOUNDS rfs, KORV_PKG_HAS_RFS

    KORV_PKG_REGION bst, KORV_PKG_HAS_BST
    KORV_PKG_REGION bld, KORV_PKG_HAS_BLD
    KORV_PKG_REGION pba, KORV_PKG_HAS_PBA
    KORV_PKG_REGION atf, KORV_PKG_HAS_ATF
    KORV_PKG_REGION hyp, KORV_PKG_HAS_HYP
    KORV_PKG_REGION sys, KORV_PKG_HAS_SYS
    KORV_PKG_REGION rom, KORV_PKG_HAS_ROM
    KORV_PKG_REGION dsp, KORV_PKG_HAS_DSP
    KORV_PKG_REGION lnx, KORV_PKG_HAS_LNX
    KORV_PKG_REGION dtb, KORV_PKG_HAS_DTB
    KORV_PKG_REGION rfs, KORV_PKG_HAS_RFS
