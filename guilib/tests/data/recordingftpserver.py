# An FTP server that refuses every log-on and repeats the password it got in
# its refusal, as careless servers do; every command line it receives is
# written to RECORD_FILE. Listens on 127.0.0.1 at a free port (printed as
# "PORT <n>").
# Usage: recordingftpserver.py RECORD_FILE
import socket
import sys
import threading

record_path = sys.argv[1]
lock = threading.Lock()


def record(line):
    with lock:
        with open(record_path, "a", encoding="latin-1") as out:
            out.write(line + "\n")


def serve(connection):
    stream = connection.makefile("rwb", buffering=0)

    def reply(text):
        stream.write((text + "\r\n").encode("latin-1"))

    reply("220 Recording server ready")
    for raw in stream:
        line = raw.decode("latin-1").rstrip("\r\n")
        record(line)
        command, _, argument = line.partition(" ")
        command = command.upper()
        if command == "USER":
            reply("331 Password required for " + argument)
        elif command == "PASS":
            reply("530 Login incorrect with password " + argument)
        elif command == "QUIT":
            reply("221 Goodbye")
            break
        else:
            reply("530 Please log in first")
    connection.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("PORT %d" % listener.getsockname()[1], flush=True)
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
