# Colours are checked against Qt's own colour parser; only this test links
# Qt Gui, the core library does not.
target_link_libraries(tst_envmanager PRIVATE Qt6::Gui)
