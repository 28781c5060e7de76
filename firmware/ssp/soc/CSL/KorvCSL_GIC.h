/*
 * Interrupt controller (GIC-400 style), register layer: the distributor and CPU-interface register
 * blocks, the interrupt numbers of the SoC and the per-interrupt register operations.
 *
 * Interrupt n uses bit n & 31 of word n >> 5 in the one-bit arrays (group, set/clear enable),
 * byte n & 3 of word n >> 2 in the byte arrays (priority, target) and bits 2(n & 15)+1 : 2(n & 15)
 * of word n >> 4 in the configuration array (upper bit set = edge-triggered).
 */
#ifndef KORV_CSL_GIC_H
#define KORV_CSL_GIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_GIC_DIST_BASE_ADDR   0xF0041000UL
#define KORV_GIC_CPUIF_BASE_ADDR  0xF0042000UL

/* Interrupt numbers of the SoC: 16 SGIs, 16 PPIs, 96 SPIs. */
enum KORV_INT_ID_e : uint8_t {
    KORV_INT_SGI_ID0 = 0,
    KORV_INT_SGI_ID1 = 1,
    KORV_INT_SGI_ID2 = 2,
    KORV_INT_SGI_ID3 = 3,
    KORV_INT_SGI_ID4 = 4,
    KORV_INT_SGI_ID5 = 5,
    KORV_INT_SGI_ID6 = 6,
    KORV_INT_SGI_ID7 = 7,
    KORV_INT_SGI_ID8 = 8,
    KORV_INT_SGI_ID9 = 9,
    KORV_INT_SGI_ID10 = 10,
    KORV_INT_SGI_ID11 = 11,
    KORV_INT_SGI_ID12 = 12,
    KORV_INT_SGI_ID13 = 13,
    KORV_INT_SGI_ID14 = 14,
    KORV_INT_SGI_ID15 = 15,
    KORV_INT_PPI_ID16 = 16,
    KORV_INT_PPI_ID17 = 17,
    KORV_INT_PPI_ID18 = 18,
    KORV_INT_PPI_ID19 = 19,
    KORV_INT_PPI_ID20 = 20,
    KORV_INT_PPI_ID21 = 21,
    KORV_INT_PPI_ID22 = 22,
    KORV_INT_PPI_ID23 = 23,
    KORV_INT_PPI_ID24 = 24,
    KORV_INT_PPI_ID25_VIRTUAL_MAINTENANCE = 25,
    KORV_INT_PPI_ID26_HYPERVISOR_TIMER = 26,
    KORV_INT_PPI_ID27_VIRTUAL_TIMER = 27,
    KORV_INT_PPI_ID28_FIQ = 28,
    KORV_INT_PPI_ID29_SECURE_PHYSICAL_TIMER = 29,
    KORV_INT_PPI_ID30_NONSECURE_PHYSICAL_TIMER = 30,
    KORV_INT_PPI_ID31_IRQ = 31,
    KORV_INT_SPI_ID32_TIMER0 = 32,
    KORV_INT_SPI_ID33_TIMER1 = 33,
    KORV_INT_SPI_ID34_TIMER2 = 34,
    KORV_INT_SPI_ID35_TIMER3 = 35,
    KORV_INT_SPI_ID36_TIMER4 = 36,
    KORV_INT_SPI_ID37_TIMER5 = 37,
    KORV_INT_SPI_ID38_TIMER6 = 38,
    KORV_INT_SPI_ID39_SOFT_IRQ0 = 39,
    KORV_INT_SPI_ID40_SOFT_IRQ1 = 40,
    KORV_INT_SPI_ID41_SOFT_IRQ2 = 41,
    KORV_INT_SPI_ID42_SOFT_IRQ3 = 42,
    KORV_INT_SPI_ID43_SOFT_IRQ4 = 43,
    KORV_INT_SPI_ID44_SOFT_IRQ5 = 44,
    KORV_INT_SPI_ID45_SOFT_IRQ6 = 45,
    KORV_INT_SPI_ID46_SOFT_IRQ7 = 46,
    KORV_INT_SPI_ID47_SOFT_IRQ8 = 47,
    KORV_INT_SPI_ID48_SOFT_IRQ9 = 48,
    KORV_INT_SPI_ID49_SOFT_IRQ10 = 49,
    KORV_INT_SPI_ID50_SOFT_IRQ11 = 50,
    KORV_INT_SPI_ID51_SOFT_IRQ12 = 51,
    KORV_INT_SPI_ID52_SOFT_IRQ13 = 52,
    KORV_INT_SPI_ID53_AXI_SOFT_IRQ0 = 53,
    KORV_INT_SPI_ID54_AXI_SOFT_IRQ1 = 54,
    KORV_INT_SPI_ID55_PMU0 = 55,
    KORV_INT_SPI_ID56_PMU1 = 56,
    KORV_INT_SPI_ID57_PMU2 = 57,
    KORV_INT_SPI_ID58_PMU3 = 58,
    KORV_INT_SPI_ID59_CORTEX_EXT_ERR = 59,
    KORV_INT_SPI_ID60_GPIO4 = 60,
    KORV_INT_SPI_ID61 = 61,
    KORV_INT_SPI_ID62 = 62,
    KORV_INT_SPI_ID63_CORTEX_INT_ERR = 63,
    KORV_INT_SPI_ID64_VIN0_MASTER_VSYNC = 64,
    KORV_INT_SPI_ID65_VIN0_SLAVE_VSYNC = 65,
    KORV_INT_SPI_ID66_VIN0_SOF = 66,
    KORV_INT_SPI_ID67_VIN0_DELAYED_VSYNC = 67,
    KORV_INT_SPI_ID68_VIN0_LAST_PIXEL = 68,
    KORV_INT_SPI_ID69_GDMA = 69,
    KORV_INT_SPI_ID70_VIN1_MASTER_VSYNC = 70,
    KORV_INT_SPI_ID71_VIN1_SLAVE_VSYNC = 71,
    KORV_INT_SPI_ID72_VIN1_SOF = 72,
    KORV_INT_SPI_ID73_VIN1_DELAYED_VSYNC = 73,
    KORV_INT_SPI_ID74_VIN1_LAST_PIXEL = 74,
    KORV_INT_SPI_ID75_VOUT_B_INT = 75,
    KORV_INT_SPI_ID76_VOUT_A_INT = 76,
    KORV_INT_SPI_ID77_CODE_VDSP_IRQ0 = 77,
    KORV_INT_SPI_ID78_CODE_VDSP_IRQ1 = 78,
    KORV_INT_SPI_ID79_CODE_VDSP_IRQ2 = 79,
    KORV_INT_SPI_ID80_CODE_VDSP_IRQ3 = 80,
    KORV_INT_SPI_ID81_GPIO3 = 81,
    KORV_INT_SPI_ID82_GPIO2 = 82,
    KORV_INT_SPI_ID83_GPIO1 = 83,
    KORV_INT_SPI_ID84_GPIO0 = 84,
    KORV_INT_SPI_ID85_CODE_VIN0_IRQ = 85,
    KORV_INT_SPI_ID86_CODE_VOUT_B_IRQ = 86,
    KORV_INT_SPI_ID87_CODE_VOUT_A_IRQ = 87,
    KORV_INT_SPI_ID88_CODE_VIN1_IRQ = 88,
    KORV_INT_SPI_ID89_ADC = 89,
    KORV_INT_SPI_ID90_HDMI_TX = 90,
    KORV_INT_SPI_ID91_WATCHDOG_TIMER = 91,
    KORV_INT_SPI_ID92_ENET_PMT = 92,
    KORV_INT_SPI_ID93_UART0 = 93,
    KORV_INT_SPI_ID94_MOTOR = 94,
    KORV_INT_SPI_ID95_TIMER7 = 95,
    KORV_INT_SPI_ID96_PWC = 96,
    KORV_INT_SPI_ID97_ENET_SBD = 97,
    KORV_INT_SPI_ID98_USB_HOST_EHCI = 98,
    KORV_INT_SPI_ID99_USB_HOST_OHCI = 99,
    KORV_INT_SPI_ID100_USB = 100,
    KORV_INT_SPI_ID101_DMA = 101,
    KORV_INT_SPI_ID102_FDMA = 102,
    KORV_INT_SPI_ID103_FIO_ECC_RPT = 103,
    KORV_INT_SPI_ID104_FIO_CMD = 104,
    KORV_INT_SPI_ID105_FIO_DMA = 105,
    KORV_INT_SPI_ID106_SDXC = 106,
    KORV_INT_SPI_ID107_SD = 107,
    KORV_INT_SPI_ID108_SPI_NOR = 108,
    KORV_INT_SPI_ID109_SSI_MASTER1 = 109,
    KORV_INT_SPI_ID110_SSI_MASTER0 = 110,
    KORV_INT_SPI_ID111_SSI_SLAVE = 111,
    KORV_INT_SPI_ID112_UART1 = 112,
    KORV_INT_SPI_ID113_I2C_MASTER2 = 113,
    KORV_INT_SPI_ID114_I2C_MASTER1 = 114,
    KORV_INT_SPI_ID115_I2C_MASTER0 = 115,
    KORV_INT_SPI_ID116_IR_INTERFACE = 116,
    KORV_INT_SPI_ID117_I2S_TX = 117,
    KORV_INT_SPI_ID118_I2S_RX = 118,
    KORV_INT_SPI_ID119_USB_CONNECT = 119,
    KORV_INT_SPI_ID120_USB_ID_CHANGE = 120,
    KORV_INT_SPI_ID121_USB_CONNECT_CHANGE = 121,
    KORV_INT_SPI_ID122_USB_CHARGE_DETECT = 122,
    KORV_INT_SPI_ID123_SDXC_CARD_DETECT = 123,
    KORV_INT_SPI_ID124_SD_CARD_DETECT = 124,
    KORV_INT_SPI_ID125_UART2 = 125,
    KORV_INT_SPI_ID126_SSI_MASTER2 = 126,
    KORV_INT_SPI_ID127_I2C_MASTER3 = 127,
};

