# Accepts connections and never says a word: a hung server.
import socket
import time

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("PORT %d" % listener.getsockname()[1], flush=True)
held = []
deadline = time.time() + 120
listener.settimeout(1)
while time.time() < deadline:
    try:
        connection, _ = listener.accept()
        held.append(connection)
    except socket.timeout:
        pass
