# The archive readers of the collection program (zip and gzip, over zlib),
# with the byte sources they read from and, on Windows, SHA-256 through
# BCrypt (the POSIX build has its own). Built where zlib is found: on
# Debian zlib1g-dev, and libz-mingw-w64-dev for the Windows build, which
# links zlib statically so that no program needs zlib1.dll.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB)
if(ZLIB_FOUND)
  add_library(imgsieve_archive_readers STATIC
    collection/byte_source.cpp
    collection/gzip_reader.cpp
    collection/zip_names.cpp
    collection/zip_reader.cpp
  )
  target_include_directories(imgsieve_archive_readers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(imgsieve_archive_readers PUBLIC ZLIB::ZLIB)
  if(WIN32)
    target_sources(imgsieve_archive_readers PRIVATE host/windows_sha256.cpp)
    target_link_libraries(imgsieve_archive_readers PUBLIC bcrypt)
  endif()
endif()
