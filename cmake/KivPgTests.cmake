# Tests against PostgreSQL share one throwaway server per ctest run: the CTest fixture kiv_pg_server
# (testing/) starts it and writes its directory and DATABASE_URL to KIV_PG_TEST_STATE; a test binary
# run on its own starts a server of its own. Each test makes a fresh database of its own with
# kiv::testing::PgTest from the library kiv_testing_pg ("testing/pg_server.hpp").

set(KIV_PG_TEST_STATE "${PROJECT_BINARY_DIR}/pg-test-server.state")

# kiv_pg_test(name SOURCES ... DEPS ... [LABELS ...]): a GoogleTest binary whose tests need the server.
function(kiv_pg_test name)
  if(NOT KIV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kiv_testing_pg GTest::gtest GTest::gtest_main)
  set(properties FIXTURES_REQUIRED kiv_pg_server ENVIRONMENT "KIV_PG_TEST_STATE=${KIV_PG_TEST_STATE}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
endfunction()
