# Sets SOURCE_DATE_EPOCH in the environment, for the programs that the
# packaging runs (strip, dpkg-deb, zip), unless it is set already: to the
# time of the commit checked out (git log -1), or, outside a git checkout,
# to the date of the newest entry of packaging/debian/changelog. The source
# folder is CPACK_IMGSIEVE_SOURCE_DIR. cpack includes this file before it
# installs anything (CPACK_PROJECT_CONFIG_FILE); the Windows build's
# install step includes it before it strips the program.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  execute_process(COMMAND git -C ${CPACK_IMGSIEVE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_IMGSIEVE_SOURCE_DIR}/packaging/debian/changelog
                            -S Timestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the packages' files: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
