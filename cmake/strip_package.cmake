# Run by CPack on the files staged for the package, before it packs them: strips the programs as
# Debian's dh_strip does, debug symbols and the compiler's .comment and .note sections included.
# Each package's files lie in a folder of its component, so bin/ may be at any depth.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(programs ${staged})
list(FILTER programs INCLUDE REGEX "/bin/[^/]+$")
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
