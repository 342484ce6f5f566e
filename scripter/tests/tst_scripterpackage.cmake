# The stand-in AppleScript compiler of the script host's tests.
add_dependencies(${_name} fakeosacompile)
target_compile_definitions(${_name} PRIVATE FAKE_OSACOMPILE="$<TARGET_FILE:fakeosacompile>")
