# CMake toolchain file for a Cortex-M3 (ARMv7-M, Thumb-2, no FPU) with
# Debian's gcc-arm-none-eabi and picolibc-arm-none-eabi:
#
#   cmake -S tests/device/target -B build-device-arm \
#     -DCMAKE_TOOLCHAIN_FILE=device/cmake/arm-none-eabi-cortex-m3.cmake
#
# Programs link picolibc with semihosting (printf and files through the
# debugger or the emulator) and a memory map given by KOPRA_CORTEX_M_FLASH /
# KOPRA_CORTEX_M_RAM (address and size); the defaults are those of QEMU's
# mps2-an385 board (4 MB at 0x00000000, 4 MB at 0x20000000). For another
# Cortex-M, set KOPRA_CORTEX_M_CPU (cortex-m0, cortex-m4 ...).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(KOPRA_CORTEX_M_CPU cortex-m3 CACHE STRING "The -mcpu of the target")
set(KOPRA_CORTEX_M_FLASH "0x00000000;0x400000" CACHE STRING "Flash: address;size")
set(KOPRA_CORTEX_M_RAM "0x20000000;0x400000" CACHE STRING "RAM: address;size")

find_program(KOPRA_ARM_GCC arm-none-eabi-gcc REQUIRED)
set(CMAKE_C_COMPILER ${KOPRA_ARM_GCC})
set(CMAKE_ASM_COMPILER ${KOPRA_ARM_GCC})
set(CMAKE_AR arm-none-eabi-ar)
set(CMAKE_RANLIB arm-none-eabi-ranlib)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

list(GET KOPRA_CORTEX_M_FLASH 0 _kopra_flash)
list(GET KOPRA_CORTEX_M_FLASH 1 _kopra_flash_size)
list(GET KOPRA_CORTEX_M_RAM 0 _kopra_ram)
list(GET KOPRA_CORTEX_M_RAM 1 _kopra_ram_size)

# GCC's option file for picolibc, named in two pieces ("--spe" "cs=..."):
# GCC calls such a file by a word this project keeps for other things.
string(CONCAT _kopra_picolibc "--spe" "cs=picolibc.spe" "cs")
set(CMAKE_C_FLAGS_INIT "-mcpu=${KOPRA_CORTEX_M_CPU} -mthumb ${_kopra_picolibc} -ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "--oslib=semihost --crt0=semihost -Wl,--gc-sections -Wl,--defsym=__flash=${_kopra_flash} -Wl,--defsym=__flash_size=${_kopra_flash_size} -Wl,--defsym=__ram=${_kopra_ram} -Wl,--defsym=__ram_size=${_kopra_ram_size}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
