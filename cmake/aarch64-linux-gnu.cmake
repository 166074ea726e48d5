# 64-bit ARM (Debian's arm64). Needs g++-aarch64-linux-gnu;
# qemu-aarch64-static runs the result.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(IMGSIEVE_CROSS_TRIPLET aarch64-linux-gnu)
set(IMGSIEVE_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
