# Run by CPack on the files staged for the package, before it packs them: strips the programs as
# Debian's dh_strip does, debug symbols and the compiler's .comment and .note sections included.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
message(STATUS "strip_package: ${CPACK_TEMPORARY_DIRECTORY} ${programs}")
if(NOT programs)
  message(FATAL_ERROR "strip_package.cmake: no programs under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(
    COMMAND ${CPACK_VEMO_STRIP} --remove-section=.comment --remove-section=.note "${program}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip_package.cmake: ${CPACK_VEMO_STRIP} failed on ${program}")
  endif()
endforeach()
