# The test runs the designer and the server program of this build.
add_dependencies(tst_designerprogram Lomvard Lomvard_Service)
target_sources(tst_designerprogram PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/soaprecorder.h
                                           ${CMAKE_CURRENT_SOURCE_DIR}/soaprecorder.cpp)
target_link_libraries(tst_designerprogram PRIVATE ServerProgramPeer)
target_compile_definitions(tst_designerprogram PRIVATE
    LOMVARD_DESIGNER_PROGRAM="$<TARGET_FILE:Lomvard>"
    LOMVARD_SERVICE_DIR="$<TARGET_FILE_DIR:Lomvard_Service>")
