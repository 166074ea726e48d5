# Installation and the release packages.
#
# Linux and the like: `cmake --install <build> --prefix P` installs
# P/bin/imgsieve and P/share/man/man1/imgsieve.1.gz, and the collection
# program P/bin/imgsieve-collection with its page imgsieve-collection.1.gz
# (where it is built), and nothing else. `cpack -G DEB` in the build folder packs the same files,
# plus the Debian changelog and copyright files, into
# imgsieve_<version>_<arch>.deb.
#
# Windows (the MinGW-w64 cross-build): `cmake --install` puts imgsieve.exe
# and imgsieve-collection.exe (where it is built; both stripped, each with
# its version information and the application manifest),
# README.txt (packaging/windows/README.txt, the Windows users' own) and
# LICENSE.txt (both texts with CR LF line ends) at the top of the prefix,
# and `cpack -G ZIP` packs them into imgsieve-<version>-win64.zip.
include(GNUInstallDirs)

set(IMGSIEVE_CONTACT "imgsieve developers <maintainers@users.noreply.c-seed-a60dae90.example>")
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(packaging_script ${PROJECT_SOURCE_DIR}/cmake/package_file.cmake)

# Makes `output` from `input` at build time: MODE gzip compresses it as
# Debian wants (gzip -9n: no name, no time stamp), MODE crlf ends its lines
# in CR LF.
function(imgsieve_package_file mode input output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DINPUT=${input} -DOUTPUT=${output} -P ${packaging_script}
    DEPENDS ${input} ${packaging_script}
    COMMENT "Making ${output}"
    VERBATIM)
endfunction()

