#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 over HTTP/1.1 with keep-alive, one thread per
connection, and waits DELAY milliseconds before answering each request.

  serve.py DIR DELAY_MS PORT_FILE

Binds a free port and writes it to PORT_FILE once it listens.
"""

import http.server
import os
import sys
import time


def main():
    root, delay_ms, port_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    root = os.path.abspath(root)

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

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
