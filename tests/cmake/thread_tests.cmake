# The tests that exercise threads, as an executable of their own for the
# ThreadSanitizer build: compiling every core test under it would not fit the
# CI budget. Labelled "thread".
if(QUARRENDEL_TSAN)
  set(thread_test_sources
    core/async_runtime_test.cpp
    core/event_queue_test.cpp
    app/invoke_handler_test.cpp
    jobs/job_manager_test.cpp
    jobs/job_stress_test.cpp
    app/page_bridge_test.cpp
    core/process_test.cpp
    tools/runtime/helpers/run_helper_test.cpp
    tools/runtime/batch/batch_test.cpp
    tools/runtime/outputs/output_placer_test.cpp
    tools/audio/audio_convert_test.cpp
    state/activity_test.cpp
    tools/files/duplicate_finder_test.cpp
    util/worker_threads_test.cpp
    test_support.cpp
    output_held.cpp)
  list(TRANSFORM thread_test_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_executable(thread_tests ${thread_test_sources})
  add_dependencies(thread_tests hold_helpers invoke)
  target_include_directories(thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(thread_tests PRIVATE ${QUARRENDEL_WARNINGS} ${QUARRENDEL_TEST_CXX_FLAGS})
  target_compile_definitions(thread_tests PRIVATE
    QUARRENDEL_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUARRENDEL_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  target_link_libraries(thread_tests PRIVATE quarrendel_core quarrendel_assets
    GTest::gtest GTest::gtest_main GTest::gmock)
  # The prefix keeps the names apart from the same tests in core_tests.
  gtest_discover_tests(thread_tests
    TEST_PREFIX "tsan."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS thread)
endif()
