# Generated scripts are run in a script engine to show that argument values
# stay string literals.
target_link_libraries(tst_conditions PRIVATE Qt6::Qml)
