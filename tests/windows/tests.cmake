# The tests that only Windows runs, under Wine on Linux.
target_sources(unit_tests PRIVATE
  windows/inplace_test.cpp
  windows/trust_test.cpp
  windows/scripted_syscalls.cpp
  windows/child_run.cpp
  windows/process.cpp
  windows/files.cpp
  windows/test_main.cpp)
target_link_libraries(unit_tests PRIVATE GTest::gtest)

# End-to-end tests: they start the built program with exact command lines.
add_executable(cli_tests helpers.cpp windows/process.cpp windows/files.cpp windows/cli_test.cpp)
target_link_libraries(cli_tests PRIVATE GTest::gtest_main)
target_compile_definitions(cli_tests PRIVATE MORDRIN_PATH="$<TARGET_FILE:mordrin>")
add_dependencies(cli_tests mordrin)
mordrin_gtest(cli_tests)

# Run on the build machine, not under the emulator: these start Wine or read the binary.
# A test whose tool is missing here is skipped (status 77) and says which package brings it.
add_test(NAME ctrl_c_in_place COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/ctrl_c_test.sh $<TARGET_FILE:mordrin>)
add_test(NAME windows_imports COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/imports_test.sh $<TARGET_FILE:mordrin>)
add_test(NAME windows_package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/package_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME windows_installer
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
                 ${PROJECT_SOURCE_DIR} ${CMAKE_STRIP})
set_tests_properties(ctrl_c_in_place windows_imports windows_package windows_installer PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(windows_installer PROPERTIES DEPENDS windows_package)
# A hang fails the test instead of holding up the whole run.
set_tests_properties(ctrl_c_in_place windows_imports windows_package windows_installer PROPERTIES TIMEOUT 300)
