#!/usr/bin/env python3
"""The service's pages in a real browser: headless Chromium opens the landing page of a
shortlink-service on loopback, types a URL with Japanese characters into the form and submits it.
The result page must show the short link, the short link must redirect to exactly the UTF-8 of
what was typed, escaped, and Chromium, following it, must go on to the host's ASCII form.

    service_pages_chromium_test.py SERVICE [CHROMIUM]

Everything runs inside a private network namespace, so nothing can leave the machine; the
redirect's target then fails name resolution harmlessly. Exit status 77 (skipped) where Chromium or
the namespace is missing, 1 instead when CI=true.
"""

import fcntl
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

TYPED_URL = "https://例え.jp/日本語"
# What a browser makes of TYPED_URL: the host as IDNA A-label, the path's UTF-8 escaped.
BROWSER_URL = "https://xn--r8jz45g.jp/%E6%97%A5%E6%9C%AC%E8%AA%9E"
WAIT_SECONDS = 30
SKIPPED = 77


class Failure(Exception):
    pass


def skip(reason):
    print("SKIP: " + reason)
    if os.environ.get("CI") == "true":
        print("CI=true: this must run, failing")
        sys.exit(1)
    sys.exit(SKIPPED)


def interfaces():
    with open("/proc/self/net/dev") as table:
        return [line.split(":")[0].strip() for line in table.readlines()[2:]]


def enter_private_network(arguments):
    """Runs this script again inside a new user and network namespace holding only loopback."""
    if os.environ.get("VEMO_PRIVATE_NETNS") == "1":
        if interfaces() != ["lo"]:
            raise Failure("not in a private network namespace: " + ", ".join(interfaces()))
        return
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "-rn", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        skip("cannot create a private network namespace ('unshare -rn' failed)")
    os.execvp("unshare", ["unshare", "-rn", "sh", "-c",
                          'ip link set lo up && VEMO_PRIVATE_NETNS=1 exec "$0" "$@"',
                          sys.executable, os.path.abspath(__file__)] + arguments)


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def exchange(port, request):
    """Sends one raw HTTP/1.0 request and returns (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS) as connection:
        connection.sendall(request)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


class Service:
    """The real shortlink-service on a loopback port, its console kept for a failure report."""

    def __init__(self, executable, directory):
        self.port = free_loopback_port()
        address = "127.0.0.1:%d" % self.port
        # The links name 127.0.0.1, which the browser reaches without a name lookup.
        self.process = subprocess.Popen(
            [executable, "--listen", address, "--host", address,
             "--db", os.path.join(directory, "links.db")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.console = []
        self.listening = threading.Event()
        threading.Thread(target=self._read_console, daemon=True).start()
        if not self.listening.wait(WAIT_SECONDS):
            raise Failure("the service does not listen: " + "".join(self.console))

    def _read_console(self):
        for line in self.process.stderr:
            self.console.append(line.decode("utf-8", "replace"))
            if b"listening on" in line:
                self.listening.set()
        self.listening.set()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def high_fd(fd):
    """fd moved to a number from 10 up."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Chromium:
    """Headless Chromium driven over the DevTools protocol on fds 3 (commands) and 4 (answers)."""

    def __init__(self, executable, directory):
        self.console = open(os.path.join(directory, "chromium.log"), "w+b")
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()
        # bash puts Chromium's pipe ends on fds 3 and 4, from numbers that cannot be 3 or 4.
        commands_read, answers_write = high_fd(commands_read), high_fd(answers_write)
        self.process = subprocess.Popen(
            ["bash", "-c", 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-'
             % (commands_read, answers_write, commands_read, answers_write),
             executable, "--headless=new", "--no-sandbox", "--no-first-run",
             "--user-data-dir=" + os.path.join(directory, "profile"),
             "--disable-background-networking", "--disable-component-update",
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
             "--remote-debugging-pipe", "about:blank"],
            pass_fds=(commands_read, answers_write), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=self.console)
        os.close(commands_read)
        os.close(answers_write)
        self.buffer = b""
        self.events = []
        self.next_id = 0
        self.session = None

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            answer = self._receive(deadline, method)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise Failure("%s: %s" % (method, answer["error"]))
                return answer["result"]
            self.events.append(answer)

    def wait_for_event(self, method, what):
        """The first event `method` (kept or still to come) for which what(params) holds."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            for event in self.events:
                if event.get("method") == method and what(event["params"]):
                    self.events.remove(event)
                    return event["params"]
            self.events.append(self._receive(deadline, method))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise Failure("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def _receive(self, deadline, waiting_for):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise Failure("Chromium did not answer in %d s (%s)" % (WAIT_SECONDS, waiting_for))
            chunk = os.read(self.answers, 1 << 20)
            if not chunk:
                raise Failure("Chromium went away (%s)" % waiting_for)
            self.buffer += chunk
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except (Failure, OSError):
            pass  # gone already: only the process is left to reap
        try:
            self.process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.answers)
        self.console.close()

    def console_tail(self):
        self.console.seek(0)
        lines = self.console.read().decode("utf-8", "replace").splitlines()
        # Without a session bus every start logs its D-Bus calls; they say nothing here.
        return "\n".join([line for line in lines if "dbus" not in line][-20:])


def check(condition, message):
    if not condition:
        raise Failure(message)
    print("ok: " + message)


def load(browser, url):
    """Navigates to url and waits until the page is loaded; the navigation's error, if any."""
    browser.events.clear()
    navigation = browser.call("Page.navigate", {"url": url})
    if "errorText" in navigation:
        return navigation["errorText"]
    browser.wait_for_event("Page.loadEventFired", lambda _: True)
    return None


