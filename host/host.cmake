# The host layer: one header per interface in host/ (files, folders, the
# process and its signals, the terminal, hashing, text encoding), the plain
# code under them beside them (host/*.cpp), and each platform's bodies in a
# folder of its own (host/posix/, host/windows/). The folder of the platform
# built for decides the sources: every file in it, and nothing of the other.
# The digests (hashing.cpp) go with the collection program alone, which links
# the library it calls: OpenSSL's libcrypto, or BCrypt on Windows.
if(WIN32)
  set(host_platform windows)
else()
  set(host_platform posix)
endif()
file(GLOB host_sources CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/${host_platform}/*.cpp)
set(host_hashing_sources ${CMAKE_CURRENT_LIST_DIR}/${host_platform}/hashing.cpp)
list(REMOVE_ITEM host_sources ${host_hashing_sources})

add_library(imgsieve_host STATIC ${host_sources})
target_include_directories(imgsieve_host PUBLIC ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(imgsieve_host PUBLIC imgsieve_common Threads::Threads)
