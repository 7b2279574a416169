# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# CMake toolchain file: cross-build for 32-bit ARM, Debian armhf
# (arm-linux-gnueabihf: ARMv7-A, VFPv3-D16, Thumb-2, hard-float ABI).
#
#   cmake -S . -B build/cross-qt6 -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Needs Debian's g++-arm-linux-gnueabihf, the armhf Qt -dev packages
# (multiarch, beside the amd64 ones; their CMake files already point at the
# amd64 moc) and, to run the tests with ctest, qemu-user. scripts/cross-test
# installs all of them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ACCOUNTING_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ACCOUNTING_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ACCOUNTING_CROSS_TRIPLET}-g++)
# Multiarch: find libraries and CMake packages in /usr/lib/arm-linux-gnueabihf.
set(CMAKE_LIBRARY_ARCHITECTURE ${ACCOUNTING_CROSS_TRIPLET})

# Run target programs (tests, try_run) under user-mode emulation. Plain
# qemu-arm: the armhf libc installed by multiarch provides the loader, while
# "-L /usr/arm-linux-gnueabihf" would mix two libc versions.
find_program(ACCOUNTING_QEMU_ARM qemu-arm)
if(ACCOUNTING_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ACCOUNTING_QEMU_ARM})
endif()

# pkg-config (find_package(PkgConfig) in a project using this file): armhf
# .pc files only. Set at configure time; PKG_CONFIG_PATH still adds to it.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ACCOUNTING_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
