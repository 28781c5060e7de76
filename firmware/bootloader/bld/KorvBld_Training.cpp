/*
 * DRAM training across reboots.
 *
 * A new device trains in two phases, each run from on-chip SRAM (DRAM cannot be changed while it
 * runs from it) and ended by a reload of the bootloader from NAND: read training, then write
 * training. The phase lives in the DDR controller's scratch register, which survives a chip soft
 * reset; the results live in a record inside the bootstrap's own image (block 0, offset 0xE00),
 * which the bootstrap applies and from which it seeds the scratch register at every start.
 *
 * Saving rewrites block 0 (bootstrap and system table under one erase) through the library's
 * partition write, which reads every page back. Nothing is saved while the RAM system table
 * fails its CRC (the write would put that table on flash under a fresh CRC), and a save that
 * fails never ends in a soft reset: the boot goes on without training, so a device whose flash
 * cannot take the record does not restart for ever.
 *
 * Every automatic training, read and write, is counted in the record itself, the one place that
 * survives a failed routine (which clears the scratch register), a soft reset and a power cycle.
 * The count goes up with the save that comes before the training: the save before a read
 * training, and the save of a read training's results for the write training its soft reset
 * leads to (the state-2 start writes nothing: the record already holds state 2 and the values
 * the bootstrap applied from it). So every automatic rewrite of block 0 but the final save of a
 * write training is counted, and after KORV_BLD_TRAIN_MAX_ATTEMPTS none follows: the device boots
 * on the settings it has until a shell `training` command or a new bootstrap starts afresh. When
 * the last counted training was a write training that failed, one more save puts the record back
 * to state 0 (else every power-on would be seeded into write training again); so a device sees at
 * most KORV_BLD_TRAIN_MAX_ATTEMPTS + 1 automatic rewrites of block 0 in its life.
 */
#include "KorvBld_Training.h"

#include <stdlib.h>
#include <string.h>

#include "KorvBld_Shell.h"
#include "KorvBld_SramTraining.h"
#include "KorvCSL_DRAMC.h"
#include "KorvCSL_FIO.h"
#include "KorvCSL_RCT.h"
#include "KorvNVM_Partition.h"
#include "KorvRTSL_DRAMC.h"
#include "KorvRTSL_MMU.h"
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_NAND_PartAccess.h"
#include "KorvRTSL_UART.h"
#include "KorvUtility.h"

