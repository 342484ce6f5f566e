# The shipped sample packages, imported by the designer's objects into the
# server program of this build.
add_dependencies(${_name} Lomvard_Service SampleFlows)
target_link_libraries(${_name} PRIVATE ServerProgramPeer)
target_compile_definitions(${_name} PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
# What building the designer program builds first (its targets named by
# add_dependencies), joined by "|".
target_compile_definitions(${_name} PRIVATE
    LOMVARD_DESIGNER_DEPENDENCIES="$<JOIN:$<TARGET_PROPERTY:Lomvard,MANUALLY_ADDED_DEPENDENCIES>,|>")
