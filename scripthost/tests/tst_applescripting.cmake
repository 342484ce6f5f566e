# The stand-ins for the AppleScript compiler and script program.
add_executable(fakeosacompile ${CMAKE_CURRENT_SOURCE_DIR}/fakeosa/fakeosacompile.cpp)
add_executable(fakeosascript ${CMAKE_CURRENT_SOURCE_DIR}/fakeosa/fakeosascript.cpp)
target_link_libraries(fakeosascript PRIVATE Quarro Qt6::Core)
add_dependencies(${_name} fakeosacompile fakeosascript)
target_compile_definitions(${_name} PRIVATE
    FAKE_OSACOMPILE="$<TARGET_FILE:fakeosacompile>"
    FAKE_OSASCRIPT="$<TARGET_FILE:fakeosascript>")
