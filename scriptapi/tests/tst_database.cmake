# The test reaches a SQLite database through the ODBC driver manager, with
# the SQLite ODBC driver that Debian's libsqliteodbc installs; it seeds the
# database through Qt's own SQLite driver.
find_file(LOMVARD_SQLITE_ODBC_DRIVER libsqlite3odbc.so
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc /usr/lib/odbc
    NO_DEFAULT_PATH)
if(NOT LOMVARD_SQLITE_ODBC_DRIVER)
    set(LOMVARD_SQLITE_ODBC_DRIVER "")
endif()
target_compile_definitions(tst_database PRIVATE
    SQLITE_ODBC_DRIVER="${LOMVARD_SQLITE_ODBC_DRIVER}")
target_link_libraries(tst_database PRIVATE Qt6::Sql)
target_sources(tst_database PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/databasetestsupport.h)
