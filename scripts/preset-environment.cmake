# Prints, as shell assignments, the environment that a test preset of CMakePresets.json gives
# ctest, so that the programs a script runs outside ctest (loadbench, the fuzz targets) run
# with the very same options. Usage: cmake -DPRESET=asan -P scripts/preset-environment.cmake
# Only ${sourceDir} is expanded in the values: the presets use no other macro there.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED PRESET)
    message(FATAL_ERROR "PRESET is not set: cmake -DPRESET=<test preset> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(READ "${source_dir}/CMakePresets.json" presets)

string(JSON count LENGTH "${presets}" testPresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${presets}" testPresets ${i} name)
    if(NOT name STREQUAL PRESET)
        continue()
    endif()
    string(JSON variables ERROR_VARIABLE missing LENGTH "${presets}" testPresets ${i} environment)
    if(missing)
        return()
    endif()
    math(EXPR lastVariable "${variables} - 1")
    foreach(j RANGE ${lastVariable})
        string(JSON variable MEMBER "${presets}" testPresets ${i} environment ${j})
        string(JSON value GET "${presets}" testPresets ${i} environment ${variable})
        string(REPLACE "\${sourceDir}" "${source_dir}" value "${value}")
        # Single quotes for the shell: a quote inside becomes '\''.
        string(REPLACE "'" "'\\''" value "${value}")
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "export ${variable}='${value}'")
    endforeach()
    return()
endforeach()
message(FATAL_ERROR "CMakePresets.json has no test preset named ${PRESET}")
