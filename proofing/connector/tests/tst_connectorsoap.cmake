add_dependencies(tst_connectorsoap PelvarStandinServer Pelvar PelvarHostProbe)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
target_compile_definitions(tst_connectorsoap PRIVATE
    STANDIN_SERVER_PATH="$<TARGET_FILE:PelvarStandinServer>"
    PELVAR_PATH="$<TARGET_FILE:Pelvar>"
    PELVAR_HOST_PATH="$<TARGET_FILE:PelvarHostProbe>"
    PELVAR_CLIENT_LIBRARY="$<TARGET_FILE:PelvarClient>"
    PYTHON3_PATH="${Python3_EXECUTABLE}")
# The fixed local ports (50006 and up): a private network namespace where the
# machine allows one; otherwise no two programs of the suite use them at once.
set_tests_properties(tst_connectorsoap PROPERTIES RESOURCE_LOCK proofing_callback_ports)
