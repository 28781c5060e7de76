// SPDX-License-Identifier: GPL-2.0
/*
 * /proc/korvantis/clock as a program uses it, run in the test guest from the clock
 * providers' tests (the user-mode helper, as root):
 *   - a read lists "\nClock Information:\n" and one "\t<name>:\t<rate> Hz\n" line a clock;
 *   - "pll_out_core 1200000000" sets the core PLL, the next read shows the new rate;
 *   - an unknown name, a negative rate, a name of 32 characters, a rate the PLL cannot
 *     reach and an over-long write fail with EINVAL.
 * Lines go to the kernel log; the exit code is the number of failed checks.
 */
#include <string.h>

#define KORV_USER_NAME	"korv_clock_user"
#include "korv_user.h"

#define CLOCK_FILE	"/proc/korvantis/clock"

static int read_clock(char *buf, size_t size)
{
	int fd = open(CLOCK_FILE, O_RDONLY);
	ssize_t n, got = 0;

	if (fd < 0)
		return -1;
	while (got < (ssize_t)size - 1 && (n = read(fd, buf + got, size - 1 - got)) > 0)
		got += n;
	buf[got] = 0;
	close(fd);
	return got;
}

/* write text in one call; the result, with errno on failure */
static ssize_t write_clock(const char *text, size_t len)
{
	int fd = open(CLOCK_FILE, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -2;
	n = write(fd, text, len);
	close(fd);
	return n;
}

int main(void)
{
	static const char *refused[] = {
		"nosuch_clock 1000\n",
		"pll_out_core -5\n",
		"a_clock_name_of_thirty_two_chars 1000\n",
		"pll_out_core 12000000\n",
		"pll_out_core\n",
	};
	char buf[4096], big[200];
	unsigned int i;

	korv_user_start();
	CHECK(read_clock(buf, sizeof(buf)) > 0);
	CHECK(strncmp(buf, "\nClock Information:\n", 20) == 0);
	CHECK(strstr(buf, "\tpll_out_core:\t") != NULL);
	CHECK(strstr(buf, "\tgclk_uart0:\t") != NULL);

	CHECK(write_clock("pll_out_core 1200000000\n", 24) == 24);
	CHECK(read_clock(buf, sizeof(buf)) > 0);
	CHECK(strstr(buf, "\tpll_out_core:\t1200000000 Hz\n") != NULL);
	CHECK(strstr(buf, "\tgclk_core:\t600000000 Hz\n") != NULL);

	for (i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		errno = 0;
		CHECK(write_clock(refused[i], strlen(refused[i])) == -1 && errno == EINVAL);
	}
	memset(big, ' ', sizeof(big));
	memcpy(big, "pll_out_core", 12);
	memcpy(big + sizeof(big) - 4, "100\n", 4);
	errno = 0;
	CHECK(write_clock(big, sizeof(big)) == -1 && errno == EINVAL);
	/* the refused writes left the rate alone */
	CHECK(read_clock(buf, sizeof(buf)) > 0);
	CHECK(strstr(buf, "\tpll_out_core:\t1200000000 Hz\n") != NULL);

	return korv_user_finish();
}
