# kv_library(NAME DIRS dir... DEPS target...): one static library made of every .cpp below the given folders.
function(kv_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A layer that has no code yet still exists, so the layers above can link it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kv_test(NAME DIRS dir... DEPS target... [PER_CASE] [ALONE case...]): one GoogleTest executable made of
# every .cpp below the given test folders. Its cases run in shards, each one process that runs every n-th
# case (about three source files' worth per shard), so that a large program is not started once for every
# case; PER_CASE gives every case a process of its own (for the window tests, whose cases each want a
# fresh application object). ALONE names cases (GoogleTest filters) that take far longer than the others:
# each is a test of its own (NAME/Suite.Case), started before the shards, which leave it out, so that
# no shard waits behind two of them and none of them starts last. A program whose cases passed, some of
# them skipped for something the machine lacks, exits with 77 (tests/support/TestMain.cpp): ctest shows
# such a test as skipped, not passed.
function(kv_test name)
  cmake_parse_arguments(ARG "PER_CASE" "" "DIRS;DEPS;ALONE" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} testmain testsupport GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KV_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/corpus"
    KV_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  if(KV_SANITIZE)
    # The cases themselves do little work; unoptimised they compile in about half the time, while the
    # library code they drive keeps the build's optimisation.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  # The OCR library's threads wait for work asleep: spinning, as they do by default, they take the
  # processors from each other and from the tests beside them, and recognition on a busy machine takes
  # dozens of times as long.
  set(environment "OMP_WAIT_POLICY=PASSIVE")
  if(ARG_PER_CASE)
    include(GoogleTest)
    # The halves named "Inner" run inside the X server their outer case starts, which calls them; alone
    # they have no display to run on, and are not cases of their own.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*.Inner:*Inner"
      PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 ENVIRONMENT "${environment}")
    return()
  endif()
  set(left_out "")
  foreach(case IN LISTS ARG_ALONE)
    add_test(NAME ${name}/${case} COMMAND ${name} --gtest_brief=1 --gtest_filter=${case}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # A name that no longer matches a case fails, rather than running nothing.
    set_tests_properties(${name}/${case} PROPERTIES TIMEOUT 1500 COST 1000 SKIP_RETURN_CODE 77
      ENVIRONMENT "${environment}"
      FAIL_REGULAR_EXPRESSION "\\] 0 tests from 0 test suites ran")
    string(APPEND left_out ":${case}")
  endforeach()
  set(filter "")
  if(left_out)
    string(SUBSTRING "${left_out}" 1 -1 left_out)
    set(filter "--gtest_filter=-${left_out}")
  endif()
  list(LENGTH sources count)
  math(EXPR shards "(${count} + 2) / 3")
  if(shards GREATER 32)
    set(shards 32)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}/${index} COMMAND ${name} --gtest_brief=1 ${filter}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}/${index} PROPERTIES TIMEOUT 1500 SKIP_RETURN_CODE 77
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};${environment}")
  endforeach()
endfunction()

# kv_program_catalogue(TARGET NAME OWN_PO): the catalogue ${KV_BIN_DIR}/Language/NAME.en of a program, made
# with msgfmt from its own texts and those of the code the programs share (apps/shared/Language/
# Common.en.po). A text in both parts is an error of msgfmt.
find_program(MSGFMT_PROGRAM msgfmt REQUIRED)
function(kv_program_catalogue program name own_po)
  set(shared_po ${CMAKE_SOURCE_DIR}/apps/shared/Language/Common.en.po)
  set(catalogue ${KV_BIN_DIR}/Language/${name}.en)
  set(joined ${CMAKE_CURRENT_BINARY_DIR}/${name}.en.po)
  add_custom_command(OUTPUT ${catalogue}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_BIN_DIR}/Language
    COMMAND ${CMAKE_COMMAND} -DINPUTS=${own_po}|${shared_po} -DOUTPUT=${joined}
            -P ${CMAKE_SOURCE_DIR}/cmake/JoinCatalogue.cmake
    COMMAND ${MSGFMT_PROGRAM} --check -o ${catalogue} ${joined}
    DEPENDS ${own_po} ${shared_po} ${CMAKE_SOURCE_DIR}/cmake/JoinCatalogue.cmake VERBATIM)
  add_custom_target(${program}_catalogues DEPENDS ${catalogue})
  add_dependencies(${program} ${program}_catalogues)
endfunction()

# kv_program_help(TARGET): the help pages of a program (Help/ of its source folder) copied into
# ${KV_BIN_DIR}/Help beside it.
function(kv_program_help program)
  file(GLOB_RECURSE pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Help/*)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/Help.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/Help ${KV_BIN_DIR}/Help
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${pages} VERBATIM)
  add_custom_target(${program}_help DEPENDS ${stamp})
  add_dependencies(${program} ${program}_help)
endfunction()

# kv_program_desktop_entry(TARGET TEMPLATE PO): the program's desktop entry for the desktop's menu, made
# from its template (German texts, Exec naming the program alone) and its English catalogue into
# ${KV_DESKTOP_DIR} (cmake/DesktopEntry.cmake); the install gives its Exec the program's full path
# (cmake/InstallDesktopEntries.cmake). Its icon is one of the programs' icons (apps/shared).
function(kv_program_desktop_entry program template po)
  get_filename_component(name "${template}" NAME_WLE)
  set(entry ${KV_DESKTOP_DIR}/${name})
  add_custom_command(OUTPUT ${entry}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DESKTOP_DIR}
    COMMAND ${CMAKE_COMMAND} -DMSGFMT=${MSGFMT_PROGRAM} -DTEMPLATE=${template} -DPO=${po} -DOUTPUT=${entry}
            -P ${CMAKE_SOURCE_DIR}/cmake/DesktopEntry.cmake
    DEPENDS ${template} ${po} ${CMAKE_SOURCE_DIR}/cmake/DesktopEntry.cmake VERBATIM)
  add_custom_target(${program}_desktop_entry DEPENDS ${entry})
  add_dependencies(${program} ${program}_desktop_entry kv_program_icons)
  set_property(GLOBAL APPEND PROPERTY KV_DESKTOP_ENTRIES ${entry})
endfunction()
