#!/usr/bin/env python3
"""A short-link service that is slow to answer: python3 slow_service.py HOST PORT SECONDS LOG.

Serves one connection at a time; one that sends nothing is passed over. Writes "request TARGET" to LOG as soon as a request has arrived,
waits SECONDS, writes "answer N" and answers with the short link http://localhost/slowNN. The log
tells a test which requests came, in which order, and whether one has been answered yet."""

import socket
import sys
import time

MAX_REQUEST_BYTES = 65536


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < MAX_REQUEST_BYTES:
        chunk = connection.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def main():
    host, port, seconds, log_path = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    with socket.create_server((host, port)) as server, open(log_path, "a", buffering=1) as log:
        answered = 0
        while True:
            connection, _ = server.accept()
            with connection:
                connection.settimeout(10)
                try:
                    request = read_request(connection)
                    if not request:
                        continue  # a probe whether the port is open
                    log.write(f"request {request}\n")
                    time.sleep(seconds)
                    answered += 1
                    log.write(f"answer {answered}\n")
                    body = f"http://localhost/slow{answered:02d}".encode()
                    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                                       + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
                except OSError as error:
                    log.write(f"error {error}\n")


if __name__ == "__main__":
    main()
