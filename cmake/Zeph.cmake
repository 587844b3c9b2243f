# Build helpers shared by every module.
include_guard(GLOBAL)

option(ZEPH_WERROR "Treat warnings as errors" OFF)
set(ZEPH_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")
option(ZEPH_SIMD "Use the SSE2/AVX2 forms of the codecs' hot operations where the processor has them" ON)
option(ZEPH_FUZZ "Build libFuzzer targets and the tests under AddressSanitizer and UndefinedBehaviorSanitizer (needs clang)" OFF)
set(ZEPH_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "Shared test data and documents")
# Set here, before any module: modules are added in name order and app/ (the main bundle's
# identifier) comes before platform/ (the session bus's names).
set(ZEPH_BUS_NAME_PREFIX "org.zeph" CACHE STRING
  "Reverse-domain prefix of the names used on the session bus (distributed notifications, sibling programs)")

# The test programs, fuzz targets and benchmarks, and the libraries only they use (the packages
# of scripts/packages/test): scripts/test.sh turns them on. Off, the product and its tools build
# with the packages of scripts/packages/*.txt alone (scripts/run.sh). Trees configured before
# the option existed keep their tests.
set(zeph_tests_default OFF)
if(DEFINED CACHE{ZEPH_TEST_PCH})
  set(zeph_tests_default ON)
endif()
option(ZEPH_TESTS "Build the tests, fuzz targets and benchmarks (needs scripts/setup.sh --test)"
  ${zeph_tests_default})

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
if(ZEPH_TESTS)
  find_package(GTest)
  find_package(benchmark QUIET)
  if("$ENV{CI}" STREQUAL "true" AND NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest is missing: run scripts/setup.sh --test")
  endif()
endif()
find_program(ZEPH_CCACHE ccache)
if(ZEPH_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZEPH_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZEPH_CCACHE})
endif()

# lld links the many test programs in a fraction of the time the default linker takes.
option(ZEPH_USE_LLD "Link with lld when it is installed" ON)
find_program(ZEPH_LLD ld.lld)
if(ZEPH_USE_LLD AND ZEPH_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_library(zeph_options INTERFACE)
target_compile_options(zeph_options INTERFACE -Wall -Wextra -Wno-unused-parameter
  $<$<BOOL:${ZEPH_WERROR}>:-Werror>)
target_include_directories(zeph_options INTERFACE ${CMAKE_SOURCE_DIR})
# A unity build includes sources into generated ones, so GCC takes every class a source defines
# for a header's and warns of those with members of the source's anonymous namespace.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zeph_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
target_link_libraries(zeph_options INTERFACE Threads::Threads)

set(ZEPH_SAN_FLAGS "")
if(ZEPH_SANITIZE)
  set(ZEPH_SAN_FLAGS -fsanitize=${ZEPH_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # The sanitizers' instrumentation makes GCC's flow analysis report false positives.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ZEPH_SAN_FLAGS -Wno-maybe-uninitialized)
  endif()
endif()
if(ZEPH_FUZZ)
  list(APPEND ZEPH_SAN_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
if(ZEPH_SAN_FLAGS)
  add_compile_options(${ZEPH_SAN_FLAGS})
  if(NOT ZEPH_FUZZ)
    add_link_options(-fsanitize=${ZEPH_SANITIZE})
  else()
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# Lean test programs: the code under test keeps the build's optimisation and instrumentation,
# while the test programs' own sources compile unoptimised and without fuzzing coverage, which
# cuts their compile time by about 40 % in the sanitizer builds.
option(ZEPH_LEAN_TESTS "Compile test sources unoptimised, without fuzzing coverage" OFF)
# Lean product: in a sanitizer build only the code that carries the streams (decoders, demuxer,
# players, the vector primitives: native/stream, platform/ipp, platform/videoenc) keeps the
# build's optimisation; the rest of the product and the tools compile unoptimised. Their tests
# wait on events far more than they compute, and unoptimised code costs the sanitizer build a
# third less processor time to compile.
option(ZEPH_LEAN_PRODUCT "Compile all but the stream-carrying code unoptimised" OFF)
set(ZEPH_TEST_COMPILE_OPTIONS "")
if(ZEPH_LEAN_TESTS)
  list(APPEND ZEPH_TEST_COMPILE_OPTIONS -O0)
  if(ZEPH_FUZZ)
    list(APPEND ZEPH_TEST_COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
  endif()
endif()

# One precompiled header of GoogleTest and nlohmann/json serves every test program: parsing them
# cost each test source more processor time than most of its own code. The header must be built
# with its users' flags, so its owner takes the test programs' options, and test programs compile
# position-independent (-fPIC), the form Qt demands of its users, so one header fits those with
# Qt and those without. ccache caches its users only without the header's timestamp (and with
# the sloppiness pch_defines that scripts/build.sh sets). clang only: GCC reads its far larger
# header whole for every source, which took longer than parsing the headers (ThreadSanitizer
# build, unoptimised test sources: 15 % more processor time on the test sources).
option(ZEPH_TEST_PCH "Precompile the test framework's headers once for every test program" ON)
set(ZEPH_TEST_PCH_OPTIONS -fPIC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND ZEPH_TEST_PCH_OPTIONS -Xclang -fno-pch-timestamp)
endif()
if(ZEPH_TEST_PCH AND GTest_FOUND AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_package(nlohmann_json REQUIRED)
  # An object library needs a source of its own to own the header.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zeph_test_pch.cpp CONTENT "// Owns the precompiled header.\n")
  add_library(zeph_test_pch OBJECT ${CMAKE_BINARY_DIR}/zeph_test_pch.cpp)
  target_link_libraries(zeph_test_pch PRIVATE zeph_options GTest::gtest nlohmann_json::nlohmann_json)
  target_compile_options(zeph_test_pch PRIVATE ${ZEPH_TEST_COMPILE_OPTIONS} ${ZEPH_TEST_PCH_OPTIONS})
  target_precompile_headers(zeph_test_pch PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>)
endif()

add_custom_target(zeph_threaded_tests)
add_custom_target(zeph_fuzzers)
set_property(GLOBAL PROPERTY ZEPH_FRAMEWORK_LIBS "")

# zeph_library(NAME SOURCES ... [DEPS ...] [NOT_IN_FRAMEWORK] [QUALIFIED_INCLUDES])
# A static library of one subsystem part; it is linked whole into the framework.
# QUALIFIED_INCLUDES: the folder is not an include folder; its headers are included by their
# path from the top of the tree (needed where a header's name matches a system header's).
function(zeph_library name)
  cmake_parse_arguments(A "NOT_IN_FRAMEWORK;QUALIFIED_INCLUDES" "" "SOURCES;DEPS;PUBLIC_INCLUDES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC zeph_options ${A_DEPS})
  if(NOT A_QUALIFIED_INCLUDES)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDES})
  if(NOT A_NOT_IN_FRAMEWORK)
    set_property(GLOBAL APPEND PROPERTY ZEPH_FRAMEWORK_LIBS ${name})
  endif()
endfunction()

# Real-time tests (heavy and SERIAL) run one at a time and keep half the processors (all of
# two) to themselves; the other half runs other tests meanwhile instead of idling.
cmake_host_system_information(RESULT zeph_host_processors QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR zeph_realtime_processors "(${zeph_host_processors} + 1) / 2")
if(zeph_realtime_processors LESS 2)
  set(zeph_realtime_processors ${zeph_host_processors})
  if(zeph_realtime_processors GREATER 2)
    set(zeph_realtime_processors 2)
  endif()
endif()
set(ZEPH_REALTIME_PROCESSORS ${zeph_realtime_processors} CACHE STRING
    "Processors a real-time test keeps to itself")
set(ZEPH_REALTIME_COST 1000 CACHE STRING "CTest cost of a real-time test: such tests start first")

# The code that reads what comes from outside the program (broadcast streams and sections, the
# stick's USB protocol, WebSocket and HTTP peers, stored recordings and files, broadcast text):
# its test programs (label "input") run under AddressSanitizer and UndefinedBehaviorSanitizer
# with the fuzz targets; every other test runs in the optimised build.
set(ZEPH_INPUT_DIRS "^(native/stream/src/(VideoDecoder|AudioDecoder|ISDBDemuxer|CaptionDecoder|UsbTuner)|native/control/(tessel/(lib|SectionParser|caption|CoreArib)|RecordingStore|NativeTransportInterface|PD)|platform/(net|usb|text)|app/common/Utilities/(SjisString|DataCrypt)|app/common/Model/CaptionOut/CoreDovan)(/|$)")

# zeph_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TOOLS ...] [SERIAL] [LOCK name]
#           [PROCESSORS n] [COST seconds])
# A GoogleTest executable; every test case becomes a CTest test.
# SERIAL: its tests run alone (real-time playback that other tests would starve); a heavy one
# runs beside other tests but never beside another real-time test, with its own processors
# (lock "zeph-realtime", ZEPH_REALTIME_PROCESSORS).
# LOCK: its tests never run beside another test holding the same lock (a fixed port, a shared
# file), but share the machine otherwise.
# PROCESSORS: the processors its tests keep busy, so that ctest -jN starts no more than N
# processors' worth of work at once. Tests that only wait on real time, using little processor
# time, share the machine.
# Labels: "threaded" also runs under ThreadSanitizer, "heavy" is skipped under sanitizers,
# "input" (set here by the program's folder, ZEPH_INPUT_DIRS) runs under AddressSanitizer.
# TOOLS: executables the tests run. The test is built after them and finds each through the
# macro ZEPH_TOOL_<NAME> (upper case, '-' as '_'), the tool's path as a string literal.
function(zeph_test name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT;LOCK;PROCESSORS;COST" "SOURCES;DEPS;LABELS;TOOLS" ${ARGN})
  if(NOT GTest_FOUND)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  add_executable(${name} ${A_SOURCES})
  if(NOT "heavy" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZEPH_LIGHT_TESTS ${name})
    file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(dir MATCHES "${ZEPH_INPUT_DIRS}")
      list(APPEND A_LABELS input)
      set_property(GLOBAL APPEND PROPERTY ZEPH_INPUT_TESTS ${name})
    endif()
  else()
    set_property(GLOBAL APPEND PROPERTY ZEPH_HEAVY_TESTS ${name})
  endif()
  target_link_libraries(${name} PRIVATE zeph_options zeph_testsupport ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${ZEPH_TEST_COMPILE_OPTIONS})
  if(TARGET zeph_test_pch)
    target_compile_options(${name} PRIVATE ${ZEPH_TEST_PCH_OPTIONS})
    target_precompile_headers(${name} REUSE_FROM zeph_test_pch)
  endif()
  foreach(tool IN LISTS A_TOOLS)
    string(TOUPPER "${tool}" macro)
    string(MAKE_C_IDENTIFIER "${macro}" macro)
    add_dependencies(${name} ${tool})
    target_compile_definitions(${name} PRIVATE "ZEPH_TOOL_${macro}=\"$<TARGET_FILE:${tool}>\"")
  endforeach()
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_SERIAL AND "heavy" IN_LIST A_LABELS)
    if(A_LOCK OR A_PROCESSORS OR A_COST)
      message(FATAL_ERROR "${name}: a real-time test takes no LOCK, PROCESSORS or COST")
    endif()
    set(A_LOCK zeph-realtime)
    set(A_PROCESSORS ${ZEPH_REALTIME_PROCESSORS})
    set(A_COST ${ZEPH_REALTIME_COST})
  elseif(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(A_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_LOCK})
  endif()
  if(A_PROCESSORS)
    list(APPEND props PROCESSORS ${A_PROCESSORS})
  endif()
  if(A_COST)
    list(APPEND props COST ${A_COST})
  endif()
  # LeakSanitizer's own tracer now and then crashes at the exit of a process that holds many
  # threads of graphics and web libraries ("Tracer caught signal 11", a fatal error of the
  # sanitizer runtime, not of the code under test). After a passed test that is reported as a
  # skipped leak check; a failed test stays failed.
  if(ZEPH_FUZZ OR ZEPH_SANITIZE MATCHES "address")
    list(APPEND props SKIP_REGULAR_EXPRESSION
      "PASSED  . 1 test.*LeakSanitizer has encountered a fatal error")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  if("threaded" IN_LIST A_LABELS)
    add_dependencies(zeph_threaded_tests ${name})
  endif()
endfunction()

# zeph_fuzzer(NAME SOURCES ... [DEPS ...] [CORPUS dir ...] [DICT file])
# With ZEPH_FUZZ a libFuzzer target run for ZEPH_FUZZ_SECONDS (its seed folders listed in
# fuzz/NAME.seeds and its dictionary copied to fuzz/NAME.dict for scripts/fuzz.sh); otherwise
# a regression test that feeds every corpus file, its truncations and bit flips.
function(zeph_fuzzer name)
  cmake_parse_arguments(A "" "DICT" "SOURCES;DEPS;CORPUS" ${ARGN})
  if(NOT ZEPH_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE zeph_options ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(zeph_fuzzers ${name})
  if(ZEPH_FUZZ)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/testsupport/fuzz_asan_options.cpp)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
    string(REPLACE ";" "\n" seeds "${A_CORPUS}")
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${seeds}\n")
    if(A_DICT)
      configure_file(${A_DICT} ${CMAKE_BINARY_DIR}/fuzz/${name}.dict COPYONLY)
    endif()
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
        ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer.sh $<TARGET_FILE:${name}> ${work} ${A_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 900)
  else()
    target_link_libraries(${name} PRIVATE zeph_fuzz_main)
    add_test(NAME fuzzseed.${name} COMMAND ${name} ${A_CORPUS})
    set_tests_properties(fuzzseed.${name} PROPERTIES LABELS fuzzseed TIMEOUT 900)
  endif()
endfunction()

# zeph_test_pkg(PREFIX pkg-config-module): a library that only tests use, as the
# imported target PkgConfig::PREFIX. Missing in CI is an error; elsewhere PREFIX_FOUND is false.
# Without the tests it is never looked for (PREFIX_FOUND false, no target): a product target
# that links it fails to configure.
macro(zeph_test_pkg prefix module)
  if(ZEPH_TESTS)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    if(NOT ${prefix}_FOUND AND "$ENV{CI}" STREQUAL "true")
      message(FATAL_ERROR "${module} is missing: run scripts/setup.sh --test")
    endif()
  else()
    set(${prefix}_FOUND FALSE)
  endif()
endmacro()

# zeph_benchmark(NAME SOURCES ... [DEPS ...]): a Google Benchmark program in build/bin;
# measured by hand or by tools, never run as a test.
function(zeph_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT benchmark_FOUND OR ZEPH_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE zeph_options ${A_DEPS} benchmark::benchmark)
endfunction()

# The framework: every subsystem library linked whole into one shared library.
function(zeph_finish)
  get_property(libs GLOBAL PROPERTY ZEPH_FRAMEWORK_LIBS)
  add_library(TvSystemMelk SHARED ${CMAKE_SOURCE_DIR}/app/framework/framework_main.cpp)
  target_link_libraries(TvSystemMelk PRIVATE zeph_options)
  target_include_directories(TvSystemMelk PUBLIC ${CMAKE_SOURCE_DIR}/app/framework)
  if(libs)
    # Plain linker flags rather than the WHOLE_ARCHIVE feature: a library that another
    # framework library depends on would otherwise appear with two link features.
    target_link_libraries(TvSystemMelk PRIVATE -Wl,--whole-archive ${libs} -Wl,--no-whole-archive)
  endif()
  if(NOT ZEPH_SAN_FLAGS)
    target_link_options(TvSystemMelk PRIVATE -Wl,--no-undefined)
  endif()
  zeph_input_stage_target()
  if(ZEPH_LEAN_PRODUCT)
    zeph_lean_product()
  endif()
endfunction()

# zeph_all_targets(OUT): every target of the tree, in every folder.
function(zeph_all_targets out)
  set(all "")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(zeph_lean_product)
  get_property(light GLOBAL PROPERTY ZEPH_LIGHT_TESTS)
  get_property(heavy GLOBAL PROPERTY ZEPH_HEAVY_TESTS)
  zeph_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR target IN_LIST light OR target IN_LIST heavy)
      continue()
    endif()
    get_target_property(source ${target} SOURCE_DIR)
    file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
    if(NOT source MATCHES "^(native/stream|platform/ipp|platform/videoenc)(/|$)")
      target_compile_options(${target} PRIVATE -O0)
    endif()
  endforeach()
endfunction()

# zeph_input_stage: what the sanitizer build runs: the test programs labelled "input" and the
# fuzz targets (and what they need).
function(zeph_input_stage_target)
  get_property(input GLOBAL PROPERTY ZEPH_INPUT_TESTS)
  add_custom_target(zeph_input_stage)
  add_dependencies(zeph_input_stage zeph_fuzzers ${input})
endfunction()
