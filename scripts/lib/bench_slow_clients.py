#!/usr/bin/env python3
"""Slow clients against shortlink-service, at full size: scripts/bench-service slow.

Usage: bench_slow_clients.py SERVICE [REQUESTS]

Starts SERVICE (its defaults, a fresh database) on a free loopback port and, one scenario after
the other, opens thousands of connections from many loopback addresses, each sending the head
of a request that never ends and then one byte every 1.5 s, as a slow-loris client does. Meanwhile
a normal client sends REQUESTS requests (default 20) one after the other, each on a new connection
from another address, and the time to each answer is taken (at most 12 s each). Then the slow
connections go on trickling until the service has closed them all (the header deadline) or 30 s
have passed. Prints one table: per scenario the connections the service held, the normal
client's answers and their latency, the service's resident memory while it held them, and when
the last slow connection was closed. Loopback only; every wait is bounded.
"""
import os
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

TRICKLE_SECONDS = 1.5
ANSWER_SECONDS = 12
DRAIN_SECONDS = 30
SLOW_HEAD = b"GET /index.php?longurl=http://a.example/ HTTP/1.1\r\nX-Slow: "


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class SlowClients:
    """Connections that each sent SLOW_HEAD and then trickle a byte every TRICKLE_SECONDS."""

    def __init__(self, port, sources, per_source):
        self.sockets = []
        self.opened = time.monotonic()
        for source in sources:
            for _ in range(per_source):
                s = socket.socket()
                s.bind((source, 0))
                s.settimeout(5)
                try:
                    s.connect(("127.0.0.1", port))
                    s.send(SLOW_HEAD)
                except OSError:
                    pass
                s.setblocking(False)
                self.sockets.append(s)
        self.closed = set()
        self.selector = selectors.DefaultSelector()
        for s in self.sockets:
            self.selector.register(s, selectors.EVENT_READ)
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.last_closed_at = None
        self.thread = threading.Thread(target=self.trickle, daemon=True)
        self.thread.start()

    def collect_closed(self, wait):
        for key, _ in self.selector.select(wait):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                self.selector.unregister(s)
                with self.lock:
                    self.closed.add(s)
                    self.last_closed_at = time.monotonic()

    def trickle(self):
        while not self.stop.is_set():
            for s in self.sockets:
                if s in self.closed:
                    continue
                try:
                    s.send(b"a")
                except OSError:
                    pass
            until = time.monotonic() + TRICKLE_SECONDS
            while not self.stop.is_set() and time.monotonic() < until:
                self.collect_closed(0.1)

    def open_count(self):
        with self.lock:
            return len(self.sockets) - len(self.closed)

    def wait_all_closed(self, seconds):
        until = time.monotonic() + seconds
        while self.open_count() > 0 and time.monotonic() < until:
            time.sleep(0.1)
        return self.open_count() == 0

    def close(self):
        self.stop.set()
        self.thread.join()
        self.selector.close()
        for s in self.sockets:
            s.close()


def timed_request(port, source):
    """Seconds until the answer of GET /healthz from source, and its status (0: none)."""
    start = time.monotonic()
    with socket.socket() as s:
        s.bind((source, 0))
        s.settimeout(ANSWER_SECONDS)
        answer = b""
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /healthz HTTP/1.0\r\n\r\n")
            while chunk := s.recv(4096):
                answer += chunk
        except OSError:
            pass
    status = int(answer[9:12]) if answer.startswith(b"HTTP/1.") and len(answer) >= 12 else 0
    return time.monotonic() - start, status


def scenario(service, port, name, sources, per_source, client, requests):
    slow = SlowClients(port, sources, per_source)
    opened = time.monotonic() - slow.opened
    slow.collect_closed(0.5)
    held = slow.open_count()
    memory = resident_kib(service.pid)
    results = [timed_request(port, client) for _ in range(requests)]
    answered = sorted(seconds * 1000 for seconds, status in results if status == 200)
    all_closed = slow.wait_all_closed(DRAIN_SECONDS)
    last = slow.last_closed_at - slow.opened if slow.last_closed_at else 0.0
    slow.close()
    if answered:
        latency = "%.1f / %.1f / %.1f ms" % (answered[0], answered[len(answered) // 2], answered[-1])
    else:
        latency = "-"
    drained = "%.1f s" % last if all_closed else "open after %d s" % DRAIN_SECONDS
    print(
        f"| {name} | {len(slow.sockets)} in {opened:.1f} s | {held} | {len(answered)} of {requests}"
        f" from {client} | {latency} | {memory // 1024} MiB | {drained} |",
        flush=True,
    )


def main():
    service_path = sys.argv[1]
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < 10500:
        sys.exit(f"the hard limit of open files is {hard}; 10,500 are needed")
    with tempfile.TemporaryDirectory(prefix="vemo-bench-slow.") as work:
        port = free_port()
        service = subprocess.Popen(
            [service_path, "--listen", f"127.0.0.1:{port}", "--db", os.path.join(work, "links.db")],
            stderr=subprocess.DEVNULL,
        )
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.1)
            idle = resident_kib(service.pid)
            print(f"service idle: {idle // 1024} MiB resident; {os.cpu_count()} cores")
            print()
            print("| Slow connections | opened | held | normal client answered | min / median / max"
                  " | service memory | last slow one closed after |")
            print("|---|---|---|---|---|---|---|")
            scenario(service, port, "none (the floor)", [], 0, "127.1.0.1", requests)
            one_network = [f"127.0.0.{i}" for i in range(2, 7)]
            scenario(service, port, "850 from each of 127.0.0.2-6", one_network, 850,
                     "127.0.0.1", requests)
            scenario(service, port, "850 from each of 127.0.0.2-6", one_network, 850,
                     "127.1.0.1", requests)
            fifty_networks = [f"127.0.{i}.2" for i in range(10, 60)]
            scenario(service, port, "200 from each of 50 networks", fifty_networks, 200,
                     "127.1.0.1", requests)
            fifty_addresses = [f"127.0.0.{i}" for i in range(2, 52)]
            scenario(service, port, "200 from each of 50 addresses of one /24",
                     fifty_addresses, 200, "127.1.0.1", requests)
        finally:
            service.terminate()
            service.wait(timeout=30)


if __name__ == "__main__":
    main()
