"""InfluxDB endpoints on loopback for the program's tests and benchmarks: one that answers each
post as it is told, one that refuses a seeded share of the posts, one whose answers change with
time (outages, slowness), and one that never answers."""
import collections
import gzip
import http.server
import random
import socket
import threading
import time

STOP_S = 60  # seconds a server's thread may take to end


class PostServer:
    """An HTTP server on a loopback port that answers each post with answer(body), a status and a
    response body."""

    def __init__(self, answer):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                status, reply = answer(self.rfile.read(int(self.headers.get("Content-Length", 0))))
                self.send_response(status)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(STOP_S)


class FlakyEndpoint(PostServer):
    """Answers 503 to a seeded share of the posts and keeps the lines of the others, counted by
    the second of their time stamp (nanoseconds) when stamps is true."""

    def __init__(self, refused=0.2, seed=71, stamps=False):
        chance = random.Random(seed)
        lock = threading.Lock()
        self.posts = self.refusals = self.lines = 0
        self.by_second = collections.Counter()

        def answer(body):
            with lock:
                self.posts += 1
                refuse = chance.random() < refused
                if refuse:
                    self.refusals += 1
                else:
                    text = gzip.decompress(body)
                    self.lines += text.count(b"\n")
                    if stamps:
                        for line in text.splitlines():
                            self.by_second[int(line.rsplit(b" ", 1)[1]) // 10**9] += 1
            return (503 if refuse else 204), b""

        super().__init__(answer)

    def lines_before(self, second):
        """The lines kept whose time stamp is before second (seconds since the epoch)."""
        return sum(n for stamp, n in list(self.by_second.items()) if stamp < second)


class PhasedEndpoint(PostServer):
    """Answers each post as the phase of its arrival says, phases being (seconds, kind) in order
    from the start, the last one lasting: "refuse" (503), "hang" (no answer until the server
    stops), "slow" (204 after delay_s), "flaky" (a seeded share refused with 503, one in
    unanswered_every left unanswered), "healthy" (204); a post holding a line for which bad_line
    is true is refused with 400 (a line it cannot parse). Keeps the lines of the posts it took by
    the second of their time stamp (nanoseconds), and the moments (seconds from the start) of the
    posts taken."""

    def __init__(self, phases, seed=71, refused=0.2, delay_s=3, unanswered_every=0, bad_line=None):
        chance = random.Random(seed)
        lock = threading.Lock()
        stopping = threading.Event()
        self.start = time.monotonic()
        self.posts = self.refusals = self.unanswered = self.lines = 0
        self.taken_at = []
        self.by_second = collections.Counter()
        self.stopping = stopping

        def phase(at):
            for seconds, kind in phases:
                if at < seconds:
                    return kind
                at -= seconds
            return phases[-1][1]

        def answer(body):
            at = time.monotonic() - self.start
            kind = phase(at)
            with lock:
                self.posts += 1
                draw = chance.random()
                nth = self.posts
            if kind == "hang" or (kind == "flaky" and unanswered_every and nth % unanswered_every == 0):
                with lock:
                    self.unanswered += 1
                stopping.wait()
                return 503, b""
            if kind == "slow":
                stopping.wait(delay_s)
            if kind == "refuse" or (kind == "flaky" and draw < refused):
                with lock:
                    self.refusals += 1
                return 503, b""
            text = gzip.decompress(body)
            if bad_line and any(bad_line(line) for line in text.splitlines()):
                with lock:
                    self.refusals += 1
                return 400, b""
            with lock:
                self.lines += text.count(b"\n")
                self.taken_at.append(time.monotonic() - self.start)
                for line in text.splitlines():
                    self.by_second[int(line.rsplit(b" ", 1)[1]) // 10**9] += 1
            return 204, b""

        super().__init__(answer)
        self.server.handle_error = lambda request, address: None

    def lines_before(self, second):
        """The lines kept whose time stamp is before second (seconds since the epoch)."""
        return sum(n for stamp, n in list(self.by_second.items()) if stamp < second)

    def stop(self):
        self.stopping.set()
        super().stop()


class HungServer:
    """Accepts every connection on a loopback port and holds it, never reading or answering;
    keeps the moment of each accept. A kind that answers overrides handle, which runs on a thread
    of its own for each connection."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=1024)
        self.port = self.listener.getsockname()[1]
        self.accepted = []
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(time.monotonic())
            self.held.append(connection)
            threading.Thread(target=self.handle, args=(connection,), daemon=True).start()

    def handle(self, connection):
        pass

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


class HeadRecorder(HungServer):
    """Keeps the head of every request it is sent, as the bytes came, and answers each with 204:
    what a client put on the wire before any HTTP parser could tidy it."""

    def __init__(self):
        self.heads = []
        super().__init__()

    def handle(self, connection):
        connection.settimeout(STOP_S)
        data = b""
        try:
            while True:
                while b"\r\n\r\n" not in data:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                head, data = data.split(b"\r\n\r\n", 1)
                self.heads.append(head)
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip() or b"0")
                while len(data) < length:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                data = data[length:]
                connection.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
        except (OSError, ValueError):
            return
