#!/usr/bin/env python3
"""A scripted HTTP proxy that logs every request it reads (standard library only).

    http_proxy.py --script SCRIPT.json --log LOG.jsonl

Listens on 127.0.0.1 at an ephemeral port, which it prints first on standard output, and serves
until stopped. The script (JSON):

    {"user": "pu", "password": "pp",          (Basic credentials demanded; none: no demand)
     "hosts": {"a.example.test": "127.0.0.1"}, (names it resolves itself, as a resolver
                                               would, a trailing dot ignored; others go to
                                               the system's resolver)
     "ports": {"[::1]:80": 41234}}            (an authority it reaches at another port of the
                                               same address: a server the test started in
                                               place of one at a port it cannot take)

Each request head a client sends is logged as one JSON line, before the proxy acts on it:
    {"conn": N, "method": "CONNECT", "target": "host:443", "head": TEXT, "head_hex": HEX,
     "proxy_authorization": VALUE or null, "action": "tunnel" | "forward" | "challenged" |
     "failed"}
(TEXT: the head's bytes as Latin-1.) Without the right credentials the answer is 407 with a
Basic challenge, and the connection closes. CONNECT host:port opens a tunnel: "200 Connection
established", then bytes both ways until both sides close. A request in absolute form
("GET http://host:port/path HTTP/1.1") is forwarded in origin form on a connection of its own,
with its Proxy-Authorization and Proxy-Connection lines removed (they are for this proxy alone,
RFC 9110 section 11.7.2) and "Connection: close", and the server's answer is relayed until the
server closes; the client's connection then serves its next request, unless the answer had no
Content-Length (its end was the close).
"""

import argparse
import base64
import json
import socket
import socketserver
import sys
import threading
import urllib.parse

import peer_process

MAX_HEAD = 64 * 1024


class Proxy(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, script, log_path):
        super().__init__(("127.0.0.1", 0), Handler)
        self.script = script
        self.log_file = open(log_path, "a", encoding="utf-8")
        self.lock = threading.Lock()
        self.connections = 0

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def log(self, entry):
        with self.lock:
            self.log_file.write(json.dumps(entry, sort_keys=True) + "\n")
            self.log_file.flush()

    def address_of(self, host):
        hosts = self.script.get("hosts", {})
        name = host[:-1] if host.endswith(".") else host
        return hosts.get(name.lower(), host)

    def port_of(self, host, port):
        authority = ("[%s]" % host if ":" in host else host) + ":%d" % port
        return int(self.script.get("ports", {}).get(authority.lower(), port))


def read_head(conn, data=b""):
    """The next request head, and what followed it; (None, data) when the client closed."""
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            raise ValueError("a request head over %d bytes" % MAX_HEAD)
        chunk = conn.recv(65536)
        if not chunk:
            return None, data
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", rest


def header_value(lines, name):
    for line in lines[1:]:
        key, sep, value = line.partition(b":")
        if sep and key.strip().lower() == name:
            return value.strip().decode("latin-1")
    return None


def splice(a, b):
    """Copies both ways until both sides have closed."""

    def copy(src, dst):
        try:
            while True:
                chunk = src.recv(65536)
                if not chunk:
                    break
                dst.sendall(chunk)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    other = threading.Thread(target=copy, args=(b, a), daemon=True)
    other.start()
    copy(a, b)
    other.join(peer_process.TIMEOUT)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(peer_process.TIMEOUT)
        number = self.server.next_connection()
        pending = b""
        try:
            while True:
                head, pending = read_head(conn, pending)
                if head is None:
                    return
                pending = self.serve(conn, number, head, pending)
                if pending is None:
                    return
        except (OSError, ValueError) as e:
            self.server.log({"conn": number, "action": "failed", "error": str(e)})
            try:
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                pass

    def serve(self, conn, number, head, rest):
        """Serves one request; what the client sent after it, or None when the connection ends."""
        lines = head[:-4].split(b"\r\n")
        method, _, remainder = lines[0].partition(b" ")
        target, _, version = remainder.partition(b" ")
        entry = {"conn": number, "method": method.decode("latin-1"), "target": target.decode("latin-1"),
                 "head": head.decode("latin-1"), "head_hex": head.hex(),
                 "proxy_authorization": header_value(lines, b"proxy-authorization")}
        script = self.server.script
        if "user" in script:
            expected = "Basic " + base64.b64encode(
                ("%s:%s" % (script["user"], script["password"])).encode()).decode()
            if entry["proxy_authorization"] != expected:
                entry["action"] = "challenged"
                self.server.log(entry)
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"kw\"\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return None
        if method == b"CONNECT":
            host, _, port = target.decode("latin-1").rpartition(":")
            host = host[1:-1] if host.startswith("[") else host
            entry["action"] = "tunnel"
            self.server.log(entry)
            upstream = socket.create_connection((self.server.address_of(host), int(port)),
                                                timeout=peer_process.TIMEOUT)
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            splice(conn, upstream)
            upstream.close()
            return None
        # A request in absolute form: forwarded on a connection of its own that the server
        # closes after its answer (so the answer ends there), the body by its length.
        url = urllib.parse.urlsplit(target.decode("latin-1"))
        entry["action"] = "forward"
        self.server.log(entry)
        body, rest = peer_process.recv_body(conn, rest, int(header_value(lines, b"content-length") or "0"))
        port = self.server.port_of(url.hostname, url.port or 80)
        upstream = socket.create_connection((self.server.address_of(url.hostname), port),
                                            timeout=peer_process.TIMEOUT)
        origin_form = (url.path or "/") + ("?" + url.query if url.query else "")
        kept = [line for line in lines[1:]
                if line.partition(b":")[0].strip().lower() not in (b"proxy-authorization", b"proxy-connection",
                                                                 b"connection")]
        upstream.sendall(b"\r\n".join([method + b" " + origin_form.encode("latin-1") + b" " + version] + kept +
                                      [b"Connection: close"]) + b"\r\n\r\n" + body)
        answer = b""
        while True:
            chunk = upstream.recv(65536)
            if not chunk:
                break
            answer += chunk
            conn.sendall(chunk)
        upstream.close()
        # An answer without a length ends where the server closed: so does this connection.
        answer_head = answer.partition(b"\r\n\r\n")[0].split(b"\r\n")
        if header_value(answer_head, b"content-length") is None:
            return None
        return rest


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    peer_process.serve(Proxy(script, args.log))


if __name__ == "__main__":
    sys.exit(main())
