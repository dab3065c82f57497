#!/usr/bin/python3
"""server_metrics_test.py SERVICE: the counters of GET /metrics, read by the Prometheus client's
own text parser, after requests whose answers are known. Exit 77 without the parser (Debian's
python3-prometheus-client), except on CI."""

import http.client
import os
import re
import subprocess
import sys
import tempfile
import threading

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print("python3-prometheus-client is not installed")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

WAIT_SECONDS = 10
OTHER_CLIENT = "127.0.0.2"


def start(executable, directory):
    """The service on a free loopback port, creates allowed for 127.0.0.1 only, two at once."""
    process = subprocess.Popen(
        [executable, "--listen", "127.0.0.1:0", "--host", "localhost",
         "--allow-create", "127.0.0.1/32", "--create-rate", "1,2",
         "--db", os.path.join(directory, "links.db")],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    found = {}
    ready = threading.Event()

    def read_console():
        for line in process.stderr:
            match = re.search(rb"listening on 127\.0\.0\.1:(\d+)", line)
            if match:
                found["port"] = int(match.group(1))
                ready.set()
        ready.set()

    threading.Thread(target=read_console, daemon=True).start()
    if not ready.wait(WAIT_SECONDS) or "port" not in found:
        process.kill()
        sys.exit("the service does not listen")
    return process, found["port"]


def get(port, path, source="127.0.0.1"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT_SECONDS,
                                            source_address=(source, 0))
    connection.request("GET", path)
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer.status, body, answer.getheader("Content-Type")


def main():
    executable = sys.argv[1]
    with tempfile.TemporaryDirectory() as directory:
        process, port = start(executable, directory)
        try:
            expected_statuses = {}

            def expect(status, path, source="127.0.0.1"):
                got, body, _ = get(port, path, source)
                if got != status:
                    sys.exit("%s from %s: %d, not %d: %r" % (path, source, got, status, body))
                expected_statuses[str(status)] = expected_statuses.get(str(status), 0) + 1
                return body

            link = expect(200, "/index.php?longurl=http://a.example/").decode("ascii")
            expect(200, "/index.php?longurl=http://b.example/")
            expect(429, "/index.php?longurl=http://c.example/")
            expect(403, "/index.php?longurl=http://d.example/", OTHER_CLIENT)
            expect(403, "/metrics", OTHER_CLIENT)
            for _ in range(3):
                expect(302, link[link.rfind("/"):], OTHER_CLIENT)
            expect(404, "/nicht/da")
            expect(200, "/healthz")

            status, body, content_type = get(port, "/metrics")
            if status != 200 or not content_type.startswith("text/plain; version=0.0.4"):
                sys.exit("/metrics: %d %s" % (status, content_type))
            families = {family.name: family
                        for family in text_string_to_metric_families(body.decode("utf-8"))}
        finally:
            process.terminate()
            process.wait(WAIT_SECONDS)

    failures = []

    def check(what, got, wanted):
        if got != wanted:
            failures.append("%s: %r, not %r" % (what, got, wanted))

    def samples(name, family=None):
        return [sample for sample in families[family or name].samples if sample.name == name]

    # The parser names a counter's family without its "_total".
    check("family types",
          {name: families[name].type for name in
           ("shortlink_requests", "shortlink_redirects", "shortlink_creates",
            "shortlink_create_refusals", "shortlink_database_errors",
            "shortlink_request_duration_seconds")},
          {"shortlink_requests": "counter", "shortlink_redirects": "counter",
           "shortlink_creates": "counter", "shortlink_create_refusals": "counter",
           "shortlink_database_errors": "counter",
           "shortlink_request_duration_seconds": "histogram"})
    check("requests by status",
          {sample.labels["status"]: int(sample.value)
           for sample in samples("shortlink_requests_total", "shortlink_requests")},
          expected_statuses)
    check("redirects", samples("shortlink_redirects_total", "shortlink_redirects")[0].value, 3)
    check("creates", samples("shortlink_creates_total", "shortlink_creates")[0].value, 2)
    check("refusals",
          {sample.labels["reason"]: int(sample.value)
           for sample in samples("shortlink_create_refusals_total", "shortlink_create_refusals")},
          {"not_allowed": 1, "rate_limited": 1, "database_full": 0, "busy": 0})
    check("database errors",
          samples("shortlink_database_errors_total", "shortlink_database_errors")[0].value, 0)

    histogram = "shortlink_request_duration_seconds"
    buckets = [(float(sample.labels["le"]), sample.value)
               for sample in samples(histogram + "_bucket", histogram)]
    answered = sum(expected_statuses.values())
    check("buckets rising", [count for _, count in buckets],
          sorted(count for _, count in buckets))
    check("last bucket", buckets[-1], (float("inf"), answered))
    check("count", samples(histogram + "_count", histogram)[0].value, answered)
    if not 0 < samples(histogram + "_sum", histogram)[0].value < answered * WAIT_SECONDS:
        failures.append("sum out of range")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print("metrics as expected after %d requests" % answered)


if __name__ == "__main__":
    main()
