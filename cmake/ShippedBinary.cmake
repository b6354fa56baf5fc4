# The plug-in as it is shipped: the same bytes from every build of the same
# sources, and its debug information in a separate file beside it.

# Compile options for the code of the shipped library. In a release build
# the library's sources are named /pellimore/... in the debug information
# and in any expanded __FILE__, and the build folder /pellimore/build, so no
# path of the machine that built it ends up in either file. The build folder
# is mapped last: GCC tries the last mapping first, and the build folder may
# lie inside the source folder.
set(PELLIMORE_SHIPPED_PREFIX_MAPS
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/pellimore"
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=/pellimore/build")

function(pellimore_shipped_code target)
  target_compile_options(${target} PRIVATE -g)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE ${PELLIMORE_SHIPPED_PREFIX_MAPS})
  endif()
endfunction()

# Link options and, in a release build, the split of the debug information:
# the library keeps no symbols or debug sections, <file>.debug holds them,
# and the library names that file (with its checksum) in .gnu_debuglink, so
# a debugger given both finds one from the other.
function(pellimore_shipped_library target)
  if(WIN32)
    # A PE file carries its link time unless told not to; the header field
    # stays zero instead.
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  else()
    # The build id is a hash of the linked contents, so equal builds get
    # equal ids.
    target_link_options(${target} PRIVATE -Wl,--build-id=sha1)
  endif()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    return()
  endif()
  # Whole-library optimisation generates the code, and its debug
  # information, at the link: it needs the same mappings there.
  target_link_options(${target} PRIVATE ${PELLIMORE_SHIPPED_PREFIX_MAPS})
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy is needed to split the debug information of ${target}")
  endif()
  if(WIN32)
    set(strip_option --strip-all)
  else()
    set(strip_option --strip-unneeded)
  endif()
  # objcopy writes a PE file's header anew, with the current time unless
  # SOURCE_DATE_EPOCH names another; zero keeps the linker's empty field.
  set(objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.debug"
    COMMAND ${objcopy} ${strip_option} "--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug" "$<TARGET_FILE:${target}>"
    COMMENT "Moving the debug information of ${target} into a file of its own"
    VERBATIM)
endfunction()
