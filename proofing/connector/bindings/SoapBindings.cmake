# Generates gSOAP bindings from the service declaration at build time.
#   pelvar_soap_bindings(<target> <prefix> PUBLIC|PRIVATE)
# runs soapcpp2 on bindings/pelvarservice.h with <prefix> as file prefix and
# C++ namespace, adds the generated serialisers, client stubs and server
# skeletons to <target> and its generated folder to the include path (with
# the given visibility), so a
# source includes "<prefix>H.h". Two prefixes live side by side in one
# program; the runtime's global serialisers come from the connector library.
set(PELVAR_BINDINGS_DIR ${CMAKE_CURRENT_LIST_DIR})

# The service namespace URI: written once, in the declaration header.
file(STRINGS ${PELVAR_BINDINGS_DIR}/pelvarservice.h _ns_line
     REGEX "^//gsoap nspalendi service namespace:")
string(REGEX REPLACE "^//gsoap nspalendi service namespace: *([^ ]+).*$" "\\1"
       PELVAR_SERVICE_NAMESPACE "${_ns_line}")

find_program(SOAPCPP2_EXECUTABLE soapcpp2 REQUIRED)

# soapcpp2 runs in the output folder on a relative path to the header, so the
# generated files carry no clone's absolute path and ccache shares them.
function(pelvar_soap_run out_dir prefix header outputs fix)
    file(MAKE_DIRECTORY ${out_dir})
    set(_fix)
    if(fix)
        string(REPLACE ";" "|" _files "${fix}")
        set(_fix COMMAND ${CMAKE_COMMAND} "-DFILES=${_files}" -P ${PELVAR_BINDINGS_DIR}/FixWireForm.cmake)
    endif()
    file(RELATIVE_PATH _relative ${out_dir} ${header})
    add_custom_command(OUTPUT ${outputs}
        # -t: every value carries its xsi:type; -L -x -w: no library,
        # sample or schema files; -n: the prefix names the namespace table.
        COMMAND ${SOAPCPP2_EXECUTABLE} -t -L -x -w -n -p${prefix} ${ARGN} ${_relative}
        ${_fix}
        WORKING_DIRECTORY ${out_dir}
        DEPENDS ${header} ${PELVAR_BINDINGS_DIR}/pelvarservice.h ${PELVAR_BINDINGS_DIR}/FixWireForm.cmake
        COMMENT "Generating SOAP bindings ${prefix}"
        VERBATIM)
endfunction()

function(pelvar_soap_bindings target prefix visibility)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_gen)
    set(_out ${_dir}/${prefix}C.cpp ${_dir}/${prefix}Client.cpp ${_dir}/${prefix}Server.cpp
             ${_dir}/${prefix}H.h ${_dir}/${prefix}Stub.h)
    set(_sources ${_dir}/${prefix}C.cpp ${_dir}/${prefix}Client.cpp ${_dir}/${prefix}Server.cpp)
    pelvar_soap_run(${_dir} ${prefix} ${PELVAR_BINDINGS_DIR}/pelvarservice.h "${_out}" "${_sources}" -q${prefix})
    # Generated code: not ours to warn about.
    set_source_files_properties(${_sources} PROPERTIES COMPILE_OPTIONS "-w" SKIP_AUTOGEN ON)
    target_sources(${target} PRIVATE ${_sources})
    target_include_directories(${target} ${visibility} ${_dir})
endfunction()

function(pelvar_soap_env target)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/env_gen)
    set(_out ${_dir}/envC.cpp ${_dir}/envH.h ${_dir}/envStub.h)
    pelvar_soap_run(${_dir} env ${PELVAR_BINDINGS_DIR}/pelvarenv.h "${_out}" "" -CS)
    set_source_files_properties(${_dir}/envC.cpp PROPERTIES COMPILE_OPTIONS "-w" SKIP_AUTOGEN ON)
    target_sources(${target} PRIVATE ${_dir}/envC.cpp)
endfunction()
