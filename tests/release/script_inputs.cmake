# require_inputs(NAME...): stops a check script whose caller left one of
# the named -D inputs unset or empty.
function(require_inputs)
  foreach(input IN LISTS ARGN)
    if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
      message(FATAL_ERROR "${input} is not set")
    endif()
  endforeach()
endfunction()
