/*
 * The bootloader's console: the autoboot window before the boot and the command shell on UART 0.
 * Everything polls: the window the reference counter and UART 0, the shell UART 0 only. The
 * shell runs with the data cache off.
 */
#include "KorvBld_Shell.h"

#include <stdlib.h>
#include <string.h>

#include "KorvCSL_RCT.h"
#include "KorvCSL_UART.h"
#include "KorvMemMap.h"
#include "KorvNAND_Def.h"
#include "KorvRTSL_CPU.h"
#include "KorvRTSL_Cache.h"
#include "KorvRTSL_MMU.h"
#include "KorvRTSL_NAND.h"
#include "KorvRTSL_NAND_BBM.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "KorvRTSL_NAND_PartAccess.h"
#include "KorvRTSL_PWC.h"
#include "KorvRTSL_UART.h"
#include "KorvSysInit.h"
#include "KorvUtility.h"

extern "C" {
/* Parts of the bootloader linked in only by the program that has them. */
__attribute__((weak)) void BLD_Boot(void);
__attribute__((weak)) int  BLD_InitPtbBbtForProgram(void);
__attribute__((weak)) int  BLD_ProgramSysPartition(uint32_t PartID, uint8_t *pImage);
__attribute__((weak)) int  BLD_ProgramUserPartition(uint32_t PartID, uint8_t *pImage);
__attribute__((weak)) void BLD_ShellTraining(const char *pWord, const char *pArg1, const char *pArg2);
}

