# Runs the demo's screenshot course twice and fails unless both runs write
# the same bytes for each picture: the course brings the windows to fixed
# states, so nothing in a picture may depend on timing.
# Inputs: DEMO (the program), EMULATOR (what runs it, if anything), OUTPUT
# (a folder for the two runs' pictures).
cmake_minimum_required(VERSION 3.20)

foreach(input IN ITEMS DEMO OUTPUT)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUTPUT}")
foreach(run IN ITEMS first second)
  file(MAKE_DIRECTORY "${OUTPUT}/${run}")
  # Wine's drive Z: is the root of the file system.
  string(REPLACE "/" "\\" folder "Z:${OUTPUT}/${run}")
  execute_process(COMMAND ${EMULATOR} "${DEMO}" --screenshots "${folder}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the ${run} run failed (${status}):\n${output}")
  endif()
endforeach()

foreach(picture IN ITEMS demo-running.bmp demo-dialog.bmp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUTPUT}/first/${picture}" "${OUTPUT}/second/${picture}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${picture} differs between two runs (or is missing): ${OUTPUT}/first, ${OUTPUT}/second")
  endif()
  message(STATUS "${picture}: the same in both runs")
endforeach()
