# One static library per source folder, built from every source file in it.
function(vela_library name)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    vela_collect_logging_categories(${sources})
endfunction()

# Collects the logging categories the sources declare, for the installed categories file: the line
# right above each Q_LOGGING_CATEGORY is a comment that describes the category.
function(vela_collect_logging_categories)
    foreach(source ${ARGN})
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        file(READ ${source} text)
        string(REGEX MATCHALL "[^\n]*\nQ_LOGGING_CATEGORY\\([^\n]*" declarations "${text}")
        if(declarations)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
        endif()
        foreach(declaration ${declarations})
            if(NOT declaration MATCHES
               "^// ([^\n]+)\nQ_LOGGING_CATEGORY\\(([A-Za-z0-9_]+), \"([a-z0-9.]+)\"(, Qt([A-Za-z]+)Msg)?\\)$")
                message(FATAL_ERROR "${source}: the line above a Q_LOGGING_CATEGORY must be a comment that describes it")
            endif()
            set(severity DEBUG)
            if(CMAKE_MATCH_5)
                string(TOUPPER ${CMAKE_MATCH_5} severity)
            endif()
            set_property(GLOBAL APPEND PROPERTY VELA_LOGGING_CATEGORIES
                         "${CMAKE_MATCH_3} ${CMAKE_MATCH_1} DEFAULT_SEVERITY [${severity}] IDENTIFIER [${CMAKE_MATCH_2}]")
        endforeach()
    endforeach()
endfunction()

# Writes the collected logging categories in KDE's categories format (read by kdebugsettings) and
# installs the file where KDE's tools look for it.
function(vela_install_logging_categories name)
    get_property(categories GLOBAL PROPERTY VELA_LOGGING_CATEGORIES)
    list(SORT categories)
    list(JOIN categories "\n" lines)
    set(file ${CMAKE_BINARY_DIR}/${name}.categories)
    file(CONFIGURE OUTPUT ${file} CONTENT "# Logging categories of ${name}: QT_LOGGING_RULES names them\n${lines}\n")
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/qlogging-categories5 COMPONENT service)
endfunction()

# Executables link the resource bundle directly so that its resources register themselves.
function(vela_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vela_resources ${ARG_DEPENDS})
    vela_collect_logging_categories(${ARG_SOURCES})
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt.
function(vela_add_subdirectories)
    file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(child ${children})
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

function(vela_test_definitions target)
    target_compile_definitions(${target} PRIVATE
        VELA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
        VELA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VELA_NODE_MODULES="${VELA_NODE_MODULES}")
endfunction()

# The layer of a test, a CTest label: unit starts no process (no simulator, no service, no browser),
# device talks to the simulator over a pty, road runs the service or another program of the product.
function(vela_test_layer test layer)
    if(NOT layer MATCHES "^(unit|device|road)$")
        message(FATAL_ERROR "Test ${test}: LAYER must be unit, device or road, not '${layer}'")
    endif()
    set_tests_properties(${test} PROPERTIES LABELS ${layer})
    vela_test_environment(${test})
endfunction()

# What every test runs under, so that plain ctest runs it as scripts/test.sh does: no display, and
# in the sanitizer build leaks and undefined behaviour fail it, minus the known leaks of Qt.
function(vela_test_environment test)
    set(environment QT_QPA_PLATFORM=offscreen)
    if(VELA_SANITIZE)
        list(APPEND environment
             ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1:abort_on_error=0
             UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
             LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp)
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
endfunction()

# A QtTest executable registered with CTest in the layer LAYER; NEEDS names programs the test runs,
# ARGS the test functions to run when not all of them (see vela_test_rows).
function(vela_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT;LAYER" "SOURCES;DEPENDS;NEEDS;ARGS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vela_testsupport vela_resources ${ARG_DEPENDS} Qt5::Test)
    vela_test_definitions(${name})
    if(ARG_NEEDS)
        add_dependencies(${name} ${ARG_NEEDS})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    vela_test_layer(${name} "${ARG_LAYER}")
    set_target_properties(${name} PROPERTIES VELA_TEST_LAYER "${ARG_LAYER}")
endfunction()

# A further CTest entry of the test executable target that runs only the data rows ROWS of its test
# function FUNCTION, so that the rows of a long table run in parallel.
function(vela_test_rows target suffix)
    cmake_parse_arguments(ARG "" "FUNCTION;TIMEOUT" "ROWS" ${ARGN})
    set(arguments)
    foreach(row ${ARG_ROWS})
        list(APPEND arguments "${ARG_FUNCTION}:${row}")
    endforeach()
    vela_test_entry(${target} ${suffix} "${ARG_TIMEOUT}" ${arguments})
endfunction()

# A further CTest entry of the test executable target that runs only its test functions FUNCTIONS,
# so that long functions run beside the others.
function(vela_test_functions target suffix)
    cmake_parse_arguments(ARG "" "TIMEOUT" "FUNCTIONS" ${ARGN})
    vela_test_entry(${target} ${suffix} "${ARG_TIMEOUT}" ${ARG_FUNCTIONS})
endfunction()

function(vela_test_entry target suffix timeout)
    if(NOT timeout)
        set(timeout 300)
    endif()
    add_test(NAME ${target}_${suffix} COMMAND ${target} ${ARGN})
    set_tests_properties(${target}_${suffix} PROPERTIES TIMEOUT ${timeout})
    get_target_property(layer ${target} VELA_TEST_LAYER)
    vela_test_layer(${target}_${suffix} "${layer}")
endfunction()

# A fuzz target: under libFuzzer a fuzzer binary, otherwise a test replaying the seed corpus.
# CORPUS is the seed corpus folder, by convention corpus/<target> beside the target's source.
function(vela_fuzz_target name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vela_resources vela_fuzzinput ${ARG_DEPENDS})
    if(VELA_LIBFUZZER)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        target_link_libraries(${name} PRIVATE vela_fuzzreplay)
        add_test(NAME ${name} COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
        vela_test_layer(${name} unit)
    endif()
endfunction()
