# The collection program's archive reading (collection/archive.cpp): one
# source over libarchive for every host, the library imgsieve_archive.
# On Debian libarchive-dev; for the Windows build the static libarchive,
# liblzma and libbz2 that scripts/windows-libarchive.sh cross-builds from
# Debian's sources into a cache outside the repository, linked with MinGW's
# static zlib (package libz-mingw-w64-dev), so that no program needs a DLL
# beyond the system's own. Where it is missing, `archive_missing` says why.
set(archive_missing "")
if(WIN32)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(archive_cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(archive_cache "$ENV{HOME}/.cache")
  endif()
  set(IMGSIEVE_WINDOWS_LIBARCHIVE "${archive_cache}/imgsieve/windows-libarchive/current" CACHE PATH
      "The folder scripts/windows-libarchive.sh printed: libarchive, liblzma and libbz2 for MinGW-w64")
  set(windows_archive_libraries
    ${IMGSIEVE_WINDOWS_LIBARCHIVE}/lib/libarchive_static.a
    ${IMGSIEVE_WINDOWS_LIBARCHIVE}/lib/liblzma.a
    ${IMGSIEVE_WINDOWS_LIBARCHIVE}/lib/libbz2.a
  )
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB)
  if(NOT EXISTS ${IMGSIEVE_WINDOWS_LIBARCHIVE}/lib/libarchive_static.a)
    set(archive_missing "no ${IMGSIEVE_WINDOWS_LIBARCHIVE}/lib/libarchive_static.a (run scripts/windows-libarchive.sh, or give -DIMGSIEVE_WINDOWS_LIBARCHIVE=<the folder it printed>)")
  elseif(NOT ZLIB_FOUND)
    set(archive_missing "MinGW's zlib is missing (package libz-mingw-w64-dev)")
  else()
    add_library(imgsieve_archive STATIC collection/archive.cpp collection/archive_names_windows.cpp
                collection/zip_names.cpp)
    target_include_directories(imgsieve_archive PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(imgsieve_archive SYSTEM PRIVATE ${IMGSIEVE_WINDOWS_LIBARCHIVE}/include)
    target_compile_definitions(imgsieve_archive PRIVATE LIBARCHIVE_STATIC)
    # libarchive calls the CryptoAPI of advapi32.dll, which MinGW links by
    # default.
    target_link_libraries(imgsieve_archive PUBLIC imgsieve_host ${windows_archive_libraries} ZLIB::ZLIB)
  endif()
else()
  find_package(LibArchive)
  if(NOT LibArchive_FOUND)
    set(archive_missing "libarchive is missing (package libarchive-dev)")
  else()
    add_library(imgsieve_archive STATIC collection/archive.cpp collection/archive_names_posix.cpp
                collection/zip_names.cpp)
    target_include_directories(imgsieve_archive PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    find_package(ZLIB REQUIRED)
    target_link_libraries(imgsieve_archive PUBLIC imgsieve_host LibArchive::LibArchive ZLIB::ZLIB)
  endif()
endif()
