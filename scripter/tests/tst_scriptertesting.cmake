# The script host's stand-in AppleScript compiler and script program.
add_dependencies(${_name} fakeosacompile fakeosascript)
target_compile_definitions(${_name} PRIVATE FAKE_OSACOMPILE="$<TARGET_FILE:fakeosacompile>"
    FAKE_OSASCRIPT="$<TARGET_FILE:fakeosascript>")
