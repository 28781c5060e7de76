/*
 * CRC-32 of image bodies, partition tables and partition images.
 *
 * The table is a constant expression, so it sits in read-only data and the routine is correct
 * before any start-up code (BSS clear, data copy) has run.
 */
#include "KorvUtility.h"

#include <stddef.h>

namespace {

struct Crc32Table {
    uint32_t Entry[256];
};

constexpr Crc32Table MakeCrc32Table()
{
    Crc32Table t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1U) ? (0xEDB88320U ^ (c >> 1)) : (c >> 1);
        t.Entry[i] = c;
    }
    return t;
}

constexpr Crc32Table Crc32TableValue = MakeCrc32Table();
static_assert(Crc32TableValue.Entry[0] == 0x00000000U);
static_assert(Crc32TableValue.Entry[1] == 0x77073096U);
static_assert(Crc32TableValue.Entry[255] == 0x2D02EF8DU);


} // namespace

extern "C" {

/* Spelled out as a brace list of constants so the object is constant-initialised data. */
#define KORV_CRC_E(i) Crc32TableValue.Entry[i]
#define KORV_CRC_R8(b) KORV_CRC_E(b), KORV_CRC_E(b + 1), KORV_CRC_E(b + 2), KORV_CRC_E(b + 3), \
                       KORV_CRC_E(b + 4), KORV_CRC_E(b + 5), KORV_CRC_E(b + 6), KORV_CRC_E(b + 7)
#define KORV_CRC_R64(b) KORV_CRC_R8(b), KORV_CRC_R8(b + 8), KORV_CRC_R8(b + 16), KORV_CRC_R8(b + 24), \
                        KORV_CRC_R8(b + 32), KORV_CRC_R8(b + 40), KORV_CRC_R8(b + 48), KORV_CRC_R8(b + 56)

constinit const uint32_t KorvCrc32Table[256] = {
    KORV_CRC_R64(0), KORV_CRC_R64(64), KORV_CRC_R64(128), KORV_CRC_R64(192),
};

#undef KORV_CRC_R64
#undef KORV_CRC_R8
#undef KORV_CRC_E

uint32_t KorvUtility_Crc32(const void *pBuf, uint32_t Size)
{
    if (Size == 0)
        return 0;

    const uint8_t *p = static_cast<const uint8_t *>(pBuf);
    uint32_t crc = 0xFFFFFFFFU;
    for (uint32_t i = 0; i < Size; i++)
        crc = KorvCrc32Table[(crc ^ p[i]) & 0xFFU] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFU;
}

} // extern "C"
