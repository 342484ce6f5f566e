# Reads the log database through a connection of its own.
target_link_libraries(tst_logdatabase PRIVATE Qt6::Sql)
target_link_libraries(tst_logdatabase PRIVATE SQLite::SQLite3)
