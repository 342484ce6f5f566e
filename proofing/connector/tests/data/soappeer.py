#!/usr/bin/env python3
"""A scripted SOAP peer for the connector's tests.

Listens on 127.0.0.1, records every HTTP request it receives (one JSON line
per request in the record file, written before the answer goes out) and
answers from a table of canned answers keyed by the local name of the first
element of the SOAP Body. Each key holds a list: the answers are used in
turn and the last one repeats. An answer is one of
  {"int": N}                         a "<op>Response" wrapper with "result"
  {"struct": "sLogin", "fields": {name: [xsd type, text], ...}}
  {"fault": "text"}                  a SOAP fault, HTTP 500
  {"raw": "envelope text"}           sent as it stands with HTTP 200
  {"none": true}                     closes the connection without answer
  {"hang": seconds}                  holds the connection silent, then closes it
  {"dribble": [length, interval]}    HTTP 200 announcing `length` bytes, then one
                                     byte every `interval` seconds
  {"random": count}                  `count` random bytes instead of an answer
  {"cut": true}                      a whole answer announced, half of it sent
  {"nested": depth}                  an answer with `depth` nested elements
  {"announce": length}               HTTP 200 announcing `length` bytes, the
                                     start of an envelope, then silence
Unknown operations get a fault. The port is written to standard output as
"PORT <n>" once the socket listens. The test ends the peer by its pid.
"""
import argparse
import json
import random
import re
import socketserver
import sys
import threading
import time

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
            'xmlns:nspalendi="{ns}"><SOAP-ENV:Body>{body}</SOAP-ENV:Body></SOAP-ENV:Envelope>')

BODY_START = re.compile(rb'<(?:[A-Za-z0-9_-]+:)?Body[^>]*>\s*<(?:([A-Za-z0-9_-]+):)?([A-Za-z0-9_.-]+)')


class Peer:
    def __init__(self, namespace, answers, record):
        self.namespace = namespace
        self.answers = answers
        self.record = record
        self.lock = threading.Lock()
        self.used = {}

    def next_answer(self, op):
        with self.lock:
            queue = self.answers.get(op)
            if not queue:
                return None
            index = self.used.get(op, 0)
            self.used[op] = index + 1
            return queue[min(index, len(queue) - 1)]

    def write_record(self, entry):
        with self.lock:
            with open(self.record, 'a', encoding='utf-8') as out:
                out.write(json.dumps(entry) + '\n')
                out.flush()

    def envelope(self, body):
        return ENVELOPE.format(ns=self.namespace, body=body)

    def render(self, op, answer):
        if answer is None or 'fault' in answer:
            text = answer['fault'] if answer else "Method '%s' not implemented" % op
            body = ('<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>'
                    '<faultstring>%s</faultstring></SOAP-ENV:Fault>' % text)
            return 500, self.envelope(body)
        if 'raw' in answer:
            return 200, answer['raw']
        if 'int' in answer:
            body = ('<{op}Response xmlns="{ns}"><result xsi:type="xsd:int">{v}</result></{op}Response>'
                    .format(op=op, ns=self.namespace, v=answer['int']))
            return 200, self.envelope(body)
        if 'base64' in answer:
            body = ('<{op}Response xmlns="{ns}"><result xsi:type="xsd:base64Binary">{v}</result></{op}Response>'
                    .format(op=op, ns=self.namespace, v=answer['base64']))
            return 200, self.envelope(body)
        if 'struct' in answer:
            fields = ''.join('<{n} xsi:type="{t}">{v}</{n}>'.format(n=name, t=typ, v=value)
                             for name, (typ, value) in answer['fields'].items())
            body = ('<{s} xmlns="http://www.w3.org/2001/XMLSchema" xsi:type="xsd:{s}">{f}</{s}>'
                    .format(s=answer['struct'], f=fields))
            return 200, self.envelope(body)
        return 500, self.envelope('')


