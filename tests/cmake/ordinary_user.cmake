# The ordinary pass (label "ordinary"): the core tests that run the program
# through the invoke driver, once more with the program as an ordinary user
# without privileges (uid 65534 through setpriv when the tests run as root)
# on the files the tests made as root: read-only to that user, another
# user's, in folders that user cannot change except where the job writes
# (tests/programs/invoke_driver.h). The window walk that does the same runs
# in the window tree (tests/shell/CMakeLists.txt).
#
# A test that runs the program through the driver is named for it
# ("..._ThroughTheDriver"); the others that do are listed by name here.
if(NOT QUARRENDEL_CORE_TESTS)
  return()
endif()

set(ordinary_pdf_tests
  PdfVerdictTest.*
  PdfMergeTest.AFileOfAnotherKindIsNamedAsSkippedWithItsReason
  PdfPasswordTest.AnEmptyFolderTextIntoAFolderAsksForAFolderAndWritesNothingWhereTheProgramRuns)
set(ordinary_media_tests
  *_ThroughTheDriver
  AudioEditTest.AnEditCutShortIsAFailedFileAndIsNotSaved_WithCuttingStandIn
  VideoEditTest.AFadeOutEndsInBlackOnALongerClip
  VideoFromAudioTest.EveryAudioFileIsNamedAsNotCheckedNotAsUnreadable_WithFfprobeStandInThatCannotStart
  VideoMergeTest.AFailedMergeSaysFfmpegsLastMeaningfulLine_WithFfmpegStandInThatAsksForAnUnknownEncoder)
set(ordinary_file_tests
  HeldOutputNames.*
  CleanupDiskFigures.*
  TempCleanerScan.TheScansFigureIsWhatTheCleanUpRemovesAndTheKeptSpaceIsBesideIt)

# Listed only where core_tests is built: the thread sanitizer tree builds
# only its own executable.
set(ordinary_list "")
foreach(group pdf media file)
  list(JOIN ordinary_${group}_tests ":" filter)
  string(APPEND ordinary_list
    "if(EXISTS [==[$<TARGET_FILE:core_tests>]==])\n"
    "  add_test([==[ordinary.${group}_tools]==] [==[$<TARGET_FILE:core_tests>]==] [==[--gtest_filter=${filter}]==])\n"
    "  set_tests_properties([==[ordinary.${group}_tools]==] PROPERTIES LABELS ordinary TIMEOUT 1800\n"
    "    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] ENVIRONMENT QUARRENDEL_TEST_ORDINARY_PASS=1)\n"
    "endif()\n")
endforeach()
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/ordinary_user_tests.cmake" CONTENT "${ordinary_list}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/ordinary_user_tests.cmake")
