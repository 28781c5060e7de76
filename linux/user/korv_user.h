/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the test programs of the guest share: lines to the kernel log under the program's
 * name (KORV_USER_NAME, defined before this header), a CHECK that counts failures, and the
 * start and end of a run (/proc mounted; the exit code is the number of failed checks).
 */
#ifndef KORV_USER_H
#define KORV_USER_H

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

static int kmsg = -1;
static int failures;

static void say(const char *fmt, ...)
{
	char line[256];
	va_list ap;
	int n;

	n = snprintf(line, sizeof(line), KORV_USER_NAME ": ");
	va_start(ap, fmt);
	n += vsnprintf(line + n, sizeof(line) - n, fmt, ap);
	va_end(ap);
	if (n >= (int)sizeof(line))
		n = sizeof(line) - 1;
	if (kmsg >= 0)
		write(kmsg, line, n);
	else
		fputs(line, stderr);
}

#define CHECK(cond, ...) do {						\
	if (!(cond)) {							\
		failures++;						\
		say("FAIL line %d: %s (errno %d)\n", __LINE__, #cond, errno); \
	}								\
} while (0)

static void korv_user_start(void)
{
	kmsg = open("/dev/kmsg", O_WRONLY);
	mkdir("/proc", 0755);
	if (mount("proc", "/proc", "proc", 0, NULL) && errno != EBUSY)
		say("cannot mount /proc: %d\n", errno);
}

static int korv_user_finish(void)
{
	umount("/proc");
	say("%d failed\n", failures);
	return failures > 125 ? 125 : failures;
}

#endif