class Handler(socketserver.StreamRequestHandler):
    timeout = 10

    def handle(self):
        peer = self.server.peer
        head = b''
        while b'\r\n\r\n' not in head:
            chunk = self.rfile.readline(65536)
            if not chunk:
                return
            head += chunk
        lines = head.decode('latin-1').split('\r\n')
        headers = {}
        for line in lines[1:]:
            if ':' in line:
                name, value = line.split(':', 1)
                headers[name.strip().lower()] = value.strip()
        length = int(headers.get('content-length', '0'))
        body = self.rfile.read(length) if length > 0 else b''
        match = BODY_START.search(body)
        op = match.group(2).decode('latin-1') if match else ''
        peer.write_record({'request': lines[0], 'headers': headers, 'op': op,
                           'body': body.decode('latin-1')})
        answer = peer.next_answer(op)
        if answer is not None and answer.get('none'):
            return
        if answer is not None and 'hang' in answer:
            time.sleep(float(answer['hang']))
            return
        if answer is not None and self.hostile(op, answer):
            return
        status, text = peer.render(op, answer)
        data = text.encode('utf-8')
        reason = 'OK' if status == 200 else 'Internal Server Error'
        self.wfile.write(('HTTP/1.1 %d %s\r\nContent-Type: text/xml; charset=utf-8\r\n'
                          'Content-Length: %d\r\nConnection: close\r\n\r\n' % (status, reason, len(data)))
                         .encode('latin-1') + data)
        self.wfile.flush()


    def send(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
            return True
        except OSError:
            return False

    def head(self, length):
        return ('HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n'
                'Content-Length: %d\r\nConnection: close\r\n\r\n' % length).encode('latin-1')

    # The answers of a broken or hostile server; each is bounded in time
    # (at most about a minute) so that the peer never outlives its test.
    def hostile(self, op, answer):
        if 'dribble' in answer:
            length, interval = answer['dribble']
            if not self.send(self.head(int(length))):
                return True
            for _ in range(min(int(length), int(60 / float(interval)) + 1)):
                time.sleep(float(interval))
                if not self.send(b' '):
                    break
            return True
        if 'random' in answer:
            rng = random.Random(117)
            self.send(bytes(rng.randrange(256) for _ in range(int(answer['random']))))
            return True
        if 'cut' in answer:
            body = self.server.peer.envelope('<%sResponse xmlns="%s"><result>2</result></%sResponse>'
                                             % (op, self.server.peer.namespace, op)).encode()
            self.send(self.head(len(body)) + body[:len(body) // 2])
            return True
        if 'nested' in answer:
            depth = int(answer['nested'])
            start, end = self.server.peer.envelope('{}').split('{}')
            body = (start.encode() + ('<%sResponse xmlns="%s">' % (op, self.server.peer.namespace)).encode()
                    + b'<a>' * depth)
            tail = ('</%sResponse>' % op + end).encode()
            if self.send(self.head(len(body) + 4 * depth + len(tail)) + body):
                self.send(b'</a>' * depth + tail)
            return True
        if 'announce' in answer:
            start = self.server.peer.envelope('<%sResponse xmlns="%s"><result>'
                                              % (op, self.server.peer.namespace)).split('</SOAP-ENV:Body>')[0].encode()
            if self.send(self.head(int(answer['announce'])) + start):
                self.connection.settimeout(60)
                try:
                    self.connection.recv(1)
                except OSError:
                    pass
            return True
        return False


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--namespace', required=True)
    parser.add_argument('--answers', required=True, help='JSON file of canned answers')
    parser.add_argument('--record', required=True, help='file receiving one JSON line per request')
    args = parser.parse_args()
    with open(args.answers, encoding='utf-8') as f:
        answers = json.load(f)
    answers = {op: (value if isinstance(value, list) else [value]) for op, value in answers.items()}
    server = Server(('127.0.0.1', args.port), Handler)
    server.peer = Peer(args.namespace, answers, args.record)
    sys.stdout.write('PORT %d\n' % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == '__main__':
    main()
