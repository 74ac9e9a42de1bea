# Cross build: Vellorin.asi, and the tests that run it under Wine.

set(CMAKE_ASM_NASM_OBJECT_FORMAT win64)
set(CMAKE_ASM_NASM_FLAGS "-Xgnu")
enable_language(ASM_NASM)
# windres (binutils-mingw-w64) compiles the version resources.
enable_language(RC)

# spdlog (header-only unless SPDLOG_COMPILED_LIB) and fmt (FMT_HEADER_ONLY) are used header-only. Their headers are staged into the build tree so that the
# cross compiler never searches /usr/include, where Linux headers live.
set(VELLORIN_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
file(COPY /usr/include/spdlog /usr/include/fmt DESTINATION ${VELLORIN_STAGED_INCLUDE})

add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wall> $<$<COMPILE_LANGUAGE:CXX>:-Wextra>)
add_compile_definitions(VELLORIN_VERSION="${PROJECT_VERSION}" FMT_HEADER_ONLY WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# Everything the C++ runtime needs is linked in: the DLL may import only Windows system DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)

# --- the fix itself -------------------------------------------------------------------------
file(GLOB_RECURSE VELLORIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(REMOVE_ITEM VELLORIN_SOURCES ${CMAKE_SOURCE_DIR}/src/dllmain.cpp)
file(GLOB VELLORIN_CAVES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/fixes/caves/*.asm)

add_library(vellorin_core STATIC ${VELLORIN_SOURCES} ${VELLORIN_CAVES})
target_include_directories(vellorin_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${VELLORIN_STAGED_INCLUDE})
target_link_libraries(vellorin_core PUBLIC kernel32 user32)

add_library(Vellorin SHARED ${CMAKE_SOURCE_DIR}/src/dllmain.cpp)
target_link_libraries(Vellorin PRIVATE vellorin_core)
set_target_properties(Vellorin PROPERTIES PREFIX "" SUFFIX ".asi" OUTPUT_NAME "Vellorin")
# One export, the marker VellorinInstance (dllmain.cpp): without this the linker would export every
# global symbol of the DLL.
target_link_options(Vellorin PRIVATE -Wl,--exclude-all-symbols -s)

# --- the offline checker, VellorinCheck.exe --------------------------------------------------
add_subdirectory(tools/check)

# --- version resources: what Explorer shows for both files, from the project version --------
# FILEVERSION takes four numbers: 0.9 becomes 0,9,0,0.
set(VELLORIN_RC_NUMBERS "")
foreach(part MAJOR MINOR PATCH TWEAK)
  set(number "${PROJECT_VERSION_${part}}")
  if(number STREQUAL "")
    set(number 0)
  endif()
  list(APPEND VELLORIN_RC_NUMBERS ${number})
endforeach()
string(REPLACE ";" "," VELLORIN_RC_NUMBERS "${VELLORIN_RC_NUMBERS}")

function(vellorin_version_resource target filename filetype description)
  set(VELLORIN_RC_FILENAME ${filename})
  set(VELLORIN_RC_FILETYPE ${filetype})
  set(VELLORIN_RC_DESCRIPTION ${description})
  get_filename_component(VELLORIN_RC_INTERNAL ${filename} NAME_WE)
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
vellorin_version_resource(Vellorin Vellorin.asi VFT_DLL
  "Vellorin fix for Metal Gear Solid 2, Metal Gear Solid 3 and Metal Gear / Metal Gear 2 (MSX)")
vellorin_version_resource(VellorinCheck VellorinCheck.exe VFT_APP
  "Vellorin offline check: what the fix would do to a game executable")
# The release zip: the fix, its INI, the checker, README and CHANGELOG.
add_subdirectory(package)

# --- tests under Wine -----------------------------------------------------------------------
set(VELLORIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(VELLORIN_TEST_ENV "WINEPREFIX=${VELLORIN_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

# The prefix is made once before any test, since concurrent first starts of Wine race; the last
# test stops the prefix's wineserver.
add_test(NAME wine.prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh start ${VELLORIN_WINEPREFIX})
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine)
add_test(NAME wine.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh stop ${VELLORIN_WINEPREFIX})
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

function(vellorin_wine_test name)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${VELLORIN_TEST_ENV}")
endfunction()

# A gtest program under Wine counts only where its framework says every test passed: under Wine a
# program that faults can end with status 0, having printed no such line. A failed test, or a fault
# that Wine reports (after that line, too), fails it whatever the status.
function(vellorin_gtest name)
  vellorin_wine_test(${name})
  set_tests_properties(${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\];wine: Unhandled")
endfunction()

set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# One test program per unit: tests/unit/<unit>_test.cpp.
file(GLOB VELLORIN_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
foreach(test_source ${VELLORIN_UNIT_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE vellorin_core GTest::gtest_main)
  target_include_directories(${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/support)
  add_test(NAME unit.${test_name} COMMAND ${test_name})
  vellorin_gtest(unit.${test_name})
endforeach()
# The signature index test runs the start over the end-to-end images and the real program (as
# tests/real fetches it), mapped at their base: its own image lies away from the games'.
if(TARGET signature_index_test)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(VELLORIN_REAL_CACHE "" CACHE PATH "Where the real program is cached (empty: ~/.cache/vellorin)")
  if(VELLORIN_REAL_CACHE)
    set(INDEX_REAL_CACHE "'${VELLORIN_REAL_CACHE}'")
  else()
    set(INDEX_REAL_CACHE "program.default_cache()")
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} -c
                          "import sys; sys.dont_write_bytecode = True; sys.path.insert(0, sys.argv[1]); import program; print(program.cached_path(${INDEX_REAL_CACHE}))"
                          ${CMAKE_SOURCE_DIR}/tests/real
                  OUTPUT_VARIABLE INDEX_REAL_PROGRAM OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  target_compile_definitions(signature_index_test PRIVATE
    VELLORIN_E2E_IMAGES="${CMAKE_BINARY_DIR}/tests/e2e/images" VELLORIN_REAL_PROGRAM="${INDEX_REAL_PROGRAM}")
  target_link_options(signature_index_test PRIVATE -Wl,--image-base,0x100000000)
  target_include_directories(signature_index_test PRIVATE ${CMAKE_SOURCE_DIR}/support)
  set_tests_properties(unit.signature_index_test PROPERTIES FIXTURES_REQUIRED "wine;real_program" TIMEOUT 600)
endif()
# The step guards test holds the fix steps to the table of what each logs, recorded beside it,
# and their names to the table of each step's searches and line labels.
if(TARGET step_guards_test)
  target_compile_definitions(step_guards_test PRIVATE
    VELLORIN_STEP_GUARDS="${CMAKE_SOURCE_DIR}/tests/unit/step_guards.txt"
    VELLORIN_STEP_NAMES="${CMAKE_SOURCE_DIR}/tests/unit/step_names.txt")
endif()
# The settings test checks the INI shipped to players, read from the source tree.
if(TARGET settings_test)
  target_compile_definitions(settings_test PRIVATE VELLORIN_SHIPPED_INI="${CMAKE_SOURCE_DIR}/package/Vellorin.ini")
endif()

# The DLL may import Windows system DLLs only, and exports only its marker.
add_test(NAME dll.imports
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-dll.sh $<TARGET_FILE:Vellorin>)

# Throughput figures under Wine: bench/<name>_winbench.cpp, built, never run as tests.
file(GLOB VELLORIN_WINBENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_winbench.cpp)
foreach(bench_source ${VELLORIN_WINBENCHES})
  get_filename_component(bench_name ${bench_source} NAME_WE)
  add_executable(${bench_name} ${bench_source})
  target_link_libraries(${bench_name} PRIVATE vellorin_core)
  target_include_directories(${bench_name} PRIVATE ${CMAKE_SOURCE_DIR}/support)
endforeach()
if(TARGET signature_file_winbench)
  target_link_libraries(signature_file_winbench PRIVATE bcrypt)
endif()
foreach(bench start_winbench signature_file_winbench)
  if(TARGET ${bench})
    target_compile_options(${bench} PRIVATE -municode)
    target_link_options(${bench} PRIVATE -municode)
  endif()
endforeach()
# The checker's diagnosis: mapped at the real program's base, as VellorinCheck maps it.
if(TARGET diagnose_winbench)
  target_link_libraries(diagnose_winbench PRIVATE vellorin_check)
  target_compile_options(diagnose_winbench PRIVATE -municode)
  target_link_options(diagnose_winbench PRIVATE -municode -Wl,--image-base,0x100000000)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/caves/CMakeLists.txt)
  add_subdirectory(tests/caves)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/CMakeLists.txt)
  add_subdirectory(tests/e2e)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/real/CMakeLists.txt)
  add_subdirectory(tests/real)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/check/CMakeLists.txt)
  add_subdirectory(tests/check)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/release/CMakeLists.txt)
  add_subdirectory(tests/release)
endif()
