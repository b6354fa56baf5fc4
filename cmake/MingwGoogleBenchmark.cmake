# Google Benchmark for the Windows build. Debian packages it for Linux only,
# so the Windows build makes it from Debian's source package of the same
# release as the native libbenchmark-dev (apt-get source, Debian's patches
# applied), with its own CMake files and the toolchain of this build, and
# installs it into the build folder, where find_package reads the package
# files it installs. It is built once, while configuring: later runs find it
# built for the same release, toolchain and recipe, and do nothing.
#
# scripts/install-dependencies.sh (purposes tests, bench and release) adds
# the deb-src entry apt-get source needs, and dpkg-dev, which unpacks it.

# pellimore_build_mingw_google_benchmark(PREFIX_VARIABLE): builds it unless
# it is built already, and sets PREFIX_VARIABLE to the folder it is installed
# in, for find_package(benchmark CONFIG PATHS ...).
function(pellimore_build_mingw_google_benchmark prefix_variable)
  set(root ${CMAKE_BINARY_DIR}/_deps/mingw-google-benchmark)
  set(prefix ${root}/install)
  set(log ${root}/build.log)
  set(${prefix_variable} ${prefix} PARENT_SCOPE)

  # The release the native benchmarks link, as Debian names it (1.7.1-1).
  execute_process(
    COMMAND dpkg-query -W -f=\${source:Version} libbenchmark-dev
    OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR version STREQUAL "")
    message(FATAL_ERROR "libbenchmark-dev is not installed; the Windows build makes the same release of Google Benchmark "
      "from its Debian source package (bash scripts/install-dependencies.sh tests installs what it needs)")
  endif()
  # Debian's version without its epoch and revision: the upstream release.
  string(REGEX REPLACE "^[0-9]+:" "" upstream_version "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream_version "${upstream_version}")

  # What the build depends on; a change to any of them builds it again.
  file(MD5 ${CMAKE_CURRENT_FUNCTION_LIST_FILE} recipe_hash)
  file(MD5 ${CMAKE_TOOLCHAIN_FILE} toolchain_hash)
  set(key "benchmark ${version}; ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION}; toolchain ${toolchain_hash}; recipe ${recipe_hash}")
  set(stamp ${prefix}/built-from.txt)
  if(EXISTS ${stamp} AND EXISTS ${prefix}/lib/cmake/benchmark/benchmarkConfig.cmake)
    file(READ ${stamp} built_key)
    if(built_key STREQUAL key)
      message(STATUS "Google Benchmark ${version} for mingw-w64: built already, in ${prefix}")
      return()
    endif()
  endif()

  message(STATUS "Google Benchmark ${version} for mingw-w64: building from Debian's source package (log: ${log})")
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/source)
  find_program(PELLIMORE_DPKG_SOURCE dpkg-source)
  if(NOT PELLIMORE_DPKG_SOURCE)
    message(FATAL_ERROR "dpkg-source is missing (package dpkg-dev; bash scripts/install-dependencies.sh tests installs it)")
  endif()

  include(ProcessorCount)
  if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  else()
    ProcessorCount(jobs)
    if(jobs EQUAL 0 OR jobs GREATER 8)
      set(jobs 8)
    endif()
  endif()

  set(source ${root}/source/benchmark-${upstream_version})
  pellimore_google_benchmark_step(fetch apt-get source --only-source benchmark=${version})
  # Static, without its own tests (they would fetch GoogleTest) and without
  # -Werror, as Debian builds it; the version given as Debian gives it.
  pellimore_google_benchmark_step(configure ${CMAKE_COMMAND} -S ${source} -B ${root}/build -G ${CMAKE_GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${prefix}
    -DBUILD_SHARED_LIBS=OFF -DGIT_VERSION=${upstream_version} -DBENCHMARK_ENABLE_TESTING=OFF
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF)
  pellimore_google_benchmark_step(build ${CMAKE_COMMAND} --build ${root}/build --parallel ${jobs})
  pellimore_google_benchmark_step(install ${CMAKE_COMMAND} --install ${root}/build)
  file(WRITE ${stamp} "${key}")
  message(STATUS "Google Benchmark ${version} for mingw-w64: installed in ${prefix}")
endfunction()

# pellimore_google_benchmark_step(NAME COMMAND...): runs one step of the
# build above (whose root, log and version it reads) in its source folder,
# the output added to its log; stops the configure with the end of that
# output when the step fails.
function(pellimore_google_benchmark_step name)
  string(JOIN " " shown ${ARGN})
  file(APPEND ${log} "== ${name}: ${shown}\n")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${root}/source
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  file(APPEND ${log} "${output}")
  if(NOT status EQUAL 0)
    string(LENGTH "${output}" length)
    if(length GREATER 4000)
      math(EXPR start "${length} - 4000")
      string(SUBSTRING "${output}" ${start} -1 output)
    endif()
    message(FATAL_ERROR "Google Benchmark ${version} for mingw-w64: the ${name} step failed (${status}); "
      "its output is in ${log}, which ends:\n${output}")
  endif()
endfunction()
