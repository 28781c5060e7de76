// SPDX-License-Identifier: GPL-2.0
/*
 * Link control's Wi-Fi file and the heap and DSP memory devices as a program uses them,
 * run in the test guest from the kernel's tests (the user-mode helper, as root):
 *   korv_linkctrl_user inside TEXT   the RTOS lends the regions the kernel test set up
 *                                    (heap 0x7f090000 + 64 KiB starting with "korvheap",
 *                                    DSP memory 0x7f0a0000 + 32 KiB); wifi.conf holds TEXT
 *   korv_linkctrl_user outside       the heap the RTOS names lies in Linux's RAM
 * Lines go to the kernel log; the exit code is the number of failed checks.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

struct korvmem_info {
	uint64_t base;
	uint64_t phys;
	uint32_t size;
	uint32_t pad;
};

#define KORVMEM_IOC_GET_INFO	0x80189901UL
#define KORVMEM_IOC_GET_MAGIC	0x80089902UL
#define HEAP_PHYS		0x7f090000ULL
#define HEAP_SIZE		0x10000
#define DSP_PHYS		0x7f0a0000ULL
#define DSP_SIZE		0x8000

#define KORV_USER_NAME		"korv_linkctrl_user"
#include "korv_user.h"

/* /dev/NAME for the misc device of that name (misc major 10, minor from /proc/misc) */
static int misc_open(const char *name, char *path, size_t size)
{
	char line[128], n[64];
	int minor = -1, m;
	FILE *f = fopen("/proc/misc", "r");

	if (!f)
		return -1;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, "%d %63s", &m, n) == 2 && !strcmp(n, name))
			minor = m;
	fclose(f);
	if (minor < 0)
		return -1;
	snprintf(path, size, "/dev/%s", name);
	unlink(path);
	if (mknod(path, S_IFCHR | 0600, makedev(10, minor)))
		return -1;
	return open(path, O_RDWR);
}

static void wifi(const char *want)
{
	char buf[600];
	struct stat st;
	ssize_t n;
	pid_t pid;
	int fd, status;

	CHECK(stat("/proc/korvantis/wifi.conf", &st) == 0);
	CHECK((st.st_mode & 07777) == 0400);
	CHECK(st.st_uid == 0);
	fd = open("/proc/korvantis/wifi.conf", O_RDONLY);
	CHECK(fd >= 0);
	n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
	CHECK(n == (ssize_t)strlen(want));
	if (n >= 0) {
		buf[n] = 0;
		CHECK(!strcmp(buf, want));
	}
	close(fd);

	/* nobody else may read it */
	pid = fork();
	if (pid == 0) {
		if (setgroups(0, NULL) || setgid(65534) || setuid(65534))
			_exit(2);
		fd = open("/proc/korvantis/wifi.conf", O_RDONLY);
		_exit(fd < 0 && errno == EACCES ? 0 : 1);
	}
	CHECK(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
	      WEXITSTATUS(status) == 0);
	say("wifi.conf: done\n");
}

static void heap(int inside)
{
	struct korvmem_info info;
	uint64_t var = 0, addr;
	char path[64];
	void *p;
	int fd = misc_open("korv_heapmem", path, sizeof(path));

	CHECK(fd >= 0);
	if (fd < 0)
		return;
	memset(&info, 0xff, sizeof(info));
	CHECK(ioctl(fd, KORVMEM_IOC_GET_INFO, &info) == 0);
	CHECK(info.pad == 0);
	if (inside) {
		CHECK(info.phys == HEAP_PHYS && info.size == HEAP_SIZE);

		/* one page short, then the whole region from its start at any offset */
		p = mmap(NULL, HEAP_SIZE - 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		CHECK(p == MAP_FAILED && errno == EINVAL);
		p = mmap(NULL, HEAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 2 * 4096);
		CHECK(p != MAP_FAILED);
		if (p != MAP_FAILED) {
			CHECK(!memcmp(p, "korvheap", 8));
			munmap(p, HEAP_SIZE);
		}

		addr = (uintptr_t)&var;
		CHECK(ioctl(fd, KORVMEM_IOC_GET_MAGIC, &addr) == 0);
		CHECK(var == 0xFEEDDA0BULL);
		addr = 0xffff800008000000ULL;	/* the kernel's */
		CHECK(ioctl(fd, KORVMEM_IOC_GET_MAGIC, &addr) == -1 && errno == EFAULT);
	} else {
		/* the RTOS named Linux's own RAM: no mapping of it */
		CHECK(info.size == 4096);
		p = mmap(NULL, info.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		CHECK(p == MAP_FAILED && errno == EINVAL);
	}
	close(fd);
	unlink(path);
	say("heap %s: done\n", inside ? "inside" : "outside");
}

static void dsp(void)
{
	struct korvmem_info info;
	uint64_t addr = 0;
	char path[64];
	void *p;
	int fd = misc_open("korv_dspmem", path, sizeof(path));

	CHECK(fd >= 0);
	if (fd < 0)
		return;
	CHECK(ioctl(fd, KORVMEM_IOC_GET_INFO, &info) == 0);
	CHECK(info.phys == DSP_PHYS && info.size == DSP_SIZE && info.pad == 0);
	CHECK(ioctl(fd, KORVMEM_IOC_GET_MAGIC, &addr) == -1 && errno == EINVAL);
	p = mmap(NULL, DSP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(p != MAP_FAILED);
	if (p != MAP_FAILED)
		munmap(p, DSP_SIZE);
	close(fd);
	unlink(path);
	say("dsp: done\n");
}

int main(int argc, char **argv)
{
	int inside = argc > 1 && !strcmp(argv[1], "inside");

	korv_user_start();

	if (inside) {
		wifi(argc > 2 ? argv[2] : "");
		dsp();
	}
	heap(inside);

	return korv_user_finish();
}
