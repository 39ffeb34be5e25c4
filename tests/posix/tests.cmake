# The tests that only POSIX systems run.
target_sources(unit_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/src/platform/windows/command_line.cpp
  posix/scripted_syscalls.cpp
  posix/child_run.cpp
  posix/arguments_test.cpp
  posix/descriptors_test.cpp
  posix/stop_test.cpp
  posix/metadata.cpp
  posix/inplace_test.cpp)
target_link_libraries(unit_tests PRIVATE GTest::gtest_main)

# End-to-end tests: they run the built program as a user would.
add_executable(cli_tests helpers.cpp posix/metadata.cpp posix/run_program.cpp posix/cli_test.cpp
                         posix/inplace_cli_test.cpp)
target_link_libraries(cli_tests PRIVATE GTest::gmock GTest::gtest_main)
target_compile_definitions(cli_tests PRIVATE MORDRIN_PATH="$<TARGET_FILE:mordrin>"
                                             MORDRIN_EMULATOR="${MORDRIN_EMULATOR}")
add_dependencies(cli_tests mordrin)
if(MORDRIN_SANITIZE)
  target_compile_definitions(cli_tests PRIVATE MORDRIN_SANITIZED)
endif()
mordrin_gtest(cli_tests)

# More than 4 GiB through the program; it needs several GiB of memory and disk, so CTest
# runs it only when asked: ctest --test-dir build -C Large -L large
add_executable(large_tests helpers.cpp posix/large_test.cpp)
target_link_libraries(large_tests PRIVATE GTest::gtest_main)
target_compile_definitions(large_tests PRIVATE MORDRIN_PATH="$<TARGET_FILE:mordrin>")
add_dependencies(large_tests mordrin)
add_test(NAME large_input COMMAND large_tests CONFIGURATIONS Large)
set_tests_properties(large_input PROPERTIES LABELS large TIMEOUT 1800)

# How the tool reaches its users: the install, the manual page, the completion, and the
# Debian and RPM packages with their own checks. A test whose tool is missing here is
# skipped (status 77) and says which package brings it.
add_test(NAME install COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${PROJECT_BINARY_DIR} ${MORDRIN_EMULATOR})
add_test(NAME manual_page COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/manpage_test.sh ${PROJECT_BINARY_DIR}/mordrin.1)
add_test(NAME completion COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/completion_test.sh ${PROJECT_SOURCE_DIR}/completion/mordrin)
add_test(NAME debian_package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME lintian COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/lintian_test.sh ${PROJECT_BINARY_DIR})
add_test(NAME rpm_package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/rpm_package_test.sh ${PROJECT_BINARY_DIR}
                                  ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR})
set_tests_properties(install manual_page completion PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
set_tests_properties(debian_package lintian rpm_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# The tests below run the built program from scripts, so it must be the build machine's.
if(NOT CMAKE_CROSSCOMPILING)
  # The README's loops over a tree, as they stand; and another user attacking root's loop
  # over that user's folder for ten seconds.
  add_test(NAME readme_loop COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_loop_test.sh ${PROJECT_SOURCE_DIR}/README.md
                                    $<TARGET_FILE:mordrin>)
  add_test(NAME another_user_attacks_the_loop
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/posix/hostile_test.sh ${PROJECT_SOURCE_DIR}/README.md
                   $<TARGET_FILE:mordrin> 10)
  set_tests_properties(readme_loop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  set_tests_properties(another_user_attacks_the_loop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  # The in-place tests again on real file systems, one test for each, mounted from images
  # or in memory; each is skipped, with its reason, where this machine cannot mount it,
  # as without root or in a container.
  foreach(kind tmpfs overlay ext4 xfs btrfs fat)
    add_test(NAME in_place_${kind}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/posix/filesystems_test.sh ${kind} $<TARGET_FILE:cli_tests>
                     $<TARGET_FILE:mordrin> $<TARGET_FILE:unit_tests>)
    set_tests_properties(in_place_${kind} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()
