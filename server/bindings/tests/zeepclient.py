#!/usr/bin/python3
"""Calls the client service through zeep, as a remote user's client would.

Usage: zeepclient.py <wsdl> <url> <user> <password> <calls.json>

The WSDL is the one soapcpp2 writes for the service. Its text type
"xsd:wstring" and flag type "xsd:bool" are no XML Schema types, so this
copy names them "xsd:string" and "xsd:boolean" (texts and flags travel
untyped either way), and "xsd:int64" becomes "xsd:long".

calls.json is a list of [operation, {argument: value}]; the script prints
one JSON list with, per call, {"result": ...} or {"fault": code, "string": ...}.
"""
import json
import os
import sys
import tempfile

import requests
import zeep
import zeep.exceptions
import zeep.helpers
import zeep.transports


def main():
    wsdl, url, user, password, calls_path = sys.argv[1:6]
    with open(wsdl, encoding="utf-8") as f:
        text = f.read()
    text = (text.replace('"xsd:wstring"', '"xsd:string"')
                .replace('"xsd:bool"', '"xsd:boolean"')
                .replace('"xsd:int64"', '"xsd:long"'))
    with open(calls_path, encoding="utf-8") as f:
        calls = json.load(f)
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "mirabo.wsdl")
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text)
        session = requests.Session()
        session.trust_env = False  # never a proxy: the service is on 127.0.0.1
        session.auth = requests.auth.HTTPBasicAuth(user, password)
        transport = zeep.transports.Transport(session=session, timeout=20,
                                              operation_timeout=20)
        client = zeep.Client(copy, transport=transport)
        service = client.create_service("{http://tempuri.org/mirabo.xsd}mirabo", url)
        results = []
        for name, arguments in calls:
            try:
                answer = getattr(service, name)(**arguments)
                results.append({"result": zeep.helpers.serialize_object(answer, dict)})
            except zeep.exceptions.Fault as fault:
                results.append({"fault": fault.code, "string": fault.message})
    json.dump(results, sys.stdout, default=str)


if __name__ == "__main__":
    main()
