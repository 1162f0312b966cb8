# Shared build settings: one interface target carries the standard, warnings and sanitizers,
# and small functions declare units, tests, fuzz targets and benchmarks the same way.

add_library(qvl_flags INTERFACE)
target_compile_features(qvl_flags INTERFACE cxx_std_20)
target_include_directories(qvl_flags INTERFACE ${CMAKE_SOURCE_DIR}/internal)
target_compile_options(qvl_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_compile_definitions(qvl_flags INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(QVL_WERROR)
  target_compile_options(qvl_flags INTERFACE -Werror)
endif()
if(QVL_SANITIZE)
  target_compile_options(qvl_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(qvl_flags INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(qvl_flags INTERFACE Threads::Threads)

# qvl_unit(<name> LINKS ...): library qvl_<name> from every .cpp of internal/<name>.
function(qvl_unit name)
  cmake_parse_arguments(U "" "" "LINKS" ${ARGN})
  file(GLOB fuentes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(fuentes)
    add_library(qvl_${name} STATIC ${fuentes})
    target_link_libraries(qvl_${name} PUBLIC qvl_flags ${U_LINKS})
  else()
    add_library(qvl_${name} INTERFACE)
    target_link_libraries(qvl_${name} INTERFACE qvl_flags ${U_LINKS})
  endif()
endfunction()

# qvl_test(<name> LINKS ...): one GoogleTest binary from every *_test.cpp of the folder,
# registered with ctest and labelled "unit" so the sanitizer build can run just these.
function(qvl_test name)
  cmake_parse_arguments(T "" "" "LINKS" ${ARGN})
  file(GLOB fuentes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT fuentes)
    return()
  endif()
  add_executable(test_${name} ${fuentes})
  target_compile_definitions(test_${name} PRIVATE QVL_FUENTES="${CMAKE_SOURCE_DIR}")
  target_link_libraries(test_${name} PRIVATE qvl_flags ${T_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    target_compile_options(test_${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/posix_prueba.h)
    target_sources(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/posix_prueba.cpp)
    # The tests compare with Boost.JSON's own parser and value comparison a hundred thousand
    # levels deep, both recursive: about 11 MiB of stack with Windows' larger frames.
    target_link_options(test_${name} PRIVATE -Wl,--stack,16777216)
  endif()
  add_test(NAME unit_${name} COMMAND test_${name})
  set_tests_properties(unit_${name} PROPERTIES LABELS unit)
endfunction()

# qvl_fuzz(<name> SOURCE <file> LINKS ... [CORPUS <dir>]): under clang with QVL_FUZZ a libFuzzer
# binary; in every other build a standalone runner that replays the seed corpus under ctest.
function(qvl_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LINKS" ${ARGN})
  if(QVL_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCE})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${name} PRIVATE qvl_flags ${F_LINKS})
  else()
    add_executable(fuzz_${name} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/reproducir.cpp)
    target_link_libraries(fuzz_${name} PRIVATE qvl_flags ${F_LINKS})
    if(QVL_TESTS AND F_CORPUS)
      add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${F_CORPUS})
      set_tests_properties(fuzz_${name} PROPERTIES LABELS unit)
    endif()
  endif()
endfunction()

# qvl_fuzz_carpeta([PREFIX <p>] LINKS ...): every fuzz_<name>.cpp of the current folder is one
# target fuzz_<p><name> with its seeds in corpus_<name>/.
function(qvl_fuzz_carpeta)
  cmake_parse_arguments(C "" "PREFIX" "LINKS" ${ARGN})
  file(GLOB objetivos CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(f ${objetivos})
    get_filename_component(base ${f} NAME_WE)
    string(REPLACE "fuzz_" "" nombre ${base})
    qvl_fuzz(${C_PREFIX}${nombre} SOURCE ${f} LINKS ${C_LINKS}
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus_${nombre})
  endforeach()
endfunction()

# qvl_bench(<name> SOURCES ... LINKS ...): a Google Benchmark program.
function(qvl_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE qvl_flags ${B_LINKS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