#define KORV_NUM_INTERRUPT 128

/* Trigger of an interrupt line. */
enum KORV_INT_SENSE_e : uint8_t {
    KORV_INT_HIGH_LEVEL_TRIGGER  = 0,
    KORV_INT_RISING_EDGE_TRIGGER = 1,
};

/* Signalling of an interrupt line: IRQ is group 1, FIQ group 0. */
enum KORV_INT_TYPE_e : uint8_t {
    KORV_INT_IRQ = 0,
    KORV_INT_FIQ = 1,
};

/* Distributor, 0xF0041000. The arrays span the whole architectural ranges (up to 1020 interrupts). */
typedef struct {
    uint32_t Reserved0[0x80 / 4];               /* +0x000: control, type, implementer (never written) */
    uint32_t IntGroup[32];                      /* +0x080: 1 bit per interrupt, set = group 1 */
    uint32_t IntSetEnable[32];                  /* +0x100: write 1 to enable, reads the enables */
    uint32_t IntClearEnable[32];                /* +0x180: write 1 to disable, reads the enables */
    uint32_t Reserved1[(0x400 - 0x200) / 4];    /* +0x200: pending and active state */
    uint32_t IntPriority[256];                  /* +0x400: 1 byte per interrupt */
    uint32_t IntTarget[256];                    /* +0x800: 1 byte per interrupt, CPU bit mask */
    uint32_t IntConfig[64];                     /* +0xC00: 2 bits per interrupt, upper bit = edge */
} KORV_GIC_DIST_REG_s;

