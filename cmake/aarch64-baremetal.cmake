# Bare-metal AArch64: Debian's Linux-targeted GCC used freestanding, with picolibc as the C library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER   aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_AR           aarch64-linux-gnu-ar)
set(CMAKE_RANLIB       aarch64-linux-gnu-ranlib)
set(CMAKE_OBJCOPY      aarch64-linux-gnu-objcopy)
set(CMAKE_OBJDUMP      aarch64-linux-gnu-objdump)

set(PICOLIBC_ROOT /usr/lib/picolibc/aarch64-linux-gnu CACHE PATH "picolibc for AArch64")

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(KORV_FW_COMMON_FLAGS
  "-ffreestanding --specs=${PICOLIBC_ROOT}/picolibc.specs -mstrict-align -ffp-contract=off \
-fno-builtin -ffunction-sections -fdata-sections -fno-pic -fno-pie \
-mcpu=cortex-a53 -mlittle-endian -mabi=lp64 -fno-common -Wall -Wextra")
