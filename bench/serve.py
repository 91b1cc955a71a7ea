#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 over HTTP/1.1 with keep-alive and waits
DELAY milliseconds before answering each request.

  serve.py DIR DELAY_MS PORT_FILE [PROCESSES]

Binds a free port and writes it to PORT_FILE once it listens. PROCESSES
(4 by default) servers share the port (SO_REUSEPORT), each with one thread
per connection: one interpreter alone answers only a few hundred small
requests a second, so the benchmark would time the server instead of the
clients.
"""

import http.server
import os
import signal
import socket
import sys
import time


def make_handler(root, delay_ms):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in separate writes: without this, Nagle's
        # algorithm holds the body back until the client acknowledges the
        # headers, which adds tens of milliseconds to every request.
        disable_nagle_algorithm = True

        def do_GET(self):
            time.sleep(delay_ms / 1000.0)
            rel = self.path.split("?", 1)[0].lstrip("/")
            path = os.path.normpath(os.path.join(root, rel))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.send_error(404)
                return
            size = os.path.getsize(path)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            with open(path, "rb") as f:
                offset = 0
                while offset < size:
                    sent = os.sendfile(self.connection.fileno(), f.fileno(), offset, size - offset)
                    if sent == 0:
                        break
                    offset += sent

        def log_message(self, *args):
            pass

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # socketserver's default backlog of 5 drops the connection attempts of a
    # client that opens 50 at once, which then wait a second or more for the
    # retry: the benchmark would time the kernel's SYN back-off.
    request_queue_size = 256

    def server_bind(self):
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        super().server_bind()


def main():
    root, delay_ms, port_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    processes = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    handler = make_handler(os.path.abspath(root), delay_ms)
    first = Server(("127.0.0.1", 0), handler)
    port = first.server_address[1]
    children = []
    for _ in range(processes - 1):
        pid = os.fork()
        if pid == 0:
            first.server_close()
            Server(("127.0.0.1", port), handler).serve_forever()
            os._exit(0)
        children.append(pid)

    def stop(*_):
        for pid in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    with open(port_file + ".part", "w") as f:
        f.write(str(port))
    os.replace(port_file + ".part", port_file)
    first.serve_forever()


if __name__ == "__main__":
    main()
