# The warnings every target of the project is built with. The presets turn
# them into errors (CMAKE_COMPILE_WARNING_AS_ERROR).
function(pellimore_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
endfunction()

# The library works at the byte level (host records, counts, sizes, printf
# formats), so its own code is also held to implicit conversions and format
# strings.
function(pellimore_strict_warnings target)
  pellimore_warnings(${target})
  target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wformat=2)
endfunction()
