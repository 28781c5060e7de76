/*
 * Bad-block table: a 2-bit mark per erase block, in RAM in the reserved low-memory window and
 * on flash as a primary and a mirror copy.
 *
 * RAM image: 2053 bytes; block b is entry b + 20, the 2-bit field at bits 2 x (e mod 4) of
 * byte e / 4.  The first 20 entries belong to no block and are always 3.
 * Flash copy: pages 0 .. BbtPageCount-1 of its block hold the image; each page's spare is 0xFF
 * but for the signature byte (low byte of the copy's signature word) and the version byte.
 */
#ifndef KORV_RTSL_NAND_BBM_H
#define KORV_RTSL_NAND_BBM_H

#include <stdint.h>

typedef enum : uint8_t {
    KORV_NAND_BLK_FACTORY_BAD = 0,
    KORV_NAND_BLK_RUNTIME_BAD = 1,
    KORV_NAND_BLK_RESERVED = 2,
    KORV_NAND_BLK_GOOD = 3,
} KORV_NAND_BLK_MARK_e;

constexpr uint32_t KORV_NAND_BBT_BYTE_SIZE        = 2053u;          /* 0x805 */
constexpr uint32_t KORV_NAND_BBT_LEADING_ENTRIES  = 20u;            /* entries before block 0 */
constexpr uint32_t KORV_NAND_BBT_NUM_ENTRIES      = KORV_NAND_BBT_BYTE_SIZE * 4u;
constexpr uint32_t KORV_NAND_BBT_SIGNATURE_PRIMARY = 0x32746242u;   /* "Bbt2" */
constexpr uint32_t KORV_NAND_BBT_SIGNATURE_MIRROR  = 0x42627433u;   /* "3tbB" */
/* The forward search never returns one of the last KORV_NAND_BBT_LEADING_ENTRIES blocks. */
constexpr int32_t  KORV_NAND_BBT_FORWARD_NONE     = -21;
/* KorvRTSL_NandWriteBBT: the copies now live in other blocks; the user table must record them. */
constexpr int      KORV_NAND_BBT_MOVED            = 1;

#ifdef __cplusplus
extern "C" {
#endif

extern uint8_t *_pKorvRTSL_NandBadBlkTable;    /* window + 0x2400 */

int KorvRTSL_NandGetBlkMark(int32_t BlkAddr);
int KorvRTSL_NandSetBlkMark(int32_t BlkAddr, int32_t BlkMark);
int KorvRTSL_NandFindGoodBlkForward(int32_t BlkAddr);
int KorvRTSL_NandFindGoodBlkBackward(int32_t BlkAddr);
int KorvRTSL_NandUpdateBBT(uint32_t Version, int32_t BlkAddrPrimary, int32_t BlkAddrMirror);
int KorvRTSL_NandCreateBBT(void);
int KorvRTSL_NandLoadBBT(int32_t BlkAddr);
int KorvRTSL_NandFindMarkBlkForward(int32_t StartBlkAddr, int32_t BlkMark);

/* The RAM table from the factory marks, copy places and signatures set; nothing written. */
int KorvRTSL_NandCreateBBTInRam(void);
/*
 * Both copies at the places the user table records, with the current version, each read back.
 * A copy block that fails is marked runtime bad and the copies move to the last good blocks of
 * the device tail (primary highest); once they are written there, the copies left behind are
 * revoked (their signature programmed to zero). 0 written in place, KORV_NAND_BBT_MOVED written
 * elsewhere (the user table must be written), negative when no two good tail blocks take them
 * (the recorded places then stay as they were).
 */
int KorvRTSL_NandWriteBBT(void);
/* The copies' places by the rule that chose them, in the user table: the primary in the last
 * good block, the mirror in the good block below it (never the user table's block); -1 when
 * they do not both lie in the device tail. */
int KorvRTSL_NandPlaceBBTCopies(void);
/*
 * Loads the copy that wins among the two places given (a negative place is none) and, with
 * ScanTail, every block of the device tail: a signed, readable copy that counts its own block
 * good and whose block no other valid copy marks bad; of those the newest version, the higher
 * block on a tie. Returns its block, or -1 when none wins.
 */
int KorvRTSL_NandLoadBBTNewest(int32_t BlkAddrPrimary, int32_t BlkAddrMirror, uint32_t ScanTail);
/* The winning copy of the device tail alone (the marks of a device whose tables are lost). */
int KorvRTSL_NandLoadBBTFromTail(void);

#ifdef __cplusplus
}
#endif

#endif /* KORV_RTSL_NAND_BBM_H */
