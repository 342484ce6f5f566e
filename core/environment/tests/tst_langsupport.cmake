# Compiles the test language packs (".ts" under data/langpacks) with lrelease
# into ".qm" files under the build folder, keeping their folder layout; the
# test finds them through TEST_PACKS_DIR.
set(_ts_root ${CMAKE_CURRENT_SOURCE_DIR}/data/langpacks)
set(_qm_root ${CMAKE_CURRENT_BINARY_DIR}/${_name}_packs)
file(GLOB_RECURSE _ts_files RELATIVE ${_ts_root} CONFIGURE_DEPENDS ${_ts_root}/*.ts)
set(_qm_files)
foreach(_ts ${_ts_files})
    string(REGEX REPLACE "\\.ts$" ".qm" _qm ${_ts})
    get_filename_component(_qm_dir ${_qm_root}/${_qm} DIRECTORY)
    add_custom_command(OUTPUT ${_qm_root}/${_qm}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_qm_dir}
        COMMAND Qt6::lrelease -silent ${_ts_root}/${_ts} -qm ${_qm_root}/${_qm}
        DEPENDS ${_ts_root}/${_ts} Qt6::lrelease
        VERBATIM)
    list(APPEND _qm_files ${_qm_root}/${_qm})
endforeach()
add_custom_target(${_name}_packs DEPENDS ${_qm_files})
add_dependencies(${_name} ${_name}_packs)
target_compile_definitions(${_name} PRIVATE TEST_PACKS_DIR="${_qm_root}")
