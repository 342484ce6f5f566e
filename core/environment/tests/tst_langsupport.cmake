# The test language packs (".ts" under data/langpacks), compiled for the test.
lomvard_test_translations(${_name} ${CMAKE_CURRENT_SOURCE_DIR}/data/langpacks)
