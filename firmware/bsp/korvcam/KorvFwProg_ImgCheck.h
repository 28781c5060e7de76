/*
 * Firmware image header display and image check (the header format is KorvFwImg_Header.h); both
 * run before anything is written to flash.
 */
#ifndef KORV_FWPROG_IMGCHECK_H
#define KORV_FWPROG_IMGCHECK_H

#include <stdint.h>

#include "KorvFwImg_Header.h"

/* Image check results. */
constexpr int KORV_IMG_OK             = 0;
constexpr int KORV_IMG_ERR_MAGIC      = -1;
constexpr int KORV_IMG_ERR_REGION     = -2;     /* the body runs past the image's region */
constexpr int KORV_IMG_ERR_CRC        = -3;
constexpr int KORV_IMG_ERR_VERSION    = -4;
constexpr int KORV_IMG_ERR_DATE       = -5;

extern "C" {

/*
 * The part of the Flag word the header display shows. The library's default is the
 * programmer's (bits 4:0, KORV_IMG_FLAG_PART_ATTR_MASK); the bootloader, whose fwprog stores
 * the whole word as the partition attribute, defines its own with the value 0xFFFFFFFF.
 */
extern uint32_t KorvFwProg_ImgFlagShowMask;

/* Prints the seven header fields. */
void FlashFwProg_ShowImgHeader(const KORV_IMG_HEADER *pHeader);

/*
 * Checks magic, version, date, then the CRC-32 of the body behind the header, stopping at the
 * first failure: 0 valid, -1 wrong magic, -4 version 0, -5 date 0, -3 CRC mismatch.
 */
int FlashFwProg_ValidateImg(const KORV_IMG_HEADER *pImg);

/*
 * The check of an image in a region of RegionLen bytes: the magic first (-1), then whether the
 * header and its ImgLen body bytes lie inside the region (-2, no line: the caller says what the
 * region is), then the rest of FlashFwProg_ValidateImg. Nothing reads past the region.
 */
int FlashFwProg_ValidateImgInRegion(const KORV_IMG_HEADER *pImg, uint32_t RegionLen);

}

#endif
