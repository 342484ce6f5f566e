#!/usr/bin/env python3
# A client of the Lomvard server's client service with nothing but Python's
# standard library: it submits a file into a submit point, or routes every
# job waiting in a checkpoint along the connection of the name given.
#
# lomvard-client.py HOST PORT USER PASSWORD FLOW submit SUBMITPOINT FILE
# lomvard-client.py HOST PORT USER PASSWORD FLOW route CHECKPOINT CONNECTIONNAME
import base64, http.client, io, os, re, struct, sys, zipfile
from xml.sax.saxutils import escape

host, port, user, password, flow, command, point, arg = sys.argv[1:9]

def envelope(body):
    return ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:mirabo="http://tempuri.org/mirabo.xsd"><SOAP-ENV:Body>'
            + body + '</SOAP-ENV:Body></SOAP-ENV:Envelope>').encode()

def dime(flags, kind, ident, data):  # one DIME record; flags 0x04 first, 0x02 last
    pad = lambda b: b + b'\0' * (-len(b) % 4)
    head = struct.pack('>BBHHHI', 0x08 | flags, 0x20 if kind.startswith(b'http') else 0x10,
                       0, len(ident), len(kind), len(data))
    return head + pad(ident) + pad(kind) + pad(data)

def call(body, content_type='text/xml; charset=utf-8'):
    connection = http.client.HTTPConnection(host, int(port), timeout=60)
    login = base64.b64encode(('%s:%s' % (user, password)).encode()).decode()
    connection.request('POST', '/', body, {'Content-Type': content_type, 'SOAPAction': '""',
                                           'Authorization': 'Basic ' + login})
    answer = connection.getresponse()
    text = answer.read().decode('utf-8', 'replace')
    fault = re.findall('<faultstring>(.*?)</faultstring>', text)
    if answer.status != 200 or fault:
        sys.exit('%d %s' % (answer.status, fault[0] if fault else text))
    return text

if command == 'submit':
    name = os.path.basename(arg)
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, 'w') as z:
        z.write(arg, name)  # the job at the archive's top level, under the job name
    soap = envelope('<mirabo:SubmitFile><inEntry><flowId>%s</flowId><submitPointId>%s'
                    '</submitPointId><jobName>%s</jobName><jobOrigin>lomvard-client.py'
                    '</jobOrigin></inEntry><inSubmitData href="cid:job"/></mirabo:SubmitFile>'
                    % (escape(flow), escape(point), escape(name)))
    # The answer comes once the job is in the submit point.
    call(dime(0x04, b'http://schemas.xmlsoap.org/soap/envelope/', b'', soap)
         + dime(0x02, b'data/bin', b'cid:job', archive.getvalue()), 'application/dime')
    print('submitted', name)
elif command == 'route':
    where = '<flowId>%s</flowId><checkPointId>%s</checkPointId>' % (escape(flow), escape(point))
    jobs = re.findall('<jobIds>(.*?)</jobIds>', call(envelope(
        '<mirabo:GetCheckpointJobs>%s</mirabo:GetCheckpointJobs>' % where)))
    for job in jobs:
        info = call(envelope('<mirabo:GetCheckpointJobInfo>%s<jobId>%s</jobId>'
                             '</mirabo:GetCheckpointJobInfo>' % (where, job)))
        name = (re.findall('<jobName>(.*?)</jobName>', info) or [''])[0]
        ways = dict((n, i) for i, n in re.findall(
            '<connectionId>(.*?)</connectionId><connectionName>(.*?)</connectionName>', info))
        if arg not in ways:
            # Routed by someone else since the list was read (it is no longer
            # described), or it can't take that connection.
            print('skipped', job, name, '(no longer waiting, or no connection named %s)' % arg)
            continue
        answer = call(envelope('<mirabo:PushCheckpointJob>%s<jobId>%s</jobId><jobInfo>'
                               '<connectionIds>%s</connectionIds><jobName>%s</jobName></jobInfo>'
                               '</mirabo:PushCheckpointJob>' % (where, job, ways[arg], name)))
        if re.search('<param-5>1</param-5>', answer):
            print('routed', job, name)
        else:
            print('skipped', job, name, '(routed by another request meanwhile)')
    if not jobs:
        print('no job waiting')
