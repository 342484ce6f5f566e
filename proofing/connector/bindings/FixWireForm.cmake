# Run on the generated bindings (cmake -DFILES=<a|b|c> -P FixWireForm.cmake):
# gives them the service's wire form where the runtime's modes do not.
# - The message element of every call and answer is written under its local
#   name with its namespace as default namespace (pelvar_default_ns).
# - An absent array (null item pointer) is left out, no empty element.
# - An array element carries xsi:type "SOAP-ENC:Array" before its
#   SOAP-ENC:arrayType.
# - Strings go out as Latin-1 with character references (pelvar_outstring).
string(REPLACE "|" ";" FILES "${FILES}")
foreach(_file ${FILES})
    file(READ ${_file} _text)
    set(_before "${_text}")
    if(_file MATCHES "(Client|Server)\\.cpp$")
        string(REGEX REPLACE "(soap_put_[A-Za-z0-9_]+\\(soap, &[A-Za-z0-9_]+, )(\"[A-Za-z]+:[^\"]+\")"
               "\\1pelvar_default_ns(soap, \\2)" _text "${_text}")
        string(REGEX REPLACE "(result\\.soap_put\\(soap, )(\"[A-Za-z]+:[^\"]+\")"
               "\\1pelvar_default_ns(soap, \\2)" _text "${_text}")
        string(REPLACE "#include \"" "#include \"proofing/connector/bindings/pelvarwireform.h\"\n#include \""
               _text "${_text}")
    else()
        string(REPLACE "\tint i, n = a->__size;\n\tchar *t = a->__ptr ? soap_putsizesoffsets("
               "\tint i, n = a->__size;\n\tif (!a->__ptr)\n\t\treturn SOAP_OK;\n\tchar *t = a->__ptr ? soap_putsizesoffsets("
               _text "${_text}")
        string(REPLACE "if (soap_array_begin_out(soap, tag, id, t, NULL))"
               "if (soap_set_attr(soap, \"xsi:type\", \"SOAP-ENC:Array\", 1) || soap_set_attr(soap, \"SOAP-ENC:arrayType\", t, 1) || soap_element_begin_out(soap, tag, id, NULL))"
               _text "${_text}")
        string(REGEX REPLACE "return soap_outstring\\(soap, tag, id, a, type, (SOAP_TYPE_[A-Za-z0-9_]+_xsd__string)\\);"
               "return pelvar_outstring(soap, tag, id, a, type, \\1);" _text "${_text}")
        string(REPLACE "#include \"" "#include \"proofing/connector/bindings/pelvarwireform.h\"\n#include \""
               _text "${_text}")
    endif()
    if(_text STREQUAL _before)
        message(FATAL_ERROR "FixWireForm: nothing to change in ${_file}")
    endif()
    file(WRITE ${_file} "${_text}")
endforeach()
