# The layer check tried on copies of src/ with one fault each
# (tests/scripts/check_layers_test.sh); it needs no build.
add_test(NAME LayerCheck.FailsOnEachKindOfUpwardIncludeAndOnAFolderOutsideTheOrder
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/check_layers_test.sh)
set_tests_properties(LayerCheck.FailsOnEachKindOfUpwardIncludeAndOnAFolderOutsideTheOrder PROPERTIES LABELS core)