namespace {

constexpr uint32_t BLD_AUTOBOOT_TICKS = 767999U;   /* 32 ms of the 24 MHz reference clock */
constexpr uintptr_t BLD_BOOT_MAGIC = KORV_RSVD_VIRT(KORV_RSVD_BOOT_MAGIC_OFF);
constexpr uintptr_t BLD_BST_ID = KORV_RSVD_VIRT(KORV_RSVD_BST_ID_OFF);

const char BLD_Prompt[] = "\r\nkrvboot> ";

const char BLD_Banner[] =
    " _                _                 _   \r\n"
    "| | ___ ____   __| |__   ___   ___ | |_ \r\n"
    "| |/ / '__\\ \\ / /| '_ \\ / _ \\ / _ \\| __|\r\n"
    "|   <| |   \\ V / | |_) | (_) | (_) | |_ \r\n"
    "|_|\\_\\_|    \\_/  |_.__/ \\___/ \\___/ \\__|\r\n"
    "----------------------------------------\r\n"
    "Korvantis camera SoC bootloader\r\n";

const char BLD_ShowUsage[] =
    "Usage 1: show ptb\r\nShow partition table info\r\nUsage 2: show [bst|bld|fw|atf|hyp|sys|rom|dsp|linux|rfs|hiber|stg1|stg2|vri|vendor|pref|cal|all]\r\nShow single or multiple partition(s) info\r\n";
const char BLD_EraseUsage[] =
    "Usage 1: erase all\r\nErase all the blocks\r\nUsage 2: erase [bst|bld|fw|atf|hyp|sys|rom|dsp|linux|rfs|hiber|stg1|stg2|vri|vendor|pref|cal]\r\nErase single partition\r\n";
const char BLD_HelpUsage[] =
    "Usage: help [command]\r\nGet help on [command], or a list of supported commands if a command is omitted.\r\n";
const char BLD_CommandList[] =
    "\thelp\r\n\tboot\r\n\tshow\r\n\terase\r\n\treadl\r\n\twritel\r\n\tfwprog\r\n";

const char *const BLD_SysNames[KORV_NUM_SYS_PARTITION] = {"bst", "bld", "fw", "atf", "hyp"};
const char *const BLD_UserNames[KORV_NUM_USER_PARTITION] = {
    "vendor", "sys", "dsp", "rom", "linux", "rfs", "hiber", "vri", "calib",
    "pref", "stg1", "stg2", "rvd0", "rvd1", "rvd2", "rvd3", "rvd4"};

/* The usage texts offer "cal" for the calibration partition: both spellings select it. */
int UserIdOf(const char *pName)
{
    if (strcmp(pName, "cal") == 0) {
        return KORV_USER_PARTITION_CALIBRATION_DATA;
    }
    for (int i = 0; i < (int)KORV_NUM_USER_PARTITION; i++) {
        if (strcmp(pName, BLD_UserNames[i]) == 0) {
            return i;
        }
    }
    return -1;
}

int SysIdOf(const char *pName)
{
    for (int i = 0; i < (int)KORV_NUM_SYS_PARTITION; i++) {
        if (strcmp(pName, BLD_SysNames[i]) == 0) {
            return i;
        }
    }
    return -1;
}

char BLD_LineBuf[BLD_SHELL_LINE_SIZE];

bool UartRxReady()
{
    return KorvCSL_UartRxReady(KORV_UART_CHANNEL0);
}

uint8_t UartRxByte()
{
    return KorvCSL_UartRxByte(KORV_UART_CHANNEL0);
}

/* The write takes what fits in the transmit FIFO: the rest waits for room, so no echo is lost. */
void Echo(const char *pText, int Size)
{
    while (Size > 0) {
        const int n = KorvRTSL_UartWrite(0, Size, (const uint8_t *)pText);
        if (n > 0) {
            pText += n;
            Size -= n;
        }
    }
}

bool Storable(uint8_t c)
{
    return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* Reads one line into BLD_LineBuf (NUL-terminated); returns its length. */
uint32_t ReadLine()
{
    uint32_t Len = 0;

    memset(BLD_LineBuf, 0, sizeof BLD_LineBuf);
    for (;;) {
        while (!UartRxReady()) {
        }
        const uint8_t c = UartRxByte();
        if (c == '\r' || c == '\n') {
            return Len;
        }
        if (c == 0x08U) {
            if (Len > 0U) {
                BLD_LineBuf[--Len] = '\0';
                Echo("\b \b", 3);
            }
            continue;
        }
        if (!Storable(c)) {
            continue;
        }
        BLD_LineBuf[Len++] = (char)c;
        Echo((const char *)&c, 1);
        if (Len == BLD_SHELL_LINE_SIZE - 1U) {
            return Len;
        }
    }
}

bool Blank(const char *p)
{
    for (; *p != '\0'; p++) {
        if (*p != ' ') {
            return false;
        }
    }
    return true;
}

/* Number argument in base 0; false when missing or not a number as a whole. */
bool ParseNumber(const char *pArg, uint32_t *pValue)
{
    if (pArg == nullptr) {
        return false;
    }
    char *pEnd = nullptr;
    const long v = strtol(pArg, &pEnd, 0);
    if (pEnd == pArg) {
        return false;
    }
    *pValue = (uint32_t)v;
    return true;
}

void ShowEntryLine(const char *pName, const KORV_PARTITION_ENTRY_s *e)
{
    KorvRTSL_UartPrintf("%-16s: attribute: 0x%08x, mem_addr: 0x%08x, ", pName,
                        (unsigned)e->Attribute, (unsigned)e->RamLoadAddr);
    KorvRTSL_UartPrintf("blk_addr: from %4u to %4u\r\n", (unsigned)e->StartBlkAddr,
                        (unsigned)(e->StartBlkAddr + e->BlkCount - 1U));
}

void ShowPtb()
{
    const KORV_SYS_PARTITION_TABLE_s *s = BLD_GetSysPtb();
    if (KorvUtility_Crc32(s, KORV_SYS_PTB_CRC_SIZE) != s->CRC32) {
        return;
    }
    KorvRTSL_UartPrintf("sys_ptb: blk_addr: 0, ver: %u, blk_size: %u\r\n", (unsigned)s->Version,
                        (unsigned)s->BlkByteSize);
    for (uint32_t i = 0; i < KORV_NUM_SYS_PARTITION; i++) {
        if (s->Entry[i].BlkCount != 0U) {
            ShowEntryLine((const char *)s->Entry[i].PartitionName, &s->Entry[i]);
        }
    }
    const KORV_USER_PARTITION_TABLE_s *u = BLD_GetUserPtb();
    if (KorvUtility_Crc32(u, KORV_USER_PTB_CRC_SIZE) != u->CRC32) {
        return;
    }
    KorvRTSL_UartPrintf("user_ptb: blk_addr: %u, ver: %u, magic: 0x%08x, bldMagicCode: 0x%08x\r\n",
                        (unsigned)s->BlkAddrUserPTB, (unsigned)u->Version, (unsigned)u->PtbMagic,
                        (unsigned)u->BldMagicCode);
    for (uint32_t i = 0; i < KORV_NUM_USER_PARTITION; i++) {
        if (u->Entry[i].BlkCount != 0U) {
            ShowEntryLine((const char *)u->Entry[i].PartitionName, &u->Entry[i]);
        }
    }
    const KORV_PLOAD_PARTITION_s *p = &u->PloadInfo;
    KorvRTSL_UartPrintf("============ Pload Info ============\r\n");
    for (int i = 0; i < (int)KORV_NUM_PLOAD_REGION; i++) {
        KorvRTSL_UartPrintf("PloadInfo->RegionRoStart[%d] = %u\r\n", i, (unsigned)p->RegionRoStart[i]);
        KorvRTSL_UartPrintf("PloadInfo->RegionRwStart[%d] = %u\r\n", i, (unsigned)p->RegionRwStart[i]);
        KorvRTSL_UartPrintf("PloadInfo->RegionRoSize[%d] = %u\r\n", i, (unsigned)p->RegionRoSize[i]);
        KorvRTSL_UartPrintf("PloadInfo->RegionRwSize[%d] = %u\r\n", i, (unsigned)p->RegionRwSize[i]);
    }
    KorvRTSL_UartPrintf("PloadInfo->LinkerStubStart = %u\r\n", (unsigned)p->LinkerStubStart);
    KorvRTSL_UartPrintf("PloadInfo->LinkerStubSize = %u\r\n", (unsigned)p->LinkerStubSize);
    KorvRTSL_UartPrintf("pPloadInfo->DspBufStart = %u\r\n", (unsigned)p->DspBufStart);
    KorvRTSL_UartPrintf("pPloadInfo->DspBufSize = %u\r\n", (unsigned)p->DspBufSize);
    KorvRTSL_UartPrintf("pPloadInfo->ExceptionHdlStart = %u\r\n", (unsigned)p->ExceptionHdlStart);
    KorvRTSL_UartPrintf("pPloadInfo->ExceptionHdlSize = %u\r\n", (unsigned)p->ExceptionHdlSize);
}

void CmdHelp(const char *pArg)
{
    if (pArg != nullptr && strcmp(pArg, "show") == 0) {
        KorvRTSL_UartPrintf("%s", BLD_ShowUsage);
    } else if (pArg != nullptr && strcmp(pArg, "erase") == 0) {
        KorvRTSL_UartPrintf("%s", BLD_EraseUsage);
    } else {
        KorvRTSL_UartPrintf("%s", BLD_HelpUsage);
        KorvRTSL_UartPrintf("The following commands are supported:\r\n");
        KorvRTSL_UartPrintf("%s", BLD_CommandList);
    }
}

void CmdShow(const char *pArg)
{
    if (pArg == nullptr) {
        return;
    }
    if (strcmp(pArg, "mmu") == 0) {
        BLD_ShowMemoryMap();
    } else if (strcmp(pArg, "ptb") == 0) {
        ShowPtb();
    } else if (strcmp(pArg, "bbt") == 0) {
        BLD_ShowBadBlocks();
    } else if (strcmp(pArg, "all") == 0) {
        for (uint32_t i = 0; i < KORV_NUM_SYS_PARTITION; i++) {
            (void)BLD_ShowPartitionEntry(BLD_GetSysPartEntry(i));
        }
        for (uint32_t i = 0; i < KORV_NUM_USER_PARTITION; i++) {
            (void)BLD_ShowPartitionEntry(BLD_GetUserPartEntry(i));
        }
    } else if (SysIdOf(pArg) >= 0) {
        (void)BLD_ShowPartitionEntry(BLD_GetSysPartEntry((uint32_t)SysIdOf(pArg)));
    } else if (UserIdOf(pArg) >= 0) {
        (void)BLD_ShowPartitionEntry(BLD_GetUserPartEntry((uint32_t)UserIdOf(pArg)));
    }
}

void CmdErase(const char *pArg)
{
    if (pArg == nullptr) {
        return;
    }
    if (strcmp(pArg, "all") == 0) {
        if (BLD_EraseAll() == 0) {
            KorvRTSL_UartPrintf("NVM erase done!!\r\n");
        }
    } else if (SysIdOf(pArg) >= 0) {
        const uint32_t Id = (uint32_t)SysIdOf(pArg);
        if (BLD_EraseSysPartition(Id) == 0) {
            KorvRTSL_UartPrintf("Sys partition '%s'%u erase done!!\r\n", pArg, (unsigned)Id);
        }
    } else if (UserIdOf(pArg) >= 0) {
        const uint32_t Id = (uint32_t)UserIdOf(pArg);
        if (BLD_EraseUserPartition(Id) == 0) {
            KorvRTSL_UartPrintf("User partition '%s'(%u) erase done!!\r\n", pArg, (unsigned)Id);
        }
    }
}

void CmdMagic(const char *pArg)
{
    if (pArg != nullptr) {
        if (strcmp(pArg, "warmboot") == 0) {
            KorvSysSetWarmBootMagicCode();
        } else if (strcmp(pArg, "sus2ram") == 0) {
            KorvSysSetSuspendToRamMagicCode();
        } else if (strcmp(pArg, "clear") == 0) {
            KorvSysClearAllMagicCode();
        }
    }
    if (memcmp((const void *)BLD_BOOT_MAGIC, (const void *)BLD_BST_ID, 16) == 0) {
        KorvRTSL_UartPrintf("Warm boot magic code is set!\r\n");
    } else if (KorvSysIsSuspendToRam() != 0) {
        KorvRTSL_UartPrintf("Suspend-to-RAM magic code is set!\r\n");
    } else {
        KorvRTSL_UartPrintf("Unknown magic code!\r\n");
    }
}

/* A word access at an address that is not a multiple of 4 faults on the uncached shell. */
bool WordAddress(uint32_t Addr)
{
    if ((Addr & 3U) != 0U) {
        KorvRTSL_UartPrintf("Address 0x%08x is not 4-byte aligned\r\n", (unsigned)Addr);
        return false;
    }
    return true;
}

void CmdRead(const char *pAddr)
{
    uint32_t Addr;
    if (!ParseNumber(pAddr, &Addr) || !WordAddress(Addr)) {
        return;
    }
    KorvRTSL_UartPrintf("0x%08x: 0x%08x\r\n", (unsigned)Addr,
                        (unsigned)*(volatile uint32_t *)(uintptr_t)Addr);
}

void CmdWrite(const char *pAddr, const char *pValue)
{
    uint32_t Addr, Value;
    if (!ParseNumber(pAddr, &Addr) || !WordAddress(Addr)) {
        return;
    }
    if (ParseNumber(pValue, &Value)) {
        *(volatile uint32_t *)(uintptr_t)Addr = Value;
    }
    KorvRTSL_UartPrintf("0x%08x: 0x%08x\r\n", (unsigned)Addr,
                        (unsigned)*(volatile uint32_t *)(uintptr_t)Addr);
}

void CmdFwProg(const char *pKind, const char *pPart, const char *pAddr)
{
    if (pKind == nullptr || (strcmp(pKind, "sys") != 0 && strcmp(pKind, "user") != 0)) {
        return;
    }
    KorvRTSL_UartPrintf("Init PBTBBT start.\r\n");
    if (BLD_InitPtbBbtForProgram == nullptr || BLD_InitPtbBbtForProgram() != 0) {
        return;
    }
    uint32_t Addr;
    if (pPart == nullptr || !ParseNumber(pAddr, &Addr)) {
        return;
    }
    uint8_t *pImage = (uint8_t *)(uintptr_t)Addr;
    if (strcmp(pKind, "sys") == 0) {
        const int Id = strcmp(pPart, "bst") == 0 ? 0 : strcmp(pPart, "bld") == 0 ? 1 : -1;
        if (Id >= 0 && BLD_ProgramSysPartition != nullptr) {
            (void)BLD_ProgramSysPartition((uint32_t)Id, pImage);
        }
        return;
    }
    static const struct { const char *pWord; uint32_t Id; } UserWords[] = {
        {"sys", 1}, {"dsp", 2}, {"rom", 3}, {"cal", 8}, {"prf", 9}};
    for (const auto &w : UserWords) {
        if (strcmp(pPart, w.pWord) == 0 && BLD_ProgramUserPartition != nullptr) {
            (void)BLD_ProgramUserPartition(w.Id, pImage);
        }
    }
}

void CmdTraining(const char *pWord, const char *pArg1, const char *pArg2)
{
    if (pWord == nullptr ||
        (strcmp(pWord, "read") != 0 && strcmp(pWord, "write") != 0 && strcmp(pWord, "verify") != 0)) {
        return;
    }
    if (BLD_ShellTraining != nullptr) {
        BLD_ShellTraining(pWord, pArg1, pArg2);
    }
}

void OpenShell()
{
    KorvRTSL_CacheFlushEntireDataCache();
    KorvRTSL_CpuWriteSysCtrl(KorvRTSL_CpuReadSysCtrl() & ~KORV_SCTLR_C);

    KorvRTSL_UartPrintf("\033[4l");
    KorvRTSL_UartPrintf("\r\n");
    KorvRTSL_UartPrintf("%s", BLD_Banner);
    KorvRTSL_UartPrintf("\r\n");
    BLD_ShowMemoryMap();
    KorvRTSL_UartPrintf("%s", BLD_Prompt);
    for (;;) {
        (void)ReadLine();
        if (!Blank(BLD_LineBuf)) {
            BLD_ShellRunLine(BLD_LineBuf);
        }
        KorvRTSL_UartPrintf("%s", BLD_Prompt);
    }
}

}  // namespace

extern "C" {

int BLD_AutoBootWindow(void)
{
    KorvCSL_RctSetTimer0Ctrl(KORV_RCT_TIMER_RESET);
    KorvCSL_RctSetTimer0Ctrl(KORV_RCT_TIMER_ENABLE);
    for (;;) {
        const uint32_t Saved = KorvCSL_RctGetTimer0Ctrl();
        KorvCSL_RctSetTimer0Ctrl(KORV_RCT_TIMER_FREEZE);
        const uint32_t Count = KorvCSL_RctGetTimer0Counter();
        KorvCSL_RctSetTimer0Ctrl(Saved);
        if (Count > BLD_AUTOBOOT_TICKS) {
            KorvCSL_RctSetTimer0Ctrl(KORV_RCT_TIMER_RESET);
            return 0;
        }
        if (UartRxReady()) {
            const uint8_t c = UartRxByte();
            if (c == 0x0DU || c == 0x0AU || c == 0x1BU) {
                KorvCSL_RctSetTimer0Ctrl(KORV_RCT_TIMER_RESET);
                return 1;
            }
        }
    }
}

void BLD_Shell(uint32_t NoAutoBoot)
{
    if (NoAutoBoot == 0U && BLD_AutoBootWindow() == 0) {
        return;
    }
    OpenShell();
}

void BLD_ShellRunLine(char *pLine)
{
    KorvRTSL_UartPrintf("\r\n");
    char *pCmd = strtok(pLine, " ");
    if (pCmd == nullptr) {
        return;
    }
    char *pArg[3];
    for (auto &a : pArg) {
        a = strtok(nullptr, " ");
    }

    if (strcmp(pCmd, "boot") == 0) {
        if (BLD_Boot != nullptr) {
            BLD_Boot();
        }
    } else if (strcmp(pCmd, "help") == 0) {
        CmdHelp(pArg[0]);
    } else if (strcmp(pCmd, "show") == 0) {
        CmdShow(pArg[0]);
    } else if (strcmp(pCmd, "erase") == 0) {
        CmdErase(pArg[0]);
    } else if (strcmp(pCmd, "magic") == 0) {
        CmdMagic(pArg[0]);
    } else if (strncmp(pCmd, "read", 4) == 0) {
        CmdRead(pArg[0]);
    } else if (strncmp(pCmd, "write", 5) == 0) {
        CmdWrite(pArg[0], pArg[1]);
    } else if (strcmp(pCmd, "fwprog") == 0) {
        CmdFwProg(pArg[0], pArg[1], pArg[2]);
    } else if (strncmp(pCmd, "training", 8) == 0) {
        CmdTraining(pArg[0], pArg[1], pArg[2]);
    } else if (strcmp(pCmd, "poweroff") == 0) {
        KorvRTSL_PwcPowerOff();
    } else {
        KorvRTSL_UartPrintf("Error: '%s' is unknown command.\r\n", pCmd);
    }
}

int BLD_ShowPartitionEntry(const KORV_PARTITION_ENTRY_s *pEntry)
{
    if (pEntry == nullptr || pEntry->ImageCRC32 == 0U || pEntry->ImageCRC32 == 0xFFFFFFFFU) {
        return -1;
    }
    KorvRTSL_UartPrintf("%-16s: crc32: 0x%08x, ", (const char *)pEntry->PartitionName,
                        (unsigned)pEntry->ImageCRC32);
    KorvRTSL_UartPrintf("mem_addr: 0x%08x, img_size: %9u\r\n", (unsigned)pEntry->RamLoadAddr,
                        (unsigned)pEntry->ActualByteSize);
    return 0;
}

void BLD_ShowMemoryMap(void)
{
    KorvRTSL_UartPrintf("# APB   [0x%08x - 0x%08x]\r\n", 0xE8000000U, 0xE81FFFFFU);
    KorvRTSL_UartPrintf("# AHB   [0x%08x - 0x%08x]\r\n", 0xE0000000U, 0xE03FFFFFU);
    KorvRTSL_UartPrintf("# AXI   [0x%08x - 0x%08x]\r\n", 0xF0000000U, 0xF01FFFFFU);
    KorvRTSL_UartPrintf("# DRAMC [0x%08x - 0x%08x]\r\n", 0xDFFE0000U, 0xDFFEFFFFU);
    const KORV_MMU_MAP_INFO_s *pMap = KorvMmuUserCtrl.pMemMapInfo;
    if (pMap == nullptr) {
        return;
    }
    for (int i = 0; i < KorvMmuUserCtrl.MemMapNumRegion; i++) {
        const uint32_t Virt = (uint32_t)(uintptr_t)pMap[i].pVirtAddr;
        KorvRTSL_UartPrintf("# MEM_%d [0x%08x - 0x%08x]\r\n", i, (unsigned)Virt,
                            (unsigned)(Virt + pMap[i].Size - 1U));
    }
}

void BLD_ShowBadBlocks(void)
{
    static const struct { const char *pTitle; int Mark; } Lists[] = {
        {"\r\nFactory Bad Block:", KORV_NAND_BLK_FACTORY_BAD},
        {"\r\nRuntime Bad Block:", KORV_NAND_BLK_RUNTIME_BAD}};
    for (const auto &l : Lists) {
        KorvRTSL_UartPrintf("%s", l.pTitle);
        for (int b = KorvRTSL_NandFindMarkBlkForward(0, l.Mark); b >= 0;
             b = KorvRTSL_NandFindMarkBlkForward(b + 1, l.Mark)) {
            KorvRTSL_UartPrintf("Block %u. ", (unsigned)b);
        }
    }
}

KORV_SYS_PARTITION_TABLE_s *BLD_GetSysPtb(void)
{
    return _pKorvRTSL_NandSysPartTable;
}

KORV_USER_PARTITION_TABLE_s *BLD_GetUserPtb(void)
{
    return _pKorvRTSL_NandUserPartTable;
}

KORV_PARTITION_ENTRY_s *BLD_GetSysPartEntry(uint32_t PartID)
{
    return KorvRTSL_NandGetPartEntry(0, PartID);
}

KORV_PARTITION_ENTRY_s *BLD_GetUserPartEntry(uint32_t PartID)
{
    return KorvRTSL_NandGetPartEntry(1, PartID);
}

int BLD_EraseSysPartition(uint32_t PartID)
{
    if (PartID < KORV_NUM_SYS_PARTITION) {
        BLD_GetSysPtb()->Entry[PartID].Attribute &= ~KORV_PARTITION_ATTR_ERASED;
    }
    return KorvRTSL_NandErasePartition(0, PartID);
}

int BLD_EraseUserPartition(uint32_t PartID)
{
    if (PartID < KORV_NUM_USER_PARTITION) {
        BLD_GetUserPtb()->Entry[PartID].Attribute &= ~KORV_PARTITION_ATTR_ERASED;
    }
    return KorvRTSL_NandErasePartition(1, PartID);
}

/*
 * Erases every block except the calibration partition's, the bad ones and the reserved ones (the
 * bad-block table copies), then writes both copies of the RAM bad-block table and clears the RAM
 * partition tables. Needs a valid user table: the calibration range comes from it (after a first
 * erase the RAM tables are all 0xFF and that range would be meaningless).
 */
int BLD_EraseAll(void)
{
    const KORV_USER_PARTITION_TABLE_s *u = BLD_GetUserPtb();
    if (KorvUtility_Crc32(u, KORV_USER_PTB_CRC_SIZE) != u->CRC32) {
        KorvRTSL_UartPrintf("\r\nUser partition table is not valid: nothing erased\r\n");
        return -1;
    }
    const KORV_PARTITION_ENTRY_s *e = &u->Entry[KORV_USER_PARTITION_CALIBRATION_DATA];
    const uint32_t Total = _KorvRTSL_NandCtrl.TotalNumBlk;
    const uint32_t CalStart = e->StartBlkAddr, CalEnd = e->StartBlkAddr + e->BlkCount;

    for (uint32_t b = 0; b < Total; b++) {
        if (e->BlkCount != 0U && b == CalStart) {
            KorvRTSL_UartPrintf("\r\nSkip calibration partition\r\n");
            b = CalEnd - 1U;
            continue;
        }
        if (KorvRTSL_NandGetBlkMark((int32_t)b) == KORV_NAND_BLK_GOOD) {
            (void)KorvRTSL_NandEraseBlock(b);
        }
    }
    const int Bbt = KorvRTSL_NandWriteBBT();
    memset(_pKorvRTSL_NandSysPartTable, 0xFF, sizeof(KORV_SYS_PARTITION_TABLE_s));
    memset(_pKorvRTSL_NandUserPartTable, 0xFF, sizeof(KORV_USER_PARTITION_TABLE_s));
    if (Bbt < 0) {
        KorvRTSL_UartPrintf("\r\nBad block table write failed\r\n");
        return -1;
    }
    return 0;
}

int BLD_ReadPartition(uint32_t PartFlag, uint32_t PartID, uint8_t *pBuf)
{
    const KORV_PARTITION_ENTRY_s *e = KorvRTSL_NandGetPartEntry(PartFlag, PartID);
    if (e == nullptr || e->ActualByteSize == 0U) {
        return 0;
    }
    if (KorvRTSL_NandReadPartition(PartFlag, PartID, pBuf) != 0) {
        KorvRTSL_UartPrintf("Load partition failed!\r\n#\r\n");
        return 1;
    }
    return 0;
}

int BLD_WritePartition(uint32_t PartFlag, uint32_t PartID, uint32_t Size, uint8_t *pBuf)
{
    const KORV_PARTITION_ENTRY_s *e = KorvRTSL_NandGetPartEntry(PartFlag, PartID);
    if (e == nullptr || e->ActualByteSize == 0U) {
        return 0;
    }
    if (KorvRTSL_NandWritePartition(PartFlag, PartID, Size, pBuf) != 0) {
        KorvRTSL_UartPrintf("Write partition failed!\r\n#\r\n");
        return 1;
    }
    return 0;
}

}  // extern "C"
