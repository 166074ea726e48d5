# The collection program's XML reading (collection/dat_xml.cpp, the Logiqx
# DATs): expat, the target `dat_xml_expat`. On Debian libexpat1-dev; for the
# Windows build the static libexpat that scripts/windows-expat.sh cross-builds
# from Debian's source into a cache outside the repository. Where it is
# missing, `expat_missing` says why.
set(expat_missing "")
if(WIN32)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(expat_cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(expat_cache "$ENV{HOME}/.cache")
  endif()
  set(IMGSIEVE_WINDOWS_EXPAT "${expat_cache}/imgsieve/windows-expat/current" CACHE PATH
      "The folder scripts/windows-expat.sh printed: libexpat for MinGW-w64")
  if(NOT EXISTS ${IMGSIEVE_WINDOWS_EXPAT}/lib/libexpat.a)
    set(expat_missing "no ${IMGSIEVE_WINDOWS_EXPAT}/lib/libexpat.a (run scripts/windows-expat.sh, or give -DIMGSIEVE_WINDOWS_EXPAT=<the folder it printed>)")
  else()
    add_library(dat_xml_expat INTERFACE)
    target_include_directories(dat_xml_expat SYSTEM INTERFACE ${IMGSIEVE_WINDOWS_EXPAT}/include)
    # The static library: no import of a DLL's symbols.
    target_compile_definitions(dat_xml_expat INTERFACE XML_STATIC)
    target_link_libraries(dat_xml_expat INTERFACE ${IMGSIEVE_WINDOWS_EXPAT}/lib/libexpat.a)
  endif()
else()
  find_package(EXPAT)
  if(NOT EXPAT_FOUND)
    set(expat_missing "expat is missing (package libexpat1-dev)")
  else()
    add_library(dat_xml_expat INTERFACE)
    target_link_libraries(dat_xml_expat INTERFACE EXPAT::EXPAT)
  endif()
endif()
