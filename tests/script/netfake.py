#!/usr/bin/env python3
"""Loopback servers for the script tests.

"http": GET answers "hello <path> <X-Test header>" as text/plain; POST answers 201 with "got "
and the body (NUL bytes shown as <NUL>). "smtp": takes messages and, after each QUIT, prints the
envelope lines and the message lines, then a line with a single dot. Either prints its port
first and serves until its standard input ends.
"""
import http.server
import socketserver
import sys
import threading


class HttpHandler(http.server.BaseHTTPRequestHandler):
    def reply(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.reply(200, ("hello %s %s" % (self.path, self.headers.get("X-Test", "-"))).encode())

    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(201, b"got " + data.replace(b"\0", b"<NUL>"))

    def log_message(self, *args):
        pass


class SmtpHandler(socketserver.StreamRequestHandler):
    def say(self, text):
        self.wfile.write(text.encode() + b"\r\n")
        self.wfile.flush()

    def handle(self):
        seen = []
        self.say("220 fake ESMTP")
        while True:
            line = self.rfile.readline()
            if not line:
                break
            command = line.decode().rstrip("\r\n")
            verb = command.upper()
            if verb.startswith(("EHLO", "HELO")):
                self.say("250 fake")
            elif verb.startswith(("MAIL FROM:", "RCPT TO:")):
                seen.append(command)
                self.say("250 OK")
            elif verb == "DATA":
                self.say("354 go ahead")
                while True:
                    data = self.rfile.readline()
                    if not data or data in (b".\r\n", b".\n"):
                        break
                    seen.append(data.decode().rstrip("\r\n"))
                self.say("250 queued")
            elif verb == "QUIT":
                self.say("221 bye")
                break
            else:
                self.say("250 OK")
        print("\n".join(seen + ["."]), flush=True)


class HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


class SmtpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server_class, handler = {"http": (HttpServer, HttpHandler),
                             "smtp": (SmtpServer, SmtpHandler)}[sys.argv[1]]
    server = server_class(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
