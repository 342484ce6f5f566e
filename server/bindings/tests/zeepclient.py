#!/usr/bin/python3
"""Calls a service of the server through zeep, as a remote client would.

Usage: zeepclient.py <wsdl> <url> <user> <password> <calls.json>

The WSDL is the one the build ships, loaded as it is: a WSDL zeep warns
about fails the run.

calls.json is a list of [operation, {argument: value}]; the script prints
one JSON list with, per call, {"result": ...} or {"fault": code, "string": ...}.
"""
import json
import sys
import warnings

import requests
import zeep
import zeep.exceptions
import zeep.helpers
import zeep.transports


def main():
    wsdl, url, user, password, calls_path = sys.argv[1:6]
    warnings.simplefilter("error")  # a WSDL zeep only half understands fails
    with open(calls_path, encoding="utf-8") as f:
        calls = json.load(f)
    session = requests.Session()
    session.trust_env = False  # never a proxy: the service is on 127.0.0.1
    session.auth = requests.auth.HTTPBasicAuth(user, password)
    transport = zeep.transports.Transport(session=session, timeout=20,
                                          operation_timeout=20)
    client = zeep.Client(wsdl, transport=transport)
    binding = next(iter(next(iter(client.wsdl.services.values())).ports.values())).binding
    service = client.create_service(binding.name, url)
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
