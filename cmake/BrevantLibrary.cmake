# A subsystem library gathers every source of its folder; a folder without
# sources yet becomes an interface library so later layers can link it.
# Includes are rooted at src/ and name their layer ("base/str.h").
function(brevant_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# What the test programs' main (tests/test_main.cpp) prints when every test
# that ran passed but some skipped: ctest then shows the program as skipped.
set(BREVANT_SKIP_REGEX "[0-9]+ tests? skipped, none failed")

# Every tests/<subsystem>/*_test.cpp is one test program; in a ThreadSanitizer
# build only those named in BREVANT_THREAD_TESTS.
function(brevant_tests subsystem library)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${subsystem}_${stem})
    if(BREVANT_TSAN AND NOT target IN_LIST BREVANT_THREAD_TESTS)
      continue()
    endif()
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${library} brevant_test_main)
    # Test helpers are named from the repository root ("tests/base/scratch_dir.h").
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    # Run by hand from any folder, the program still finds its fixtures.
    target_compile_definitions(${target} PRIVATE BREVANT_TESTS_FOLDER="${CMAKE_CURRENT_SOURCE_DIR}")
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      ENVIRONMENT "BREVANT_TEST_SRC=${CMAKE_CURRENT_SOURCE_DIR}"
      SKIP_REGULAR_EXPRESSION "${BREVANT_SKIP_REGEX}"
      TIMEOUT 300)
  endforeach()
endfunction()
