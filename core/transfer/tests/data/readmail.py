# Prints what Python's email package reads in a stored mail, as JSON.
# Usage: readmail.py FILE
import hashlib
import json
import sys
from email import message_from_bytes, policy
from email.header import decode_header, make_header

data = open(sys.argv[1], "rb").read()
msg = message_from_bytes(data, policy=policy.default)
raw = message_from_bytes(data, policy=policy.compat32)


def describe(part):
    payload = part.get_payload(decode=True) or b""
    item = {
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "encoding": part.get("Content-Transfer-Encoding"),
        "disposition": part.get_content_disposition(),
        "filename": None,
        "size": len(payload),
        "sha1": hashlib.sha1(payload).hexdigest(),
        "text": None,
    }
    try:
        name = part.get_filename()
        # Mail programs read encoded words in a quoted file name too.
        item["filename"] = str(make_header(decode_header(name))) if name else name
    except Exception as error:  # noqa: BLE001 - reported to the test
        item["filename"] = "<error %s>" % error
    if part.get_content_maintype() == "text":
        item["text"] = part.get_content()
    return item


out = {
    "from": str(msg["From"]),
    "to": str(msg["To"]),
    "cc": str(msg["Cc"]) if msg["Cc"] is not None else None,
    "subject": str(msg["Subject"]),
    "date": raw["Date"],
    "mime_version": raw["MIME-Version"],
    "raw_subject": raw["Subject"],
    "raw_from": raw["From"],
    "type": msg.get_content_type(),
    "defects": [str(d) for d in msg.defects],
    "parts": [describe(p) for p in msg.iter_parts()] if msg.is_multipart() else [describe(msg)],
    "raw_part_headers": [str(list(p.items())) for p in raw.walk()][1:],
}
print(json.dumps(out))