set(CPACK_PACKAGE_NAME imgsieve)
set(CPACK_PACKAGE_VENDOR "the imgsieve developers")
set(CPACK_PACKAGE_CONTACT ${IMGSIEVE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list a Commodore D64 disk image and extract its files to P00 files")
set(CPACK_PACKAGE_DESCRIPTION "\
imgsieve lists the directory of a Commodore D64 disk image and copies every
listed file into a P00 container file, in a folder named after the disk's
name and ID, or into the current folder.
Released under the MIT licence.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# Reproducible packages: two builds of one commit, at different times and in
# different folders, give byte-identical packages. No build path reaches
# the program (its debug information, whose hash names the build, sees the
# folders mapped to fixed names), the Windows program's header holds no
# link time (and strip, which writes one, takes SOURCE_DATE_EPOCH's, set to
# the commit's time by cmake/source_date_epoch.cmake), and
# cmake/reproducible_package.cmake gives every file in the packages the
# commit's time.
set(reproducible_targets imgsieve_common imgsieve_host imgsieve_core imgsieve_command imgsieve)
foreach(target imgsieve_archive imgsieve_collection imgsieve-collection)
  if(TARGET ${target})
    list(APPEND reproducible_targets ${target})
  endif()
endforeach()
foreach(target ${reproducible_targets})
  target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                           -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endforeach()
if(WIN32)
  target_link_options(imgsieve PRIVATE -Wl,--no-insert-timestamp)
  if(TARGET imgsieve-collection)
    target_link_options(imgsieve-collection PRIVATE -Wl,--no-insert-timestamp)
  endif()
endif()
set(CPACK_IMGSIEVE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/source_date_epoch.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible_package.cmake)

if(WIN32)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright_line REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
  string(REGEX REPLACE "^Copyright \\(c\\) " "" IMGSIEVE_COPYRIGHT "${copyright_line}")
  set(IMGSIEVE_DESCRIPTION "imgsieve: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
  set(version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} 0 0)
  if(PROJECT_VERSION_PATCH)
    list(INSERT version_parts 2 ${PROJECT_VERSION_PATCH})
  endif()
  list(SUBLIST version_parts 0 4 version_parts)
  list(JOIN version_parts "," IMGSIEVE_VERSION_COMMAS)
  list(JOIN version_parts "." IMGSIEVE_VERSION_DOTS)

  # The version information and the manifest, linked into imgsieve.exe.
  enable_language(RC)
  configure_file(${packaging_dir}/windows/imgsieve.manifest.in ${packaging_out}/imgsieve.manifest @ONLY)
  configure_file(${packaging_dir}/windows/imgsieve.rc.in ${packaging_out}/imgsieve.rc @ONLY)
  target_sources(imgsieve PRIVATE ${packaging_out}/imgsieve.rc)
  set_property(SOURCE ${packaging_out}/imgsieve.rc APPEND PROPERTY OBJECT_DEPENDS ${packaging_out}/imgsieve.manifest)
  set(windows_programs imgsieve)
  if(TARGET imgsieve-collection)
    # The same manifest (UTF-8 as the ANSI code page, in which the core's
    # narrow calls take the folders' names), its own version information.
    set(IMGSIEVE_COLLECTION_DESCRIPTION "imgsieve-collection: extract every D64 image below a folder")
    configure_file(${packaging_dir}/windows/imgsieve-collection.rc.in ${packaging_out}/imgsieve-collection.rc @ONLY)
    target_sources(imgsieve-collection PRIVATE ${packaging_out}/imgsieve-collection.rc)
    set_property(SOURCE ${packaging_out}/imgsieve-collection.rc APPEND PROPERTY OBJECT_DEPENDS
                 ${packaging_out}/imgsieve.manifest)
    list(APPEND windows_programs imgsieve-collection)
  endif()

  configure_file(${packaging_dir}/windows/README.txt ${packaging_out}/README.in.txt @ONLY)
  imgsieve_package_file(crlf ${packaging_out}/README.in.txt ${packaging_out}/README.txt)
  imgsieve_package_file(crlf ${PROJECT_SOURCE_DIR}/LICENSE ${packaging_out}/LICENSE.txt)
  add_custom_target(package_files ALL DEPENDS ${packaging_out}/README.txt ${packaging_out}/LICENSE.txt)

  foreach(program ${windows_programs})
    install(TARGETS ${program} RUNTIME DESTINATION . COMPONENT imgsieve)
    # Stripped, as in the zip, with the same header.
    install(CODE "set(CPACK_IMGSIEVE_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
      include(\"${PROJECT_SOURCE_DIR}/cmake/source_date_epoch.cmake\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}.exe\"
                      COMMAND_ERROR_IS_FATAL ANY)" COMPONENT imgsieve)
  endforeach()
  install(FILES ${packaging_out}/README.txt ${packaging_out}/LICENSE.txt DESTINATION . COMPONENT imgsieve)

  # CPack would call a MinGW build win32 whatever its word size.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

# The Debian changelog is kept plain in packaging/debian/changelog; its
# newest entry must be this version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${packaging_dir}/debian/changelog ${packaging_dir}/debian/copyright.in
             ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${packaging_dir}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^imgsieve \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog begins with \"${changelog_top}\", "
                      "not with an entry for imgsieve ${PROJECT_VERSION}")
endif()

# The copyright file in Debian's machine-readable form, made from LICENSE:
# its copyright line becomes the Copyright field, and the permission text
# the licence paragraph (each line indented by one blank, an empty line
# written as " .").
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\" followed by an empty line")
endif()
set(IMGSIEVE_COPYRIGHT ${CMAKE_MATCH_1})
string(FIND "${license_text}" "${CMAKE_MATCH_0}" body_start)
string(LENGTH "${CMAKE_MATCH_0}" match_length)
math(EXPR body_start "${body_start} + ${match_length}")
string(SUBSTRING "${license_text}" ${body_start} -1 license_body)
string(REGEX REPLACE "\n+$" "" license_body "${license_body}")
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body "${license_body}")
set(IMGSIEVE_LICENSE_BODY " ${license_body}")
configure_file(${packaging_dir}/debian/copyright.in ${packaging_out}/copyright @ONLY NEWLINE_STYLE UNIX)

imgsieve_package_file(gzip ${PROJECT_SOURCE_DIR}/man/imgsieve.1 ${packaging_out}/imgsieve.1.gz)
imgsieve_package_file(gzip ${packaging_dir}/debian/changelog ${packaging_out}/changelog.gz)
add_custom_target(package_files ALL DEPENDS ${packaging_out}/imgsieve.1.gz ${packaging_out}/changelog.gz)

install(TARGETS imgsieve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT imgsieve)
install(FILES ${packaging_out}/imgsieve.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT imgsieve)

# The collection program and its page. The package depends on the
# libraries it links, as dpkg-shlibdeps finds them.
if(TARGET imgsieve-collection)
  imgsieve_package_file(gzip ${PROJECT_SOURCE_DIR}/man/imgsieve-collection.1 ${packaging_out}/imgsieve-collection.1.gz)
  add_custom_target(collection_page ALL DEPENDS ${packaging_out}/imgsieve-collection.1.gz)
  install(TARGETS imgsieve-collection RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT imgsieve)
  install(FILES ${packaging_out}/imgsieve-collection.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT imgsieve)
endif()
# Only the package carries these: a plain install leaves them out.
install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/imgsieve COMPONENT debian_docs EXCLUDE_FROM_ALL)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL imgsieve debian_docs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME imgsieve)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${IMGSIEVE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
