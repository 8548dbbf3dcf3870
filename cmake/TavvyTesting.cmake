# tavvy_source_paths: tests/unit/source_paths.h, where the clone's test inputs are (tests/data,
# the shipped masks, the fuzz seeds). Only its one object holds the clone's path.
add_library(tavvy_source_paths STATIC ${PROJECT_SOURCE_DIR}/tests/unit/source_paths.cpp)
target_compile_definitions(tavvy_source_paths PRIVATE TAVVY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_include_directories(tavvy_source_paths PUBLIC ${PROJECT_SOURCE_DIR}/tests/unit)

# tavvy_add_gtest(<name> SOURCES <file>... [LIBS <target>...] [INCLUDES <dir>...]
#                 [DEFINITIONS <NAME=value>...] [TEST_DATA])
# One GoogleTest executable linked with gtest_main, its tests registered with ctest one by one.
# The tests are listed when ctest runs (PRE_TEST), not at build time, so that a test program that
# cannot start fails its tests instead of the build. TEST_DATA links tavvy_source_paths.
function(tavvy_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TEST_DATA" "" "SOURCES;LIBS;INCLUDES;DEFINITIONS")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "tavvy_add_gtest(${name}): no SOURCES")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tavvy_add_gtest(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  # test_error.h: EXPECT_ERROR(statement, "exact text"); test_rect.h: rectangles in failure messages.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
  if(arg_INCLUDES)
    target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  endif()
  if(arg_TEST_DATA)
    target_link_libraries(${name} PRIVATE tavvy_source_paths)
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
