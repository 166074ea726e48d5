# IBM Z, 64-bit and big-endian: the tool as Debian's s390x port builds it.
# Needs g++-s390x-linux-gnu; qemu-s390x-static runs the result.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(IMGSIEVE_CROSS_TRIPLET s390x-linux-gnu)
set(IMGSIEVE_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
