/* SPDX-License-Identifier: GPL-2.0 */
/* The NAND test models, shared by the driver's suites and the block-device suites. */
#ifndef _KORVANTIS_NAND_TEST_H
#define _KORVANTIS_NAND_TEST_H

struct krv_nand_model;

/* the model behind the board's controller, and how loading the programmer's image went */
extern struct krv_nand_model krv_board_model;
extern int krv_board_image_result;

#endif
