# The server program of this build with the build's own plug-ins.
add_dependencies(tst_paneconfigurators Lomvard_Service)
foreach(_plugin dvAcrobat dvPhotoshop dvIllustrator dvInDesign dvDistiller)
    if(TARGET ${_plugin})
        add_dependencies(tst_paneconfigurators ${_plugin})
    endif()
endforeach()
target_compile_definitions(tst_paneconfigurators PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_paneconfigurators PRIVATE ServerProgramPeer DesignerScenario)
