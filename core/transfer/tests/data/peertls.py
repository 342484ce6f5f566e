# What the POP3 and SMTP test peers share: their options, the TLS context
# of a certificate-and-key file, and the record of what they receive.
import ssl
import sys

arguments = sys.argv[1:]


def option(name):
    """The value after the option `name` among the arguments, or None."""
    return arguments[arguments.index(name) + 1] if name in arguments else None


def tls_context(pem):
    """A server context with the certificate and key of `pem`, or None."""
    if not pem:
        return None
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(pem)
    return context


record_file = option("--record")


def record(data):
    """Appends received bytes (or a session marker) to the record file."""
    if record_file:
        with open(record_file, "ab") as f:
            f.write(data)
