# Reads and prepares the database file through a connection of its own.
target_link_libraries(tst_jobdatabase PRIVATE Qt6::Sql)
target_link_libraries(tst_jobdatabase PRIVATE SQLite::SQLite3)
