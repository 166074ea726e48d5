# cmake -DMODE=gzip|crlf -DINPUT=file -DOUTPUT=file -P package_file.cmake
#   gzip: OUTPUT is INPUT compressed by `gzip -9n` (best compression, no
#         file name and no time stamp in the header, so the same input
#         always gives the same bytes), as Debian packages want it;
#   crlf: OUTPUT is INPUT with every line ended by CR LF, for Windows.
if(NOT DEFINED MODE OR NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "package_file.cmake needs MODE, INPUT and OUTPUT")
endif()
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})

if(MODE STREQUAL "gzip")
  find_program(GZIP_PROGRAM gzip REQUIRED)
  execute_process(COMMAND ${GZIP_PROGRAM} -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT}.part
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT}.part)
    message(FATAL_ERROR "gzip -9n ${INPUT} failed: ${status}")
  endif()
  file(RENAME ${OUTPUT}.part ${OUTPUT})
elseif(MODE STREQUAL "crlf")
  # Read and written as bytes: lines that end in CR LF already stay so.
  file(READ ${INPUT} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUTPUT} "${text}")
else()
  message(FATAL_ERROR "package_file.cmake: unknown MODE ${MODE}")
endif()
