# Makes a small sample table and runs the benchmark on it once; fails when the run fails or
# leaves out a figure. Timings are printed, never judged.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${MAKE_SAMPLE_DB}" "${WORK_DIR}/small.db" --rows 5000
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make-sample-db failed: ${rc}")
endif()

execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/small.db" --repeat 1 --reloads 2
                RESULT_VARIABLE rc OUTPUT_VARIABLE table)
message("${table}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "loadbench run failed: ${rc}")
endif()
foreach(label "rows" "open \\(ms\\)" "load \\(ms\\)" "close \\(ms\\)" "rows/s" "stall p50" "stall p99" "stall max"
              "snapshot bytes" "RSS added" "load / engine" "load / floor" "load / qt-model"
              "load / split-store" "memory / engine" "count: +5000 rows" "engine: +load" "floor: +load"
              "split: +load" "split-store: +load" "qt-model: +load"
              "reloads:")
    if(NOT table MATCHES "(^|\n)${label}")
        message(FATAL_ERROR "the table lacks \"${label}\"")
    endif()
endforeach()
if(NOT table MATCHES "5000")
    message(FATAL_ERROR "the table does not show the 5000 rows")
endif()

execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/small.db" --repeat 1 --json
                RESULT_VARIABLE rc OUTPUT_VARIABLE json)
message("${json}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "loadbench run --json failed: ${rc}")
endif()
foreach(key mode rows open_ms load_ms close_ms stall_p50_ms stall_p99_ms stall_max_ms snapshot_bytes
            rss_added_bytes engine_load_ms engine_bytes floor_load_ms split_load_ms split_store_load_ms
            qt_model_load_ms load_over_engine load_over_floor load_over_qt_model load_over_split_store
            memory_over_engine count_ms count_rows engine_checksum floor_checksum split_checksum
            split_store_checksum)
    string(REGEX MATCHALL "\"${key}\":[^,}]+" found "${json}")
    list(LENGTH found n)
    if(NOT n EQUAL 3)
        message(FATAL_ERROR "expected \"${key}\" once per mode, found ${n}")
    endif()
    if(found MATCHES ":null")
        message(FATAL_ERROR "\"${key}\" has no value: ${found}")
    endif()
endforeach()

# A close that was never timed would print 0: every load frees its rows, and that takes time.
if(json MATCHES "\"close_ms\":0[,}]")
    message(FATAL_ERROR "a load's close was not timed: ${json}")
endif()

if(NOT json MATCHES "\"mode\":\"startup\"")
    message(FATAL_ERROR "the JSON has no startup line")
endif()

# The start-up open beside the two background modes, the count of the caption, and the two bare
# loops reading the same values each its own way, over three alternating repeats.
execute_process(COMMAND "${MAKE_SAMPLE_DB}" "${WORK_DIR}/rows2000.db" --rows 2000 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make-sample-db failed: ${rc}")
endif()
execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/rows2000.db" --repeat 3
                RESULT_VARIABLE rc OUTPUT_VARIABLE table)
message("${table}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "loadbench run --repeat 3 failed: ${rc}")
endif()
if(NOT table MATCHES "eoAsyncFetch +eoAsyncFetchNonBlocking +startup\n")
    message(FATAL_ERROR "the table lacks the startup column")
endif()
if(NOT table MATCHES "\nrows +2000 +2000 +2000\n")
    message(FATAL_ERROR "not every load read the 2000 rows")
endif()
if(NOT table MATCHES "\nload / floor +[0-9.]+ +[0-9.]+ +[0-9.]+\n")
    message(FATAL_ERROR "the startup load has no load / floor")
endif()
if(NOT table MATCHES "\ncount: +2000 rows [^\n]* in [0-9.]+ ms\n")
    message(FATAL_ERROR "the count is not given, or not as 2000 rows")
endif()
string(REGEX MATCH "\nengine: [^\n]*checksum ([0-9a-f]+)" engine "${table}")
set(engine_checksum "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nfloor: [^\n]*checksum ([0-9a-f]+)" floor "${table}")
set(floor_checksum "${CMAKE_MATCH_1}")
if(engine_checksum STREQUAL "" OR NOT engine_checksum STREQUAL floor_checksum)
    message(FATAL_ERROR "the floor's checksum \"${floor_checksum}\" is not the engine's \"${engine_checksum}\"")
endif()
# The two halves over two connections, joined in their order, are the floor's values in its order.
foreach(split "split" "split-store")
    string(REGEX MATCH "\n${split}: [^\n]*checksum ([0-9a-f]+)" found "${table}")
    if(NOT CMAKE_MATCH_1 STREQUAL floor_checksum)
        message(FATAL_ERROR "the ${split} checksum \"${CMAKE_MATCH_1}\" is not the floor's \"${floor_checksum}\"")
    endif()
endforeach()

# --references runs the references named and no other; an unknown name is refused.
execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/rows2000.db" --repeat 1 --mode startup
                        --references floor,split
                RESULT_VARIABLE rc OUTPUT_VARIABLE table)
if(NOT rc EQUAL 0 OR NOT table MATCHES "\nsplit: +load [^\n]*checksum ${floor_checksum}\\)"
   OR NOT table MATCHES "\nengine: +not measured \\(not in --references\\)"
   OR NOT table MATCHES "\nsplit-store: +not measured")
    message(FATAL_ERROR "--references floor,split gave ${rc}: ${table}")
endif()
execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/rows2000.db" --references floor,splits
                RESULT_VARIABLE rc ERROR_VARIABLE text)
