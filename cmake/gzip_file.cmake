# cmake -P script: compresses IN into OUT as Debian wants it: best compression, and no name or time
# stamp in the header (-n), so the same input always gives the same bytes.
foreach(variable IN ITEMS IN OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "gzip_file.cmake: ${variable} is not set")
  endif()
endforeach()
execute_process(COMMAND gzip -9n --stdout "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip_file.cmake: gzip failed on ${IN}")
endif()
