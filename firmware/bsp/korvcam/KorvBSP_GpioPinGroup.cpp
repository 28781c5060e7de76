/*
 * This board's pin groups: function, direction, data mask, initial level, pulls (all pull-ups)
 * and drive strengths (8 mA, except group 3 pins 22-31 and group 4 pins 0-9 at 4 mA).
 */
#include "KorvRTSL_GPIO.h"

extern "C" {

const KORV_GPIO_PIN_GROUP_CONFIG_s GpioPinGrpConfig = {{
    /*  Function (bits 0, 1, 2)                 Dir          Mask         State        PullEn       PullSel      DS hi        DS lo */
    {{0xFE00001FU, 0x00000000U, 0x00000000U}, 0x00F00F80U, 0xFFFFFFFFU, 0x00030C00U, 0x00030000U, 0x00030000U, {0xFFFFFFFFU, 0x00000000U}},
    {{0x1FFFEFDBU, 0x1F000018U, 0x00000000U}, 0x80000020U, 0xFFFFFFFFU, 0x00000020U, 0x00000000U, 0x00000000U, {0xFFFFFFFFU, 0x00000000U}},
    {{0x00000000U, 0xFFFFFF00U, 0x00000000U}, 0x000000FFU, 0xFFFFFFFFU, 0x00000000U, 0xF8001000U, 0xF8001000U, {0xFFFFFFFFU, 0x00000000U}},
    {{0xFFDE0000U, 0x0000FFFFU, 0x00000000U}, 0x00210000U, 0xFFFFFFFFU, 0x00210000U, 0x00000007U, 0x00000007U, {0x003FFFFFU, 0xFFC00000U}},
    {{0x000007FFU, 0x00000000U, 0x00000000U}, 0xFFFFF800U, 0xFFFFFFFFU, 0x00000000U, 0x00000000U, 0x00000000U, {0xFFFFFC00U, 0x000003FFU}},
}};

}