if(rc EQUAL 0 OR NOT text MATCHES "--references takes a list of")
    message(FATAL_ERROR "an unknown reference gave ${rc}: ${text}")
endif()

# The clear errors: a missing file and a file without Table1.
execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/missing.db"
                RESULT_VARIABLE rc ERROR_VARIABLE text)
if(rc EQUAL 0 OR NOT text MATCHES "no such file")
    message(FATAL_ERROR "a missing file gave ${rc}: ${text}")
endif()

file(WRITE "${WORK_DIR}/blank.db" "")
execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/blank.db"
                RESULT_VARIABLE rc ERROR_VARIABLE text)
if(rc EQUAL 0 OR NOT text MATCHES "no table Table1")
    message(FATAL_ERROR "a file without Table1 gave ${rc}: ${text}")
endif()

# An empty table loads, and says that its ratios mean nothing.
execute_process(COMMAND "${MAKE_SAMPLE_DB}" "${WORK_DIR}/empty.db" --rows 0 RESULT_VARIABLE rc)
execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/empty.db" --repeat 1
                RESULT_VARIABLE rc OUTPUT_VARIABLE table)
if(NOT rc EQUAL 0 OR NOT table MATCHES "Table1 is empty: the ratios are meaningless")
    message(FATAL_ERROR "an empty table gave ${rc}: ${table}")
endif()

# The load curve: tables made once in --dir and reused, each loaded with the references its
# size asks for, the CSV saying which ran and leaving the others' cells empty.
set(curve_dir "${WORK_DIR}/curve")
set(curve_args csv --rows 300,600 --dir "${curve_dir}" --repeat 1 --references floor
               --references 500:engine,floor)
execute_process(COMMAND "${LOADBENCH}" ${curve_args} --out "${WORK_DIR}/curve.csv"
                RESULT_VARIABLE rc ERROR_VARIABLE notes)
file(READ "${WORK_DIR}/curve.csv" curve)
message("${curve}")
if(NOT rc EQUAL 0 OR NOT notes MATCHES "making [^\n]*sample-600.db")
    message(FATAL_ERROR "loadbench csv gave ${rc}: ${notes}")
endif()
set(number "[0-9]+\\.[0-9][0-9]")
if(NOT curve MATCHES "^rows,mode,open_ms,load_ms,stall_p99_ms,stall_max_ms,engine_load_ms,qt_model_load_ms,floor_load_ms,references,close_ms,snapshot_bytes,rss_added_bytes,engine_bytes\n")
    message(FATAL_ERROR "the CSV's header is not the documented one")
endif()
foreach(mode eoAsyncFetch eoAsyncFetchNonBlocking startup)
    # 300 rows: below 500, the floor alone (no engine, no qt-model, no engine bytes).
    if(NOT curve MATCHES "\n300,${mode},${number},${number},${number},${number},,,${number},floor,${number},[0-9]+,[0-9]+,\n")
        message(FATAL_ERROR "the 300-row ${mode} line does not have the floor alone")
    endif()
    if(NOT curve MATCHES "\n600,${mode},${number},${number},${number},${number},${number},,${number},engine floor,${number},[0-9]+,[0-9]+,[1-9][0-9]*\n")
        message(FATAL_ERROR "the 600-row ${mode} line does not have the engine and the floor")
    endif()
endforeach()
execute_process(COMMAND "${LOADBENCH}" ${curve_args} RESULT_VARIABLE rc OUTPUT_VARIABLE again
                ERROR_VARIABLE notes)