namespace {

/* DDR controller registers (offsets in the block at KORV_DDRC_BASE_ADDR). */
constexpr uint32_t DDRC_MRS = 0x18;           /* mode-register command; bit 31 busy */
constexpr uint32_t DDRC_WRITE_DELAY = 0xA4;
constexpr uint32_t DDRC_READ_DELAY = 0xA8;
constexpr uint32_t DDRC_VREF = 0xB4;          /* four 7-bit fields at bits 0, 7, 14, 21 */
constexpr uint32_t DDRC_MRS_BUSY = 1U << 31;
constexpr uint32_t MR14_READ = 0x000E0000U;
constexpr uint32_t MR14_WRITE = 0x010E0000U;
constexpr uint32_t WRITE_DELAY_BASE = 0xD0000000U;
constexpr uint32_t WRITE_DELAY_LATCH = 1U << 28;

/* The ring oscillator's measurement control: started before a routine that measures. */
constexpr uint32_t RING_OSC_START = 0x1DAU;

constexpr uint32_t FIELD7 = 0x7FU;
constexpr uint32_t CH_VREF_TOP = 0x2FU;

/* Pages 0-1 of block 0 while the record is read or written. */
__attribute__((aligned(64))) uint8_t BldTrainWorkBuf[KORV_BLD_TRAIN_BST_BYTES];

inline KORV_BLD_TRAIN_RECORD_s *Record()
{
    return reinterpret_cast<KORV_BLD_TRAIN_RECORD_s *>(BldTrainWorkBuf + KORV_BLD_TRAIN_RECORD_OFFSET);
}

/* A mode-register command through +0x18, waiting until the controller took it. */
uint32_t DdrcModeRegister(uint32_t Command)
{
    KorvCSL_DdrcWrite(DDRC_MRS, Command);
    uint32_t v;
    do {
        v = KorvCSL_DdrcRead(DDRC_MRS);
    } while ((v & DDRC_MRS_BUSY) != 0U);
    return v;
}

/* Loads pages 0-1 of block 0 into the work buffer. Refused while the RAM system table fails its
 * CRC or names no bootstrap, since the store would write that table back. */
int TrainLoad(bool Quiet)
{
    const KORV_SYS_PARTITION_TABLE_s *pSys = _pKorvRTSL_NandSysPartTable;

    if (KorvUtility_Crc32(pSys, KORV_SYS_PTB_CRC_SIZE) != pSys->CRC32) {
        if (!Quiet)
            KorvRTSL_UartPrintf("System partition check fail.\r\n");
        return -1;
    }
    const KORV_PARTITION_ENTRY_s *pBst = KorvRTSL_NandGetPartEntry(0, KORV_SYS_PARTITION_BOOTSTRAP);
    if (pBst == nullptr || pBst->ActualByteSize == 0U) {
        if (!Quiet)
            KorvRTSL_UartPrintf("Get partition info fail.\r\n");
        return -1;
    }
    if (KorvRTSL_NandReadPartitionPartial(0, KORV_SYS_PARTITION_BOOTSTRAP, 0, KORV_BLD_TRAIN_BST_BYTES,
                                          BldTrainWorkBuf) != 0) {
        if (!Quiet)
            KorvRTSL_UartPrintf("System partition load fail.\r\n");
        return -1;
    }
    return 0;
}

int TrainStore()
{
    if (BLD_WritePartition(0, KORV_SYS_PARTITION_BOOTSTRAP, KORV_BLD_TRAIN_BST_BYTES, BldTrainWorkBuf) != 0) {
        KorvRTSL_UartPrintf("System partition write fail.\r\n");
        return -1;
    }
    return 0;
}

void FillFromRegisters(KORV_BLD_TRAIN_RECORD_s *r)
{
    r->WriteDelay = KorvCSL_DdrcRead(DDRC_WRITE_DELAY);
    r->Vref = KorvCSL_DdrcRead(DDRC_VREF);
    KorvCSL_RctGetDllSettings(r->Dll);
    r->ReadDelay = KorvCSL_DdrcRead(DDRC_READ_DELAY);
    r->Mr14 = MR14_WRITE | (DdrcModeRegister(MR14_READ) & 0xFFU);
}

void ReadDone(KORV_BLD_TRAIN_RECORD_s *r)
{
    r->Marker = (r->Marker & 0x0000FFFFU) | (KORV_BLD_TRAIN_READ_HALF << 16);
    KorvRTSL_UartPrintf("\r\n\r\n");
    KorvRTSL_UartPrintf("DQ read delay      0x%08x\r\n", r->ReadDelay);
    for (uint32_t i = 0; i < 4U; i++)
        KorvRTSL_UartPrintf("DLL%u               0x%08x\r\n", i, r->Dll[i]);
    /* Channel A's reference voltage is lane 0's field, channel B's lane 2's (bits 20:14). */
    KorvRTSL_UartPrintf("DQ CA Vref         0x%08x, (CH_AVref    %08x, CH_BVref   %08x)\r\n", r->Vref,
                        CH_VREF_TOP - (r->Vref & FIELD7), CH_VREF_TOP - ((r->Vref >> 14) & FIELD7));
    KorvRTSL_UartPrintf("\r\n\r\n\r\n\r\n");
}

void WriteDone(KORV_BLD_TRAIN_RECORD_s *r)
{
    r->Marker = (r->Marker & 0xFFFF0000U) | KORV_BLD_TRAIN_WRITE_HALF;
    KorvRTSL_UartPrintf("\r\n\r\n");
    KorvRTSL_UartPrintf("DQ write delay     0x%08x, (WriteDelay  %08x)\r\n", r->WriteDelay, r->WriteDelay & FIELD7);
    KorvRTSL_UartPrintf("MR14               0x%08x, (WriteVref   %08x)\r\n", r->Mr14, r->Mr14 & 0xFFU);
    KorvRTSL_UartPrintf("\r\n\r\n\r\n\r\n");
}

/* Copies Size bytes word by word into SRAM (device memory while the MMU is on). */
void SramCopy(uintptr_t Dest, uintptr_t Src, uint32_t Size)
{
    for (uint32_t off = 0; off < Size; off += 4U)
        *reinterpret_cast<volatile uint32_t *>(Dest + off) = *reinterpret_cast<const volatile uint32_t *>(Src + off);
}

[[noreturn]] void StartRoutine(const uint8_t *pRoutine, bool RingOsc)
{
    KorvCSL_FioSetRandomReadMode();
    /* The bytes behind a routine come along; the stub has its own place. */
    SramCopy(KORV_BLD_SRAM_TRAIN_ADDR, reinterpret_cast<uintptr_t>(pRoutine), KORV_BLD_SRAM_TRAIN_COPY);
    SramCopy(KORV_BLD_SRAM_RELOAD_ADDR, reinterpret_cast<uintptr_t>(BLD_SramReloadStub), KORV_BLD_SRAM_RELOAD_SIZE);
    if (RingOsc) {
        KorvCSL_RctSetRingOscCtrl(0);
        KorvCSL_RctSetRingOscCtrl(RING_OSC_START);
    }
    KorvRTSL_MmuDisable();
    reinterpret_cast<void (*)(void)>(KORV_BLD_SRAM_TRAIN_ADDR)();
    for (;;)
        __asm__ volatile("wfi");
}

void Exhausted()
{
    KorvRTSL_UartPrintf("Dram training failed %u times, boot goes on untrained.\r\n", KORV_BLD_TRAIN_MAX_ATTEMPTS);
}

void NotSaved()
{
    KorvRTSL_UartPrintf("Dram training result not saved, boot goes on untrained.\r\n");
}

/* ---- `training verify` -------------------------------------------------------------------- */

constexpr int8_t VerifyOffsets[10] = {0, 1, 2, 3, 4, -1, -2, -3, -4, 0};
constexpr uint32_t VERIFY_LAST = 8U, VERIFY_PHASE_END = 9U;
constexpr int32_t VERIFY_STEP_MAX = 2;

struct VerifyPattern {
    uint32_t Rv, Rd, Wv, Wd;
};

/* Index bytes past the table read as its last entry. */
VerifyPattern Unpack(uint32_t P)
{
    auto idx = [](uint32_t b) { return b > VERIFY_PHASE_END ? VERIFY_PHASE_END : b; };
    return {idx(P & 0xFFU), idx((P >> 8) & 0xFFU), idx((P >> 16) & 0xFFU), idx(P >> 24)};
}

uint32_t Pack(const VerifyPattern &p)
{
    return p.Rv | p.Rd << 8 | p.Wv << 16 | p.Wd << 24;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

[[noreturn]] void VerifyFinished()
{
    KorvRTSL_UartPrintf("ALL training verify done\r\n");
    for (;;)
        __asm__ volatile("wfi");
}

/* Low byte of a DLL setting as sign-magnitude (above 0x20 negative, magnitude bits 4:0). */
uint32_t DllShift(uint32_t Setting, int32_t Offset)
{
    const uint32_t b = Setting & 0xFFU;
    const int32_t mag = (int32_t)(b & 0x1FU);
    const int32_t v = Clamp((b > 0x20U ? -mag : mag) + Offset, -0x1F, 0x1F);
    const uint32_t enc = v > 0 ? (uint32_t)v : (0x20U | (uint32_t)(-v));
    return (Setting & 0xFFFFFF00U) | enc;
}

void ShellVerify(const char *pStep, const char *pPattern)
{
    if (KorvRTSL_DramcGetScratch(0) != KORV_BLD_TRAIN_DONE) {
        KorvRTSL_UartPrintf("Dram training have not been done!\r\n");
        return;
    }
    if (TrainLoad(true) != 0)
        return;
    KORV_BLD_TRAIN_RECORD_s *r = Record();

    int32_t Step = VERIFY_STEP_MAX;
    if (pStep != nullptr)
        Step = Clamp((int8_t)strtol(pStep, nullptr, 0), -VERIFY_STEP_MAX, VERIFY_STEP_MAX);
    const uint32_t P = pPattern != nullptr ? (uint32_t)strtoul(pPattern, nullptr, 0) : r->VerifyPattern;
    const VerifyPattern Cur = Unpack(P);

    const int32_t oRv = Step * VerifyOffsets[Cur.Rv], oRd = Step * VerifyOffsets[Cur.Rd];
    const int32_t oWv = Step * VerifyOffsets[Cur.Wv], oWd = Step * VerifyOffsets[Cur.Wd];
    KorvRTSL_UartPrintf("Offset (WDelay %d) (WVref %d) (RDelay %d) (RVref %d)\n\r", (int)oWd, (int)oWv,
                        (int)oRd, (int)oRv);

    /* The next pattern: read indices first, then, once both read 9, the write indices. */
    VerifyPattern Next = Cur;
    const bool ReadPhase = Cur.Rv != VERIFY_PHASE_END && Cur.Rd != VERIFY_PHASE_END;
    if (ReadPhase) {
        if (Cur.Rv < VERIFY_LAST) {
            Next.Rv = Cur.Rv + 1U;
        } else if (Cur.Rd < VERIFY_LAST) {
            Next.Rv = 0;
            Next.Rd = Cur.Rd + 1U;
        } else {
            Next.Rv = Next.Rd = VERIFY_PHASE_END;
        }
    } else if (Cur.Wv < VERIFY_LAST) {
        Next.Wv = Cur.Wv + 1U;
    } else if (Cur.Wd < VERIFY_LAST) {
        Next.Wv = 0;
        Next.Wd = Cur.Wd + 1U;
    } else {
        VerifyFinished();
    }
    r->VerifyPattern = Pack(Next);
    KorvRTSL_UartPrintf("Next Test Pattern is 0x%08x\r\n", r->VerifyPattern);

    /* Where to go on when this test fails: past the rest of this side of the offsets. */
    VerifyPattern Fail = Next;
    if (ReadPhase && Next.Rv != VERIFY_PHASE_END) {
        if (Next.Rv <= 5U) {
            Fail.Rv = 5;
        } else if (Cur.Rd == VERIFY_LAST) {
            Fail.Rv = Fail.Rd = VERIFY_PHASE_END;
        } else {
            Fail.Rv = 0;
            Fail.Rd = Cur.Rd + 1U;
        }
    } else if (Next.Wv <= 5U) {
        Fail.Wv = 5;
    } else if (Next.Wd == VERIFY_LAST) {
        KorvRTSL_UartPrintf("ALL training verify done\r\n");
        Fail.Wv = 0;
        Fail.Wd = VERIFY_LAST;
    } else {
        Fail.Wv = 0;
        Fail.Wd = Next.Wd + 1U;
    }
    KorvRTSL_UartPrintf("(Fail Case Test Pattern is 0x%08x\r\n", Pack(Fail));

    (void)TrainStore();

    /* The trained values moved by the offsets, each field kept inside its own bits. */
    uint32_t Wd = WRITE_DELAY_BASE;
    for (uint32_t lane = 0; lane < 4U; lane++) {
        const int32_t f = (int32_t)((r->WriteDelay >> (7U * lane)) & FIELD7);
        Wd |= (uint32_t)Clamp(f + oWd, 0, (int32_t)FIELD7) << (7U * lane);
    }
    KorvCSL_DdrcWrite(DDRC_WRITE_DELAY, Wd);
    KorvCSL_DdrcWrite(DDRC_WRITE_DELAY, Wd & ~WRITE_DELAY_LATCH);
    KorvRTSL_UartPrintf("DQ write delay     0x%08x\r\n", Wd);

    const uint32_t Mr14 = (uint32_t)Clamp((int32_t)(r->Mr14 & 0xFFU) + oWv, 0, (int32_t)FIELD7);
    (void)DdrcModeRegister(MR14_WRITE | Mr14);
    KorvRTSL_UartPrintf("MR14               0x%08x, (WriteVref   %08x)\r\n", MR14_WRITE | Mr14, Mr14);

    const uint32_t v = (uint32_t)Clamp((int32_t)(r->Vref & FIELD7) - oRv, 0, (int32_t)FIELD7);
    KorvCSL_DdrcWrite(DDRC_VREF, v | v << 7 | v << 14 | v << 21);
    KorvRTSL_UartPrintf("DQ CA Vref         0x%08x\r\n", v | v << 7 | v << 14 | v << 21);

    uint32_t Dll[4];
    for (uint32_t i = 0; i < 4U; i++)
        Dll[i] = DllShift(r->Dll[i], oRd);
    KorvCSL_RctSetDllSettings(Dll);
    KorvRTSL_UartPrintf("DLL0 0x%08x, DLL1 0x%08x, DLL2 0x%08x, DLL3 0x%08x\r\n", Dll[0], Dll[1], Dll[2], Dll[3]);
}

}  // namespace

extern "C" {

int BLD_SaveDramTrainingResult(uint32_t State)
{
    if (TrainLoad(false) != 0)
        return -1;
    KORV_BLD_TRAIN_RECORD_s *r = Record();

    if (State == 0U) {
        /* Before a read training: a valid record keeps its trained values (the settings live
         * now may be what a failed sweep left), and the start is counted. */
        if (r->Attempts >= KORV_BLD_TRAIN_MAX_ATTEMPTS) {
            /* The last training was a write training that failed: the record must stop asking
             * for another one at every power-on (the one write beyond the count). */
            if (r->State == 2U) {
                r->State = 0;
                (void)TrainStore();
            }
            return 1;
        }
        if (r->Valid != KORV_BLD_TRAIN_RECORD_VALID)
            FillFromRegisters(r);
        r->Attempts++;
    } else if (State == 1U) {
        /* The read results lead to a write training after the soft reset: counted here. */
        if (r->Attempts >= KORV_BLD_TRAIN_MAX_ATTEMPTS)
            return 1;
        FillFromRegisters(r);
        r->Attempts++;
    } else {
        FillFromRegisters(r);
        if ((State & ~4U) == 1U || (State & ~4U) == 3U)
            r->Attempts = 0;   /* a saved write training, or a manual one: afresh */
    }
    r->Valid = KORV_BLD_TRAIN_RECORD_VALID;

    if (State == 1U) {
        r->State = 2;
        ReadDone(r);
    } else {
        r->State = State;
        if ((State & ~4U) == 1U)
            ReadDone(r);
        else if ((State & ~4U) == 3U)
            WriteDone(r);
    }
    return TrainStore();
}

void BLD_StartDramReadTraining(void)
{
    StartRoutine(BLD_SramReadTraining, true);
}

void BLD_StartDramWriteTraining(void)
{
    StartRoutine(BLD_SramWriteTraining, false);
}

void BLD_CheckDramTraining(void)
{
    const uint32_t S = KorvRTSL_DramcGetScratch(0);

    if (S == KORV_BLD_TRAIN_DONE) {
        KorvRTSL_UartPrintf("\r\nDram read and write has been trained\r\n");
        return;
    }
    if ((S >> 16) == KORV_BLD_TRAIN_READ_HALF)
        KorvRTSL_UartPrintf("\r\nDram read training done\r\n");
    if ((S & 0xFFFFU) == KORV_BLD_TRAIN_WRITE_HALF)
        KorvRTSL_UartPrintf("\r\nDram write training done\r\n");
    if (S == KORV_BLD_TRAIN_MANUAL_REQUEST) {
        KorvRTSL_UartPrintf("\r\nPlease try dram training manually\r\n");
        return;
    }

    const uint32_t State = S >> KORV_BLD_TRAIN_STATE_SHIFT;
    const uint32_t Flags = S & KORV_BLD_TRAIN_FLAGS_MASK;
    switch (State) {
    case 0: {
        const int Saved = BLD_SaveDramTrainingResult(0);
        if (Saved != 0) {
            if (Saved > 0)
                Exhausted();
            else
                NotSaved();
            return;
        }
        KorvRTSL_UartPrintf("\r\n\r\n\r\n\r\nStart Dram Training Read.\r\n");
        KorvRTSL_DramcSetScratch(0, KORV_BLD_TRAIN_READ_AUTO);
        BLD_StartDramReadTraining();
        return;
    }
    case 2:
        /* Counted by the save of the read results that led here. */
        KorvRTSL_UartPrintf("Start Dram Training Write.\r\n");
        KorvRTSL_DramcSetScratch(0, KORV_BLD_TRAIN_WRITE_AUTO);
        BLD_StartDramWriteTraining();
        return;
    case 1:
        if (Flags == 0U) {
            const int Saved = BLD_SaveDramTrainingResult(1);
            if (Saved > 0) {
                /* No write training may follow: boot on the read results now programmed. */
                Exhausted();
                return;
            }
            if (Saved < 0) {
                KorvRTSL_DramcSetScratch(0, 0);
                NotSaved();
                return;
            }
            KorvCSL_RctChipSoftReset();
            return;
        }
        KorvRTSL_UartPrintf("Last dram training failed.\r\n");
        return;
    case 3:
    case 5:
    case 7:
        /* Progress bits left set: the routine did not run to its end. */
        if (Flags != 0U) {
            KorvRTSL_UartPrintf("Last dram training failed.\r\n");
            return;
        }
        if (BLD_SaveDramTrainingResult(State) != 0) {
            /* A later soft reset starts over from the record. */
            KorvRTSL_DramcSetScratch(0, 0);
            NotSaved();
            return;
        }
        KorvCSL_RctChipSoftReset();
        return;
    default:
        return;
    }
}

void BLD_ShellTraining(const char *pWord, const char *pArg1, const char *pArg2)
{
    if (pWord == nullptr)
        return;
    if (strcmp(pWord, "read") == 0 || strcmp(pWord, "write") == 0) {
        /* A training asked for by hand starts the count of automatic ones afresh. */
        if (TrainLoad(true) == 0 && Record()->Attempts != 0U) {
            Record()->Attempts = 0;
            (void)TrainStore();
        }
    }
    if (strcmp(pWord, "read") == 0) {
        KorvRTSL_UartPrintf("Start Dram Training Read.\r\n");
        KorvRTSL_DramcSetScratch(0, KORV_BLD_TRAIN_READ_MANUAL);
        BLD_StartDramReadTraining();
    } else if (strcmp(pWord, "write") == 0) {
        KorvRTSL_UartPrintf("Start Dram Training Write.\r\n");
        KorvRTSL_DramcSetScratch(0, KORV_BLD_TRAIN_WRITE_MANUAL);
        BLD_StartDramWriteTraining();
    } else if (strcmp(pWord, "verify") == 0) {
        ShellVerify(pArg1, pArg2);
    }
}

}  // extern "C"
