#!/usr/bin/python3
"""Turns the WSDL that soapcpp2 writes for a service into one that standard
SOAP clients load as it is.

Usage: wsdltidy.py <service header> <prefix> <port> <soapcpp2 wsdl> <output wsdl>

What soapcpp2 writes and what changes (the messages on the wire stay the
same: only their description is made standard):
- The binding's value types are named after their C++ typedefs: "xsd:wstring"
  and "xsd:bool" are no XML Schema types; they are "xsd:string" and
  "xsd:boolean", and "xsd:int64" is "xsd:long".
- An rpc operation's single output parameter becomes a part that refers to
  an element of the parameter's name that the schema never declares (and
  that several operations would declare with different types); such a part
  gets the parameter's type, as rpc/literal parts do.
- The rpc bindings name a body part "Body" that no rpc message has; the body
  then carries every part.
- The address names port 80 of localhost; it names the service's default
  port instead (a client still sets the server's real address).
"""
import re
import sys

SCALARS = {
    "xsd__wstring": "xsd:string",
    "xsd__string": "xsd:string",
    "xsd__bool": "xsd:boolean",
    "xsd__int": "xsd:int",
    "xsd__int64": "xsd:long",
    "LONG64": "xsd:long",
}


def output_types(header, prefix):
    """Maps "operation::parameter" to the XML type of that output."""
    with open(header, encoding="utf-8") as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    types = {}
    for match in re.finditer(r"\bint\s+" + prefix + r"__(\w+)\s*\(([^;]*)\)\s*;", text):
        operation, parameters = match.group(1), match.group(2)
        last = parameters.split(",")[-1].strip()
        out = re.match(r"(?:struct\s+)?([\w:<>]+)\s*&\s*(\w+)$", last)
        if not out:
            continue
        cpp, name = out.group(1), out.group(2)
        xml = SCALARS.get(cpp)
        if xml is None and re.match(r"^\w+$", cpp):
            xml = prefix + ":" + cpp
        if xml:
            types[operation + "::" + name] = xml
    return types


def tidy(wsdl, types, prefix, port):
    for old, new in (("xsd:wstring", "xsd:string"), ("xsd:bool", "xsd:boolean"),
                     ("xsd:int64", "xsd:long")):
        wsdl = wsdl.replace('"' + old + '"', '"' + new + '"')

    missing = []

    def part(match):
        name, operation = match.group(1), match.group(2)
        xml = types.get(operation + "::" + name)
        if xml is None:
            missing.append(operation + "::" + name)
            return match.group(0)
        return '<part name="%s" type="%s"/><!-- %s__%s::%s -->' % (
            name, xml, prefix, operation, name)

    wsdl = re.sub(r'<part name="(\w+)" element="' + prefix + r':\1"/><!-- ' + prefix
                  + r'__(\w+)::\1 -->', part, wsdl)
    if missing:
        raise SystemExit("wsdltidy: no type for the outputs " + ", ".join(missing))
    if 'style="rpc"' in wsdl:
        wsdl = wsdl.replace(' parts="Body"', "")
    wsdl = wsdl.replace('location="http://localhost:80"',
                        'location="http://localhost:%s"' % port)
    return wsdl


def main():
    header, prefix, port, source, target = sys.argv[1:6]
    with open(source, encoding="utf-8") as f:
        wsdl = f.read()
    wsdl = tidy(wsdl, output_types(header, prefix), prefix, port)
    with open(target, "w", encoding="utf-8") as f:
        f.write(wsdl)


if __name__ == "__main__":
    main()