def run(service, browser):
    base = "http://127.0.0.1:%d" % service.port
    target = browser.call("Target.createTarget", {"url": "about:blank"}, session=False)
    browser.session = browser.call("Target.attachToTarget",
                                    {"targetId": target["targetId"], "flatten": True},
                                    session=False)["sessionId"]
    browser.call("Page.enable")
    browser.call("Network.enable")

    check(load(browser, base + "/") is None, "the landing page loads")
    check(browser.evaluate("document.characterSet") == "UTF-8", "the landing page is UTF-8")
    check("Kürzen" in browser.evaluate("document.body.innerText"), "the button says 'Kürzen'")

    # Typed as text input into the focused field, then the button clicked with the mouse.
    browser.evaluate("document.getElementById('longurl').focus()")
    browser.call("Input.insertText", {"text": TYPED_URL})
    check(browser.evaluate("document.getElementById('longurl').value") == TYPED_URL,
          "the field holds " + TYPED_URL)
    box = browser.evaluate("(() => { const r = document.querySelector('button')"
                           ".getBoundingClientRect(); return [r.x + r.width / 2,"
                           " r.y + r.height / 2]; })()")
    browser.events.clear()
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                  "button": "left", "clickCount": 1})
    sent = browser.wait_for_event("Network.requestWillBeSent",
                                  lambda p: "longurl=" in p["request"]["url"])
    form_query = sent["request"]["url"].split("longurl=", 1)[1]
    print("the form sent longurl=" + form_query)
    check("%26%23" not in form_query, "the form sent no '&#' character references")
    browser.wait_for_event("Page.loadEventFired", lambda _: True)

    shown = browser.evaluate("document.body.innerText")
    short_link = browser.evaluate("(document.querySelector('a[href^=\"%s/\"]') || {}).textContent"
                                  % base)
    check(short_link is not None and len(short_link) > len(base) + 1,
          "the result page links a short link: %s" % short_link)
    check("Ihr Kurzlink: " + short_link in shown, "the result page says the short link")
    check("&#" not in shown, "the result page shows no '&#'")

    # The redirect says what the browser itself would send for the stored URL.
    expected_location = BROWSER_URL
    code = short_link.rsplit("/", 1)[1]
    status, headers, _ = exchange(service.port, b"HEAD /%s HTTP/1.0\r\n\r\n" % code.encode())
    check(status == 302 and headers.get("location") == expected_location,
          "the short link redirects to %s (got %d %s)"
          % (expected_location, status, headers.get("location")))

    # An API client's raw UTF-8 is the same long URL, and its answer stays plain text.
    status, headers, body = exchange(
        service.port, b"GET /index.php?longurl=%s HTTP/1.0\r\n\r\n" % TYPED_URL.encode())
    check(status == 200 and body.decode("latin-1") == short_link,
          "raw UTF-8 from an API client gives the same short link (got %d %r)" % (status, body))
    check(headers.get("content-type") == "text/plain; charset=windows-1252",
          "the API answer stays Windows-1252 plain text")

    check(load(browser, short_link + "+") is None, "the stats page loads")
    check(browser.evaluate("document.characterSet") == "UTF-8", "the stats page is UTF-8")
    check(TYPED_URL in browser.evaluate("document.body.innerText"),
          "the stats page shows " + TYPED_URL)

    error = load(browser, short_link)
    redirected = browser.wait_for_event("Network.requestWillBeSent",
                                        lambda p: "redirectResponse" in p)
    check(redirected["request"]["url"] == BROWSER_URL,
          "Chromium follows the short link to %s (got %s)"
          % (BROWSER_URL, redirected["request"]["url"]))
    print("and there, inside the private network, it stops: %s" % error)


def main(arguments):
    if not arguments:
        print(__doc__)
        return 2
    service_executable = arguments[0]
    chromium = arguments[1] if len(arguments) > 1 else shutil.which("chromium")
    if chromium is None or not os.access(chromium, os.X_OK):
        skip("no Chromium (give its path as the second argument)")
    try:
        enter_private_network(arguments)
        with tempfile.TemporaryDirectory() as directory:
            service = Service(service_executable, directory)
            browser = None
            try:
                browser = Chromium(chromium, directory)
                run(service, browser)
            except Failure:
                print("--- service console:\n" + "".join(service.console[-20:]))
                if browser:
                    print("--- Chromium console:\n" + browser.console_tail())
                raise
            finally:
                if browser:
                    browser.close()
                service.stop()
            if service.process.returncode != 0:
                raise Failure("the service ended with status %d: %s"
                              % (service.process.returncode, "".join(service.console[-20:])))
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
