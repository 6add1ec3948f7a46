# Helpers shared by every folder.

set(HELIANT_WARNINGS -Wall -Wextra)

# heliant_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per top-level folder; the folder itself is the include root.
function(heliant_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
  target_compile_options(${name} PRIVATE ${HELIANT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# heliant_tests(<name> SOURCES ... LIBS ... [GUI] [XVFB])
# A GoogleTest program with the shared test main, discovered by CTest.
# GUI: the main makes a QApplication on the offscreen platform.
# XVFB: the tests need OpenGL and run under xvfb-run.
function(heliant_tests name)
  cmake_parse_arguments(ARG "GUI;XVFB" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HELIANT_WARNINGS})
  if(ARG_GUI OR ARG_XVFB)
    target_link_libraries(${name} PRIVATE heliant_test_main_gui ${ARG_LIBS})
  else()
    target_link_libraries(${name} PRIVATE heliant_test_main ${ARG_LIBS})
  endif()
  set(props ENVIRONMENT "HELIANT_TESTING=1;HELIANT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_XVFB)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ${props} RUN_SERIAL FALSE
      TEST_PREFIX "${name}."
      )
    # Each discovered test runs inside its own X server.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR xvfb-run -a -s "-screen 0 1920x1080x24")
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
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY HELIANT_BENCHES ${name})
endfunction()
