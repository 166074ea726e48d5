# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS), to
# make them reproducible: two builds of one commit, at different times and
# in different folders, give byte-identical packages. cpack writes each
# file's time of building into the archives; here every file is unpacked,
# given the commit's time (as Debian's tools do with SOURCE_DATE_EPOCH), and
# packed again:
#
#   the .deb by dpkg-deb, which takes SOURCE_DATE_EPOCH for its ar members'
#   times too, the owner root/root, compressed by gzip -9 with no time in
#   the header;
#   the .zip by zip -X (no extra fields with times and owners), its files
#   in sorted order, the time as DOS time in UTC.
#
# The time is SOURCE_DATE_EPOCH (cmake/source_date_epoch.cmake: the commit's
# time unless it is set).
include(${CPACK_IMGSIEVE_SOURCE_DIR}/cmake/source_date_epoch.cmake)
set(epoch $ENV{SOURCE_DATE_EPOCH})

function(run_or_stop what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}): ${ARGN}")
  endif()
endfunction()

# Every folder below `tree` and every file that anyone may run gets mode
# 0755, every other file 0644: the builder's file-creation mask (0002, say)
# leaves no trace in the package.
function(set_modes tree)
  run_or_stop("setting the files' modes" chmod -R u=rwX,go=rX ${tree})
endfunction()

# Every file and folder below `tree` gets the time `epoch`.
function(set_times tree)
  file(GLOB_RECURSE entries RELATIVE ${tree} LIST_DIRECTORIES true ${tree}/*)
  list(SORT entries)
  run_or_stop("setting the files' times" ${CMAKE_COMMAND} -E chdir ${tree} touch -h -d @${epoch} . ${entries})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${package}.files)
  file(REMOVE_RECURSE ${tree})
  if(package MATCHES "\\.deb$")
    run_or_stop("unpacking ${package}" dpkg-deb --raw-extract ${package} ${tree})
    set_modes(${tree})
    set_times(${tree})
    run_or_stop("packing ${package} again" ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
                dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package})
  elseif(package MATCHES "\\.zip$")
    find_program(ZIP_PROGRAM zip)
    if(NOT ZIP_PROGRAM)
      message(FATAL_ERROR "zip is missing (package zip): it makes ${package} reproducible")
    endif()
    file(MAKE_DIRECTORY ${tree})
    run_or_stop("unpacking ${package}" ${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar xf ${package})
    set_modes(${tree})
    set_times(${tree})
    file(GLOB_RECURSE files RELATIVE ${tree} LIST_DIRECTORIES false ${tree}/*)
    list(SORT files)
    file(REMOVE ${package})
    run_or_stop("zipping ${package} again" ${CMAKE_COMMAND} -E chdir ${tree}
                ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q -9 ${package} ${files})
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
