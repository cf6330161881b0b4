# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DEXPECTED=... -DWORK_DIR=... -P check_installed_files.cmake
#
# Installs the build tree into a fresh DESTDIR and compares the sorted list of what landed there
# with the expected list, so that a file that goes missing, lands in the wrong folder or appears
# unannounced fails the test.

set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${root})
set(prefix /usr)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${root}${prefix} ${root}${prefix}/*)
list(SORT installed)

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
file(GLOB presets RELATIVE ${SOURCE_DIR}/presets ${SOURCE_DIR}/presets/*.json)
foreach(preset ${presets})
    list(APPEND expected share/tarnwick/presets/${preset})
endforeach()
list(SORT expected)

if(NOT installed STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${installed})
    set(extra ${installed})
    list(REMOVE_ITEM extra ${expected})
    string(REPLACE ";" "\n  " missing "${missing}")
    string(REPLACE ";" "\n  " extra "${extra}")
    message(FATAL_ERROR "The installed files differ from ${EXPECTED}.\n"
                        "Missing:\n  ${missing}\nNot expected:\n  ${extra}")
endif()

# The programs stay executable.
foreach(program bin/tarnwick bin/tarnwick-batch)
    execute_process(COMMAND test -x ${root}${prefix}/${program} RESULT_VARIABLE not_executable)
    if(not_executable)
        message(FATAL_ERROR "${program} is not executable")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
