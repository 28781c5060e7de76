/*
 * The firmware package linked into the programmer: for each image kind a pair of 32-bit words
 * holding the first and the one-past-last address of the image's region (256-byte header, body,
 * padding up to the next region). A kind the package does not carry has begin = end.
 */
#ifndef KORV_FWPROG_PACKAGE_H
#define KORV_FWPROG_PACKAGE_H

#include <stdint.h>

#define KORV_FWPROG_PACKAGE_KINDS(X) X(bst) X(bld) X(pba) X(atf) X(hyp) X(sys) X(rom) X(dsp) X(lnx) X(dtb) X(rfs)

extern "C" {
#define KORV_FWPROG_DECLARE_BOUNDS(kind) extern const uint32_t begin_##kind##_image, end_##kind##_image;
KORV_FWPROG_PACKAGE_KINDS(KORV_FWPROG_DECLARE_BOUNDS)
#undef KORV_FWPROG_DECLARE_BOUNDS
}

#endif
