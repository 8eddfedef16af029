#!/usr/bin/env python3
"""A scripted HTTP server for the HTTP client's tests (standard library only).

Usage: http_peer.py DIR SCRIPTFILE

Listens on 127.0.0.1 (or ::1) at as many ports as the script names (the system chooses them) and writes
them, one a line, to DIR/ports. SCRIPTFILE is a JSON list of exchanges, played in order:

  {"listener": N,       which port (default 0)
   "response": TEXT,    the bytes sent back (each character U+0000..U+00FF is one byte);
                        "{PORT1}" and the like become that listener's port
   "close": BOOL,       close the connection after the response (default true)
   "reset": BOOL,       close it with a reset instead (SO_LINGER 0): the client's read fails
                        rather than meeting the end (default false)
   "new": BOOL}         accept a new connection first (default true)

SCRIPTFILE may also be an object {"exchanges": [...], "tls": {"N": [CERT, KEY]}, "ipv6": [N]}:
listener N then speaks TLS (each connection accepted there is handshaken with that PEM certificate
and key), or listens on ::1 instead of 127.0.0.1.

Each exchange reads one request from the client: the request line and header lines up to the
empty line, then a body of its Content-Length. Request N (from 0) is written as it arrives to
DIR/request-N (the exact bytes); for a body of type application/x-www-form-urlencoded,
DIR/form-N holds the body as urllib.parse.parse_qs decodes it (UTF-8), one "name TAB value"
line per value. DIR/count holds the number of requests read when the peer ends. The peer
exits 0 when every exchange ran, 1 otherwise (the reason on stderr).
"""
import json
import os
import socket
import ssl
import struct
import sys
import urllib.parse

from peer_process import accept, listen, recv_body, write_atomically


def read_request(conn, pending):
    data = pending
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError("client closed inside a request's header block: %r" % data)
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    head += b"\r\n\r\n"
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        if b":" in line:
            name, _, value = line.partition(b":")
            headers[name.strip().lower()] = value.strip()
    if headers.get(b"transfer-encoding", b"").lower() == b"chunked":
        raise ValueError("chunked requests are not expected")
    body, rest = recv_body(conn, rest, int(headers.get(b"content-length", b"0")))
    return head + body, headers, body, rest


def main():
    folder, scriptfile = sys.argv[1:3]
    with open(scriptfile, encoding="utf-8") as f:
        script = json.load(f)
    contexts = {}
    ipv6 = set()
    if isinstance(script, dict):
        ipv6 = set(script.get("ipv6", []))
        for n, (cert, key) in script.get("tls", {}).items():
            contexts[int(n)] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            contexts[int(n)].load_cert_chain(cert, key)
            # Every suite a client may offer, the TLS engine's CBC-SHA ones included.
            contexts[int(n)].set_ciphers("ALL:@SECLEVEL=0")
        script = script["exchanges"]
    count = 1 + max([e.get("listener", 0) for e in script] + [0])
    listeners = []
    for n in range(count):
        listeners.append(listen(8, "::1" if n in ipv6 else "127.0.0.1"))
    ports = [s.getsockname()[1] for s in listeners]
    write_atomically(os.path.join(folder, "ports"), "\n".join(map(str, ports)).encode())

    requests = []
    conn = None
    pending = b""
    ok = False
    try:
        for exchange in script:
            n = exchange.get("listener", 0)
            if exchange.get("new", True) or conn is None:
                if conn is not None:
                    conn.close()
                conn = accept(listeners[n])
                if n in contexts:
                    conn = contexts[n].wrap_socket(conn, server_side=True)
                pending = b""
            raw, headers, body, pending = read_request(conn, pending)
            index = len(requests)
            write_atomically(os.path.join(folder, "request-%d" % index), raw)
            if headers.get(b"content-type", b"").startswith(b"application/x-www-form-urlencoded"):
                form = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True, encoding="utf-8",
                                             errors="strict")
                lines = "".join("%s\t%s\n" % (k, v) for k, vs in form.items() for v in vs)
                write_atomically(os.path.join(folder, "form-%d" % index), lines.encode("utf-8"))
            requests.append(n)
            response = exchange.get("response", "")
            for i, p in enumerate(ports):
                response = response.replace("{PORT%d}" % i, str(p))
            conn.sendall(response.encode("latin-1"))
            if exchange.get("reset", False):
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                conn = None
            elif exchange.get("close", True):
                conn.shutdown(socket.SHUT_WR)
                conn.close()
                conn = None
        ok = True
    except Exception as e:
        print("http_peer: %s: %s" % (type(e).__name__, e), file=sys.stderr)
    finally:
        if conn is not None:
            conn.close()
        for s in listeners:
            s.close()
        write_atomically(os.path.join(folder, "count"), str(len(requests)).encode())
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
