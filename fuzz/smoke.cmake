# One fuzz target for a fixed number of runs from its seed corpus, with a fresh scratch corpus so that
# the seeds in the repository are only read. Called by CTest with FUZZER, SEEDS, DICT, WORK and RUNS.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
set(args -runs=${RUNS} -seed=1 -timeout=30 -print_final_stats=1 "-artifact_prefix=${WORK}/")
if(DICT)
  list(APPEND args "-dict=${DICT}")
endif()
execute_process(COMMAND "${FUZZER}" ${args} "${WORK}/corpus" "${SEEDS}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input is kept in ${WORK}/")
endif()
