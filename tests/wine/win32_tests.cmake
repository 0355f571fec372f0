# The tests of the Windows build (ostreln.exe, MinGW-w64), run under Wine
# through the toolchain's CMAKE_CROSSCOMPILING_EMULATOR (wine-run.sh).
# Included from tests/CMakeLists.txt in place of the Linux registrations.

# GoogleTest cross-built from its sources (Debian package googletest).
set(OSTREL_GTEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest sources built along with the Windows unit tests")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${OSTREL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
  EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
  # Their warnings are not ours to fix.
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
endforeach()

# Unit tests left out here, and why:
# - src/platform/posix/host_posix_test.cpp tests the POSIX host (utime, "/" paths);
#   host_win32_test.cpp beside this file tests the Win32 host instead.
# - RunProgramTest.RunsInTheControlFilesDirectoryAndRestoresTheOldOne,
#   RunProgramTest.ConsoleCopyEqualsTheLog, the two tests beside it that
#   take the POSIX profile's command line and dump (AnArgumentStartingWith
#   ASlashIsAPath, TheDumpShowsTheControlFileNotTheSwitches) and
#   OrderFlowFileTest.* compare
#   text files with LF line ends (and the POSIX profile's "LNX" version);
#   text files written here end their lines with CR LF, as on Windows.
# - RunProgramTest.FilesThatCannotBeOpenedAreFatal expects the POSIX run
#   lock, a file the POSIX host makes beside the log, and the C library's
#   words for a missing directory; the Win32 host locks the control file.
# - BoxNames.ADomainEntryWithALineBreakIsPassedOver makes directories whose
#   names hold CR or LF, which Windows refuses.
set(OSTREL_WIN32_UNIT_TEST_SOURCES ${OSTREL_UNIT_TEST_SOURCES}
  ${OSTREL_WIN32_ONLY_TEST_SOURCES})
list(REMOVE_ITEM OSTREL_WIN32_UNIT_TEST_SOURCES
  ${PROJECT_SOURCE_DIR}/src/platform/posix/host_posix_test.cpp)
set(OSTREL_WIN32_UNIT_TEST_FILTER
  "-RunProgramTest.RunsInTheControlFilesDirectoryAndRestoresTheOldOne"
  "RunProgramTest.ConsoleCopyEqualsTheLog"
  "RunProgramTest.AnArgumentStartingWithASlashIsAPath"
  "RunProgramTest.TheDumpShowsTheControlFileNotTheSwitches"
  "RunProgramTest.FilesThatCannotBeOpenedAreFatal"
  "BoxNames.ADomainEntryWithALineBreakIsPassedOver"
  "OrderFlowFileTest.*")
list(JOIN OSTREL_WIN32_UNIT_TEST_FILTER ":" OSTREL_WIN32_UNIT_TEST_FILTER)

include(GoogleTest)
add_executable(ostrel_unit_tests ${OSTREL_WIN32_UNIT_TEST_SOURCES})
target_include_directories(ostrel_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ostrel_unit_tests PRIVATE
  ostrel_core ostrel_host_win32 GTest::gmock GTest::gtest_main)
# Listing the tests needs Wine: do it when CTest runs, not in the build.
gtest_discover_tests(ostrel_unit_tests
  TEST_FILTER "${OSTREL_WIN32_UNIT_TEST_FILTER}"
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)

# Scenario tests of ostreln.exe under Wine, with Windows paths (C:\FIDO\OUT
# on the Wine prefix's drive C, Z:\ for Linux directories). The Linux
# scenario, peer and crash tests are not run against the .exe: they expect
# the POSIX build's names, line ends and "/" paths.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB OSTREL_WINE_SCENARIOS CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/wine/test_*.py)
foreach(scenario IN LISTS OSTREL_WINE_SCENARIOS)
  get_filename_component(name ${scenario} NAME_WE)
  add_test(NAME wine.${name} COMMAND ${Python3_EXECUTABLE} ${scenario})
  set_tests_properties(wine.${name} PROPERTIES
    ENVIRONMENT
      "OSTREL_EXE=$<TARGET_FILE:ostreln>;OSTREL_WINE_RUN=${CMAKE_CROSSCOMPILING_EMULATOR}"
    TIMEOUT 300)
endforeach()
