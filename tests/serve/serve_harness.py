"""A tarn serve process for tests: started on 127.0.0.1 with a free port, spoken to over
plain HTTP on the loopback address only, stopped with SIGINT, every wait bounded."""
import http.client
import os
import re
import select
import signal
import subprocess
import time
import uuid


class Server:
    def __init__(self, tarn, workspace):
        self.proc = subprocess.Popen([tarn, "serve", "--port", "0", "--workspace", workspace],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = ""
        deadline = time.time() + 30
        while not re.search(r"open http\S+\n", self.output):
            left = deadline - time.time()
            if left <= 0 or self.proc.poll() is not None:
                raise RuntimeError("tarn serve did not start: " + self.output)
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    time.sleep(0.05)
                self.output += chunk.decode("utf-8", "replace")
        m = re.search(r"open (http://127\.0\.0\.1:(\d+))/\?token=([0-9a-f]+)", self.output)
        self.base, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)
        self.url = self.base + "/?token=" + self.token
        self.cookie = "tarn_serve_token=" + self.token

    def request(self, method, path, body=None, headers=None, cookie=True, host=None):
        h = {"Host": host or "127.0.0.1:%d" % self.port}
        if cookie:
            h["Cookie"] = self.cookie
        if body is not None and "Content-Length" not in (headers or {}):
            h["Content-Length"] = str(len(body))
        h.update(headers or {})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for k, v in h.items():
                conn.putheader(k, v)
            conn.endheaders(body)
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read().decode("utf-8", "replace")
        finally:
            conn.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, fields=None, files=None, headers=None, **kw):
        body, ctype = (multipart(fields, files or []) if fields or files
                       else (b"", "application/x-www-form-urlencoded"))
        return self.request("POST", path, body=body, headers=dict(headers or {}, **{"Content-Type": ctype}), **kw)

    def wait_page(self, path, pattern, seconds):
        """Reloads a page until pattern is found in it; the last page and whether it was."""
        deadline = time.time() + seconds
        while True:
            status, _, page = self.get(path)
            if re.search(pattern, page):
                return page, True
            if time.time() > deadline:
                return page, False
            time.sleep(0.25)

    def stop(self, seconds=180):
        """SIGINT, as Ctrl-C at the server's terminal; its exit code (None: it did not stop)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(30)
            return None
        self.output += self.proc.stdout.read().decode("utf-8", "replace")
        return self.proc.returncode

    def sanitizer_report(self):
        """What a sanitizer build of the server said about itself ("" when nothing)."""
        for mark in ("runtime error:", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer"):
            at = self.output.find(mark)
            if at >= 0:
                return self.output[max(0, at - 200):at + 2000]
        return ""


def multipart(fields, files):
    """A multipart/form-data body: fields {name: value}, files [(field, filename, bytes)]."""
    boundary = "----tarn" + uuid.uuid4().hex
    out = []
    for k, v in fields.items():
        out.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                    % (boundary, k, v)).encode())
    for field, name, data in files:
        out.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                    "Content-Type: text/csv\r\n\r\n" % (boundary, field, name)).encode() + data + b"\r\n")
    out.append(("--%s--\r\n" % boundary).encode())
    return b"".join(out), "multipart/form-data; boundary=" + boundary


def example_fields(server, **changes):
    """The new-run form's fields as the server fills them (the example's settings), changed."""
    import html as html_module
    _, _, page = server.get("/new")
    fields = {}
    for m in re.finditer(r'<input type="text" name="(k\.[^"]+)" id="[^"]+" value="([^"]*)"', page):
        fields[m.group(1)] = html_module.unescape(m.group(2))
    for m in re.finditer(r'<select name="(k\.[^"]+)"[^>]*>(.*?)</select>', page):
        sel = re.search(r'<option value="([^"]*)" selected', m.group(2))
        fields[m.group(1)] = sel.group(1) if sel else ""
    for k, v in changes.items():
        fields["k." + k] = v
    return fields
