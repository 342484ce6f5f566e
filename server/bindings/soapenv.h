// The SOAP runtime's own header and fault records, generated once into the
// global namespace and shared by every service binding of a program (each
// binding has a C++ namespace of its own). The value types whose writers and
// readers are the project's own (soapvalues.cpp) are declared here too, so
// that every binding uses the one global set.

extern typedef std::wstring xsd__wstring;
extern typedef std::string xsd__string;
extern typedef bool xsd__bool;
extern typedef int xsd__int;
