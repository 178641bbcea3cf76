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

foreach(group pdf media file)
  list(JOIN ordinary_${group}_tests ":" filter)
  add_test(NAME ordinary.${group}_tools COMMAND core_tests --gtest_filter=${filter}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(ordinary.${group}_tools PROPERTIES
    LABELS ordinary TIMEOUT 1800 ENVIRONMENT QUARRENDEL_TEST_ORDINARY_PASS=1)
endforeach()
