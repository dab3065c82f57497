# Debian's hardening flags for every optimised build, so that what the package ships is what the
# tests ran: fortified libc calls, stack protector, format-string checks, read-only relocations
# resolved at start (relro, bindnow) and position-independent executables. The sanitizer and
# fuzzing builds bring their own instrumentation and leave these out.
if(VEMO_SANITIZE OR VEMO_LIBFUZZER)
  return()
endif()

# _FORTIFY_SOURCE needs the optimiser: glibc warns about it at -O0, so Debug builds go without.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
# Qt is built with reduced relocations and has its users compile with -fPIC, which links into a
# position-independent executable as well; -pie makes that explicit where the compiler does not
# default to it.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>)
