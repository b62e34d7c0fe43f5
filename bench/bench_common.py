"""What the whole-process benchmarks share: their failure, the record tool that makes their
boards, and the page's WebSocket as a browser opens it on joindoor-web."""
import base64
import os
import socket
import subprocess


class Fail(Exception):
    pass


def kvrec(build, kind, path, fields):
    """A record of `kind` at `path` from name=value lines (a text, or a dict of fields)."""
    text = fields if isinstance(fields, str) else "".join(f"{k}={v}\n" for k, v in fields.items())
    r = subprocess.run([os.path.join(build, "kvrec"), "make", "--type", kind, path],
                       input=text.encode(), capture_output=True, timeout=120)
    if r.returncode != 0:
        raise Fail(f"kvrec make {kind} {path}: {r.stderr.decode(errors='replace')}")


def open_websocket(port, token, receive_buffer=None):
    """The page's WebSocket on joindoor-web at 127.0.0.1:`port`, opened with the token's cookie
    and the page's own origin: the socket and what came with the server's answer (its header,
    and any message behind it). A receive buffer size, when given, is set before the request."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    if receive_buffer is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Protocol: joindoor-web\r\n"
                  f"Origin: http://127.0.0.1:{port}\r\n"
                  f"Cookie: joindoor_web_token={token}\r\n\r\n").encode())
    got = b""
    while b"\r\n\r\n" not in got:
        data = sock.recv(4096)
        if not data:
            sock.close()
            raise Fail("joindoor-web refused the socket")
        got += data
    if b" 101 " not in got.split(b"\r\n")[0]:
        sock.close()
        raise Fail(f"joindoor-web answered {got.splitlines()[0]!r}")
    return sock, got


def web_start(stdout):
    """joindoor-web's port and token, from the three lines it prints on starting (None when it
    printed no address). Its output is not a terminal here, so the token is in the file the
    address line names."""
    said = [stdout.readline() for _ in range(3)]
    line = next((s for s in said if " followed by the token in " in s), None)
    if line is None:
        return None
    with open(line.split(" followed by the token in ")[1].strip()) as f:
        return int(line.split()[2].split(":")[2].split("/")[0]), f.read().strip()
