# The program and its tools configure without Qt Test when the tests are off: the project is
# configured with -DBUILD_TESTING=OFF in a scratch folder where Qt Test cannot be found (as on a
# machine without it), and must give the program, the Jet reader, make-sample-db and loadbench,
# and no test.
#   cmake -DSOURCE_DIR=... -DSCRATCH_DIR=... -DNINJA=... -P without_tests.cmake
file(REMOVE_RECURSE ${SCRATCH_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH_DIR} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
                        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the configure without Qt Test failed:\n${err}")
endif()
execute_process(COMMAND ${NINJA} -C ${SCRATCH_DIR} -t targets all
                RESULT_VARIABLE rc OUTPUT_VARIABLE targets ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the targets could not be listed:\n${err}")
endif()
set(failures 0)
foreach(target loadtimer loadtimer-jet-reader make-sample-db loadbench)
    if(NOT targets MATCHES "(^|\n)([^\n:]*/)?${target}:")
        message(SEND_ERROR "no target ${target}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
foreach(pattern "tst_[a-z]+" "testsupport[a-z_]*" "replay-[a-z]+" "loadtimer-jet-reader-probes")
    if(targets MATCHES "(^|\n)([^\n:]*/)?(${pattern}):")
        message(SEND_ERROR "a target of the tests is there: ${CMAKE_MATCH_3}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH_DIR})
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} problems")
endif()
message(STATUS "configured without Qt Test: the program and its tools, no test")
