# Runs the fuzz target in parallel workers, one for each core (up to 8), until they have made
# RUNS executions in all or SECONDS have passed, whichever comes first (a machine of two cores
# makes about 700 a second), and fails on any divergence or sanitizer report.
# Run as: cmake -DFUZZER=<target> -DRUNS=<count> -DSECONDS=<seconds> -DCORPUS=<new inputs>
#               -DSEEDS=<seeds> -DWORK=<folder> [-DOPTIONS=<more of libFuzzer's>] -P run.cmake
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(workers ${cores})
if(workers GREATER 8)
  set(workers 8)
endif()
math(EXPR each "(${RUNS} + ${workers} - 1) / ${workers}")

# The target writes a scratch file for every input: on a memory file system when there is one.
if(IS_DIRECTORY /dev/shm)
  set(ENV{TMPDIR} /dev/shm)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}" "${CORPUS}")
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
execute_process(COMMAND "${FUZZER}" -jobs=${workers} -workers=${workers} -runs=${each}
                        -max_total_time=${SECONDS} -use_memcmp=0 ${options}
                        -artifact_prefix=${WORK}/ "${CORPUS}" "${SEEDS}"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)

set(total 0)
set(failed "")
set(timed_out FALSE)
file(GLOB logs "${WORK}/fuzz-*.log")
foreach(log IN LISTS logs)
  file(READ "${log}" text)
  if(text MATCHES "Done ([0-9]+) runs")
    math(EXPR total "${total} + ${CMAKE_MATCH_1}")
  else()
    string(APPEND failed "${text}\n")
  endif()
  if(text MATCHES "Done [0-9]+ runs in ([0-9]+) second" AND CMAKE_MATCH_1 GREATER_EQUAL SECONDS)
    set(timed_out TRUE)
  endif()
endforeach()
if(timed_out)
  message("${workers} workers made ${total} executions in ${SECONDS} seconds")
else()
  message("${workers} workers made ${total} executions in all")
endif()
if(NOT status EQUAL 0 OR NOT failed STREQUAL "" OR (total LESS RUNS AND NOT timed_out))
  message(FATAL_ERROR "fuzzing failed (exit status ${status}):\n${failed}")
endif()
