# Helpers shared by every folder.

set(HELIANT_WARNINGS -Wall -Wextra)

# heliant_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per top-level folder. Headers are included from the repository root:
# #include "engine/ImageData.h".
function(heliant_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${HELIANT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# heliant_tests(<name> SOURCES ... LIBS ... [GUI] [XVFB])
# A GoogleTest program with the shared test main, discovered by CTest.
# GUI: the main makes a QApplication on the offscreen platform.
# XVFB: the tests need OpenGL: the program runs as one CTest test under xvfb-run (xcb).
function(heliant_tests name)
  cmake_parse_arguments(ARG "GUI;XVFB" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HELIANT_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_GUI OR ARG_XVFB)
    target_link_libraries(${name} PRIVATE heliant_test_main_gui ${ARG_LIBS})
  else()
    target_link_libraries(${name} PRIVATE heliant_test_main ${ARG_LIBS})
  endif()
  set(props ENVIRONMENT "HELIANT_TESTING=1;HELIANT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_XVFB)
    # The whole program runs inside one X server of its own (Mesa's software GL).
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "HELIANT_TESTING=1;HELIANT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=xcb")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ${props}
      TEST_PREFIX "${name}."
      )
  endif()
endfunction()

# heliant_bench(<name> SOURCES ... LIBS ...)
function(heliant_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HELIANT_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY HELIANT_BENCHES ${name})
endfunction()

# Sources of a folder, found by pattern so that adding a file needs no CMake edit.
function(heliant_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# heliant_test_folder(<prefix> LIBS ...)
# Every <Name>Test.cpp of the calling folder becomes one test program <prefix>_<Name>;
# <Name>GuiTest.cpp gets a QApplication, <Name>GLTest.cpp also runs under xvfb-run.
# Helpers shared by a folder's tests go in files not ending in Test.cpp, linked into each.
function(heliant_test_folder prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(support ${all})
  if(tests)
    list(REMOVE_ITEM support ${tests})
  endif()
  if(support)
    add_library(${prefix}_test_support STATIC ${support})
    target_include_directories(${prefix}_test_support PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(${prefix}_test_support PRIVATE ${HELIANT_WARNINGS})
    target_link_libraries(${prefix}_test_support PUBLIC GTest::gtest GTest::gmock ${ARG_LIBS})
    set(extra ${prefix}_test_support)
  endif()
  # <prefix>-tests builds every test program of the folder (the sanitizer run builds only these).
  add_custom_target(${prefix}-tests)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    string(REGEX REPLACE "Test$" "" name ${base})
    add_dependencies(${prefix}-tests ${prefix}_${name})
    if(base MATCHES "GLTest$")
      heliant_tests(${prefix}_${name} SOURCES ${t} LIBS ${extra} ${ARG_LIBS} XVFB)
    elseif(base MATCHES "GuiTest$")
      heliant_tests(${prefix}_${name} SOURCES ${t} LIBS ${extra} ${ARG_LIBS} GUI)
    else()
      heliant_tests(${prefix}_${name} SOURCES ${t} LIBS ${extra} ${ARG_LIBS})
    endif()
  endforeach()
endfunction()
