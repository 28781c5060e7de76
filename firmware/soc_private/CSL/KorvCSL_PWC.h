/*
 * RTC and power-controller (PWC) block at 0xE8015000: written values reach the read side only
 * when the PCRST strobe (RtcReset bit 0) commits them. Also the two delay words of its busy loops.
 */
#ifndef KORV_CSL_PWC_H
#define KORV_CSL_PWC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_RTC_BASE_ADDR 0xE8015000U

typedef struct {
    uint32_t Reserved0[11];            /* 0x00 */
    volatile uint32_t AlarmWrite;      /* 0x2C */
    volatile uint32_t CurTimeWrite;    /* 0x30 */
    volatile uint32_t CurTimeRead;     /* 0x34 */
    volatile uint32_t AlarmRead;       /* 0x38 */
    uint32_t Reserved1[1];             /* 0x3C */
    volatile uint32_t RtcReset;        /* 0x40: bit 0 PCRST, commits the written values */
    uint32_t Reserved2[28];            /* 0x44: the GPIO pull registers live at 0x80-0xA7 */
    volatile uint32_t PwcStatusRead;   /* 0xB4 */
    uint32_t Reserved3[2];             /* 0xB8 */
    volatile uint32_t PwcStatusWrite;  /* 0xC0 */
    uint32_t Reserved4[14];            /* 0xC4 */
    volatile uint32_t PwcBc;           /* 0xFC */
} KORV_RTC_REG_s;

extern KORV_RTC_REG_s *_pKorvRTC_Reg;

/* PWC status byte (PwcStatusWrite / PwcStatusRead). */
typedef union {
    uint32_t Data;
    struct {
        uint32_t DramSelfRefresh:     1;  /* [0] */
        uint32_t LostPower:           1;  /* [1] */
        uint32_t Pseq3State:          1;  /* [2] 1 before suspend to RAM, 0 before power-off */
        uint32_t EnableWakeupByAlarm: 1;  /* [3] */
        uint32_t WakeupByAlarmState:  1;  /* [4] */
        uint32_t UserDefined:         3;  /* [7:5] suspend request: 7 = suspend to RAM */
        uint32_t Reserved:           24;  /* [31:8] */
    } Bits;
} KORV_PWC_STATUS_u;

/* Loop counts per millisecond of the PWC and RTC busy loops. */
extern uint32_t PwcDelayMS;
extern uint32_t RtcDelayMS;

void KorvCSL_PwcSetDelayTime(uint32_t Freq);
void KorvCSL_RtcSetDelayTime(uint32_t Freq);
/* Commit the PWC and RTC writes with a PCRST pulse (about 3 ms of busy loop on each side);
 * BackupCurTimeFlag also carries the current time over. */
void KorvCSL_PwcTogglePCRST(uint32_t BackupCurTimeFlag);

#ifdef __cplusplus
}
static_assert(__builtin_offsetof(KORV_RTC_REG_s, AlarmWrite) == 0x2C, "RTC layout");
static_assert(__builtin_offsetof(KORV_RTC_REG_s, CurTimeWrite) == 0x30, "RTC layout");
static_assert(__builtin_offsetof(KORV_RTC_REG_s, CurTimeRead) == 0x34, "RTC layout");
static_assert(__builtin_offsetof(KORV_RTC_REG_s, AlarmRead) == 0x38, "RTC layout");
static_assert(__builtin_offsetof(KORV_RTC_REG_s, RtcReset) == 0x40, "RTC layout");
static_assert(__builtin_offsetof(KORV_RTC_REG_s, PwcStatusRead) == 0xB4, "RTC layout");
static_assert(__builtin_offsetof(KORV_RTC_REG_s, PwcStatusWrite) == 0xC0, "RTC layout");
static_assert(__builtin_offsetof(KORV_RTC_REG_s, PwcBc) == 0xFC, "RTC layout");
static_assert(sizeof(KORV_RTC_REG_s) == 0x100, "RTC layout: size");
static_assert(sizeof(KORV_PWC_STATUS_u) == 4, "PWC status word");
#endif

/* The power controller's status word as read back (PwcStatusRead). */
static inline uint32_t KorvCSL_PwcGetStatus(void) { return _pKorvRTC_Reg->PwcStatusRead; }

#endif
