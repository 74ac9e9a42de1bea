# Host build of the portable units: unit tests under AddressSanitizer and UBSan, libFuzzer
# targets (clang), and the benchmarks (built without sanitizers: option VELLORIN_SANITIZE=OFF).

option(VELLORIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
set(VELLORIN_FUZZ_SECONDS 15 CACHE STRING "How long each fuzz target runs as a test")

add_compile_options(-Wall -Wextra)
if(VELLORIN_SANITIZE)
  set(VELLORIN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${VELLORIN_SAN_FLAGS} -O1 -g)
  add_link_options(${VELLORIN_SAN_FLAGS})
endif()

add_library(vellorin_portable STATIC ${VELLORIN_PORTABLE_SOURCES})
target_include_directories(vellorin_portable PUBLIC ${CMAKE_SOURCE_DIR}/src)
add_library(vellorin_check_portable STATIC ${VELLORIN_CHECK_PORTABLE_SOURCES})
target_include_directories(vellorin_check_portable PUBLIC ${CMAKE_SOURCE_DIR}/tools/check)
target_link_libraries(vellorin_check_portable PUBLIC vellorin_portable)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The portable units' own unit tests; host-only tests are in tests/native.
set(VELLORIN_NATIVE_TESTS)
foreach(unit ini scanner index length jump imports sha256)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/unit/${unit}_test.cpp)
    list(APPEND VELLORIN_NATIVE_TESTS ${CMAKE_SOURCE_DIR}/tests/unit/${unit}_test.cpp)
  endif()
endforeach()
foreach(test_source ${VELLORIN_NATIVE_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(native_${test_name} ${test_source})
  target_link_libraries(native_${test_name} PRIVATE vellorin_portable GTest::gtest_main)
  target_include_directories(native_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/support)
  add_test(NAME native.${test_name} COMMAND native_${test_name})
endforeach()
# The checker's image mapper is portable too: its table of bad files under the sanitizers.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/check/image_map_test.cpp)
  add_executable(native_image_map_test ${CMAKE_SOURCE_DIR}/tests/check/image_map_test.cpp)
  target_include_directories(native_image_map_test PRIVATE ${CMAKE_SOURCE_DIR}/support)
  target_link_libraries(native_image_map_test PRIVATE vellorin_check_portable GTest::gtest_main)
  add_test(NAME native.image_map_test COMMAND native_image_map_test)
endif()
# So is its diagnosis of a moved site, tried on the game signatures of support/.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/check/diagnose_test.cpp)
  add_executable(native_diagnose_test ${CMAKE_SOURCE_DIR}/tests/check/diagnose_test.cpp)
  target_include_directories(native_diagnose_test PRIVATE ${CMAKE_SOURCE_DIR}/support)
  target_link_libraries(native_diagnose_test PRIVATE vellorin_check_portable GTest::gtest_main)
  add_test(NAME native.diagnose_test COMMAND native_diagnose_test)
endif()
# And its reading of the code near a place.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/check/code_test.cpp)
  add_executable(native_code_test ${CMAKE_SOURCE_DIR}/tests/check/code_test.cpp)
  target_link_libraries(native_code_test PRIVATE vellorin_check_portable GTest::gtest_main)
  add_test(NAME native.code_test COMMAND native_code_test)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/native/CMakeLists.txt)
  add_subdirectory(tests/native)
endif()

# libFuzzer targets: tests/fuzz/<name>_fuzz.cpp, each run for a bounded time as a test.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  file(GLOB VELLORIN_FUZZERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(fuzz_source ${VELLORIN_FUZZERS})
    get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
    add_executable(${fuzz_name} ${fuzz_source} ${VELLORIN_PORTABLE_SOURCES} ${VELLORIN_CHECK_PORTABLE_SOURCES})
    target_include_directories(${fuzz_name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools/check
                               ${CMAKE_SOURCE_DIR}/support)
    target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz.${fuzz_name}
             COMMAND ${fuzz_name} -max_total_time=${VELLORIN_FUZZ_SECONDS} -print_final_stats=1)
  endforeach()
endif()

# Benchmarks: bench/<name>.cpp with Google Benchmark. Built, never run as tests.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  file(GLOB VELLORIN_BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
  foreach(bench_source ${VELLORIN_BENCHES})
    get_filename_component(bench_name ${bench_source} NAME_WE)
    add_executable(${bench_name} ${bench_source})
    target_link_libraries(${bench_name} PRIVATE vellorin_check_portable benchmark::benchmark)
    target_include_directories(${bench_name} PRIVATE ${CMAKE_SOURCE_DIR}/support)
  endforeach()
endif()
