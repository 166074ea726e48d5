# Cross-builds for another Linux architecture with Debian's cross compilers
# (package g++-<triplet>, for example g++-s390x-linux-gnu), linked
# statically so that the program runs under qemu-user without the target's
# libraries. Included by the toolchain files that name the architecture:
# cmake/s390x-linux-gnu.cmake, cmake/aarch64-linux-gnu.cmake.
if(NOT IMGSIEVE_CROSS_TRIPLET OR NOT IMGSIEVE_CROSS_QEMU)
  message(FATAL_ERROR "include debian-cross.cmake from a toolchain file that sets "
                      "IMGSIEVE_CROSS_TRIPLET and IMGSIEVE_CROSS_QEMU")
endif()
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${IMGSIEVE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${IMGSIEVE_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${IMGSIEVE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# qemu-user (package qemu-user-static) runs the cross-built programs, where
# CMake wants to run one.
find_program(qemu_program NAMES qemu-${IMGSIEVE_CROSS_QEMU}-static qemu-${IMGSIEVE_CROSS_QEMU})
if(qemu_program)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu_program})
endif()
