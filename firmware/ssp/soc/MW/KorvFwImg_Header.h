/*
 * Firmware image format: the 256-byte header every image of the firmware package (and every
 * image the bootloader's fwprog command is given in RAM) starts with, followed directly by the
 * body. Shared by the programmer, the board's image check, the host image tools and the tests.
 */
#ifndef KORV_FWIMG_HEADER_H
#define KORV_FWIMG_HEADER_H

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t KORV_IMG_MAGIC        = 0xA324EB90u;
constexpr uint32_t KORV_IMG_HEADER_SIZE  = 0x100u;
constexpr uint32_t KORV_IMG_FLAG_PART_ATTR_MASK = 0x1Fu;    /* bits 4:0: partition attribute bits */

/* Version word: major << 16 | minor. */
constexpr uint32_t KorvImgVersion(uint32_t Major, uint32_t Minor)
{
    return (Major << 16) | (Minor & 0xFFFFu);
}

/* Date word: year << 16 | month << 8 | day. */
constexpr uint32_t KorvImgDate(uint32_t Year, uint32_t Month, uint32_t Day)
{
    return (Year << 16) | ((Month & 0xFFu) << 8) | (Day & 0xFFu);
}

struct KORV_IMG_HEADER {
    uint32_t Crc32;         /* CRC-32 of the ImgLen body bytes that follow the header */
    uint32_t VerNum;        /* major << 16 | minor; 0 is invalid */
    uint32_t VerDate;       /* year << 16 | month << 8 | day; 0 is invalid */
    uint32_t ImgLen;        /* body length in bytes */
    uint32_t MemAddr;       /* RAM load address of the body */
    uint32_t Flag;          /* bits 4:0 partition attribute bits; the rest is the builder's */
    uint32_t Magic;         /* KORV_IMG_MAGIC */
    uint32_t Reserved[57];  /* zero */
};

static_assert(sizeof(KORV_IMG_HEADER) == KORV_IMG_HEADER_SIZE, "image header is 256 bytes");
static_assert(offsetof(KORV_IMG_HEADER, Crc32) == 0x00);
static_assert(offsetof(KORV_IMG_HEADER, VerNum) == 0x04);
static_assert(offsetof(KORV_IMG_HEADER, VerDate) == 0x08);
static_assert(offsetof(KORV_IMG_HEADER, ImgLen) == 0x0C);
static_assert(offsetof(KORV_IMG_HEADER, MemAddr) == 0x10);
static_assert(offsetof(KORV_IMG_HEADER, Flag) == 0x14);
static_assert(offsetof(KORV_IMG_HEADER, Magic) == 0x18);
static_assert(offsetof(KORV_IMG_HEADER, Reserved) == 0x1C);

/* Whether the header and its ImgLen body bytes lie inside a package region of RegionLen bytes. */
inline bool KorvImgFitsRegion(const KORV_IMG_HEADER *pImg, uint32_t RegionLen)
{
    return RegionLen >= KORV_IMG_HEADER_SIZE && pImg->ImgLen <= RegionLen - KORV_IMG_HEADER_SIZE;
}

#endif