static_assert(offsetof(KORV_GIC_DIST_REG_s, IntGroup) == 0x080, "distributor layout");
static_assert(offsetof(KORV_GIC_DIST_REG_s, IntSetEnable) == 0x100, "distributor layout");
static_assert(offsetof(KORV_GIC_DIST_REG_s, IntClearEnable) == 0x180, "distributor layout");
static_assert(offsetof(KORV_GIC_DIST_REG_s, IntPriority) == 0x400, "distributor layout");
static_assert(offsetof(KORV_GIC_DIST_REG_s, IntTarget) == 0x800, "distributor layout");
static_assert(offsetof(KORV_GIC_DIST_REG_s, IntConfig) == 0xC00, "distributor layout");
static_assert(sizeof(KORV_GIC_DIST_REG_s) == 0xD00, "distributor layout");

/* CPU interface control register bits. */
#define KORV_GIC_CPUIF_CTRL_GROUP0_EN  0x1U     /* group 0 (FIQ) signalling */
#define KORV_GIC_CPUIF_CTRL_GROUP1_EN  0x2U     /* group 1 (IRQ) signalling */

/* CPU interface, 0xF0042000. */
typedef struct {
    uint32_t Ctrl;                              /* +0x000 */
} KORV_GIC_CPUIF_REG_s;

static_assert(offsetof(KORV_GIC_CPUIF_REG_s, Ctrl) == 0, "CPU interface layout");

/* The register blocks, at their physical addresses. */
extern volatile KORV_GIC_DIST_REG_s *_pKorvGIC_DistReg;
extern volatile KORV_GIC_CPUIF_REG_s *_pKorvGIC_CpuIfReg;

/*
 * Per-interrupt register operations. Each touches only the bits of IntID (read-modify-write where
 * the word is shared with other interrupts), accepts any 8-bit number and returns 0.
 */
int KorvCSL_GicSetIntGroup(KORV_INT_ID_e IntID, int IntGroup);
int KorvCSL_GicSetIntEnable(KORV_INT_ID_e IntID);
int KorvCSL_GicClearIntEnable(KORV_INT_ID_e IntID);
int KorvCSL_GicSetIntPriority(KORV_INT_ID_e IntID, uint32_t Priority);
int KorvCSL_GicSetIntTargetCore(KORV_INT_ID_e IntID, uint32_t CpuIdBitMask);
int KorvCSL_GicSetIntConfig(KORV_INT_ID_e IntID, KORV_INT_SENSE_e IntConfig);

#ifdef __cplusplus
}
#endif

#endif
