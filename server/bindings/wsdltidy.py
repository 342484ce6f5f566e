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
- An operation whose answer is a list (a response struct of one
  std::vector member) sends one element per item, which no rpc part can
  describe (a part is one element): such an operation is described as
  document/literal, its request and response elements declared in the
  schema with the same names and members (a list one "maxOccurs" unbounded),
  which is the same XML on the wire.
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


def xml_type(cpp, prefix):
    """The XML type of a C++ parameter type, with whether it is a list."""
    cpp = re.sub(r"^struct\s+", "", cpp.strip())
    vector = re.match(r"^std::vector<\s*([\w:]+)\s*>$", cpp)
    inner = vector.group(1) if vector else cpp
    xml = SCALARS.get(inner, prefix + ":" + inner)
    return xml, bool(vector)


def list_operations(header, prefix):
    """Maps each operation whose response struct holds one std::vector to
    ([(input name, xml type, is list)], (output name, xml type))."""
    with open(header, encoding="utf-8") as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    responses = {}
    for match in re.finditer(r"struct\s+" + prefix + r"__(\w+)\s*\{\s*std::vector<\s*([\w:]+)\s*>\s*(\w+)\s*;\s*\}",
                             text):
        responses[match.group(1)] = (match.group(3), SCALARS.get(match.group(2), prefix + ":" + match.group(2)))
    operations = {}
    for match in re.finditer(r"\bint\s+" + prefix + r"__(\w+)\s*\(([^;]*)\)\s*;", text):
        operation, parameters = match.group(1), [p.strip() for p in match.group(2).split(",")]
        out = re.match(r"(?:struct\s+)?" + prefix + r"__(\w+)\s*&\s*\w+$", parameters[-1])
        if not out or out.group(1) not in responses:
            continue
        inputs = []
        for parameter in parameters[:-1]:
            named = re.match(r"(.+?)\s*(\w+)$", parameter)
            xml, is_list = xml_type(named.group(1), prefix)
            inputs.append((named.group(2), xml, is_list))
        operations[operation] = (inputs, responses[out.group(1)])
    return operations


def as_documents(wsdl, operations, prefix):
    """Describes the list operations as document/literal (see above)."""
    declared = []
    for operation, (inputs, (out_name, out_type)) in sorted(operations.items()):
        port = re.search(r'<operation name="%s">.*?<input message="tns:(\w+)"/>\s*'
                         r'<output message="tns:(\w+)"/>' % operation, wsdl, re.S)
        if not port:
            raise SystemExit("wsdltidy: no port type operation " + operation)
        request, response = port.group(1), port.group(2)

        def members(parts):
            return "".join('<element name="%s" type="%s" minOccurs="%s" maxOccurs="%s"/>'
                           % (name, xml, "0" if many else "1", "unbounded" if many else "1")
                           for name, xml, many in parts)
        declared.append('    <element name="%s"><complexType><sequence>%s</sequence></complexType></element>\n'
                        % (operation, members(inputs)))
        declared.append('    <element name="%sResponse"><complexType><sequence>%s</sequence></complexType>'
                        '</element>\n' % (operation, members([(out_name, out_type, True)])))
        for message, element in ((request, operation), (response, operation + "Response")):
            wsdl, count = re.subn(r'<message name="%s">.*?</message>' % message,
                                  '<message name="%s">\n  <part name="parameters" element="%s:%s"/>\n</message>'
                                  % (message, prefix, element), wsdl, flags=re.S)
            if count != 1:
                raise SystemExit("wsdltidy: no message " + message)
        binding = re.compile(r'(<operation name="%s">\s*<SOAP:operation )style="rpc"(.*?</operation>)' % operation,
                             re.S)
        found = binding.search(wsdl)
        if not found:
            raise SystemExit("wsdltidy: no binding operation " + operation)
        body = re.sub(r'(<SOAP:body use="literal") namespace="[^"]*"', r"\1", found.group(2))
        wsdl = wsdl[:found.start()] + found.group(1) + 'style="document"' + body + wsdl[found.end():]
    schema = wsdl.index("</schema>")
    return wsdl[:schema] + "".join(declared) + "  " + wsdl[schema:]


def tidy(wsdl, types, prefix, port, operations=None):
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
    if operations:
        wsdl = as_documents(wsdl, operations, prefix)
    return wsdl


def main():
    header, prefix, port, source, target = sys.argv[1:6]
    with open(source, encoding="utf-8") as f:
        wsdl = f.read()
    wsdl = tidy(wsdl, output_types(header, prefix), prefix, port, list_operations(header, prefix))
    with open(target, "w", encoding="utf-8") as f:
        f.write(wsdl)


if __name__ == "__main__":
    main()