if(NOT rc EQUAL 0 OR notes MATCHES "making" OR NOT again MATCHES "\n600,startup,")
    message(FATAL_ERROR "a second loadbench csv in the same --dir did not reuse its tables: ${notes}")
endif()
# A size needs a made table: given files are refused a size-bound list, and the references the
# CSV has no column for are refused.
execute_process(COMMAND "${LOADBENCH}" csv "${curve_dir}/sample-300.db" --references 100:floor
                RESULT_VARIABLE rc ERROR_VARIABLE text)
if(rc EQUAL 0 OR NOT text MATCHES "--references ROWS:LIST goes with --rows")
    message(FATAL_ERROR "a size-bound --references with a FILE gave ${rc}: ${text}")
endif()
execute_process(COMMAND "${LOADBENCH}" csv --rows 300 --dir "${curve_dir}" --references floor,split
                RESULT_VARIABLE rc ERROR_VARIABLE text)
if(rc EQUAL 0 OR NOT text MATCHES "--references takes a list of engine, floor, qt-model, not \"split\"")
    message(FATAL_ERROR "a reference the CSV has no column for gave ${rc}: ${text}")
endif()

# Over ODBC (SQLite's driver, registered in a driver manager set-up of the run's own): the
# engine and the floor read the same values each its own way, the ratios are given, and the
# native reference, MariaDB's alone, says why it is not there.
if(SQLITE_ODBC_DRIVER STREQUAL "")
    message("SQLite's ODBC driver is not installed: the ODBC references are not run")
else()
    file(WRITE "${WORK_DIR}/odbcinst.ini" "[SQLite3]\nDriver=${SQLITE_ODBC_DRIVER}\n")
    file(WRITE "${WORK_DIR}/odbc.ini" "")
    set(ENV{ODBCSYSINI} "${WORK_DIR}")
    set(ENV{ODBCINI} "${WORK_DIR}/odbc.ini")
    set(odbc "Provider=MSDASQL;Driver={SQLite3};Database=${WORK_DIR}/rows2000.db;")
    execute_process(COMMAND "${LOADBENCH}" run --connection "${odbc}" --repeat 2
                    RESULT_VARIABLE rc OUTPUT_VARIABLE table ERROR_VARIABLE notes)
    message("${table}")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "loadbench run over ODBC failed: ${rc}: ${notes}")
    endif()
    if(NOT table MATCHES "^loadbench: ODBC data source"
       OR NOT table MATCHES "\nrows +2000 +2000 +2000\n")
        message(FATAL_ERROR "the ODBC run did not read the 2000 rows")
    endif()
    foreach(label "load / engine" "load / floor" "memory / engine")
        if(NOT table MATCHES "\n${label} +[0-9.]+ +[0-9.]+ +[0-9.]+\n")
            message(FATAL_ERROR "the ODBC run has no \"${label}\"")
        endif()
    endforeach()
    string(REGEX MATCH "\nengine: +load [0-9.]+ ms, [0-9.]+ MiB \\(checksum ([0-9a-f]+)\\)" found
           "${table}")
    set(engine_checksum "${CMAKE_MATCH_1}")
    string(REGEX MATCH "\nfloor: +load [0-9.]+ ms \\(checksum ([0-9a-f]+)\\)" found "${table}")
    if(engine_checksum STREQUAL "" OR NOT CMAKE_MATCH_1 STREQUAL engine_checksum)
        message(FATAL_ERROR "over ODBC the floor's checksum \"${CMAKE_MATCH_1}\" is not the engine's \"${engine_checksum}\"")
    endif()
    if(WITH_MARIADB)
        set(native_why "the native reference reads MariaDB only, not SQLite")
    else()
        set(native_why "loadbench was built without libmariadb")
    endif()
    if(NOT table MATCHES "\nnative: +not measured \\(${native_why}")
        message(FATAL_ERROR "the native reference does not say why it is not there")
    endif()
    # A file's run has no native reference either, and says so.
    execute_process(COMMAND "${LOADBENCH}" run "${WORK_DIR}/rows2000.db" --repeat 1
                            --references native RESULT_VARIABLE rc OUTPUT_VARIABLE table)
    if(NOT rc EQUAL 0 OR NOT table MATCHES "\nnative: +not measured \\(the native reference reads MariaDB over ODBC only\\)")
        message(FATAL_ERROR "--references native on a file gave ${rc}: ${table}")
    endif()
endif()
