#!/usr/bin/env python3
"""tarn serve's access rules and run handling, against a server on 127.0.0.1.

  * no token, a wrong token, a wrong cookie, another Host, a form from another site, a
    connection to another address: refused;
  * path traversal in every parameter (run names, file names, the comparison's runs, the
    new run's name and data folder, an upload's file name, links placed in a results
    folder): nothing outside the workspace is read or written;
  * an upload larger than the server takes: refused with 413;
  * one run at a time per folder; stopping the server cancels its run, which keeps a
    resumable series, and a new server resumes it to the end.

Exit status: 0 passed, 1 failed.  Every wait is bounded; all traffic goes to 127.0.0.1.
"""
import argparse
import os
import shutil
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_harness import Server, example_fields  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarn", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    ws, outside = os.path.join(a.work, "ws"), os.path.join(a.work, "outside")
    os.makedirs(outside)
    secret = "secret-" + os.urandom(8).hex()
    with open(os.path.join(outside, "secret.txt"), "w") as f:
        f.write(secret)
    os.makedirs(os.path.join(ws, "data", "mine"))

    s = Server(a.tarn, ws)
    try:
        run_checks(s, a, ws, outside, secret)
    finally:
        code = s.stop()
        check(code == 0, "the server stops with exit code 0 on SIGINT (got %r)" % code)
        check(not s.sanitizer_report(), "the server ran clean: " + s.sanitizer_report())
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("server checks passed")
    return 0


def run_checks(s, a, ws, outside, secret):
    # ---- who is let in
    status, _, _ = s.get("/", cookie=False)
    check(status == 403, "no token: 403 (got %d)" % status)
    status, _, _ = s.get("/?token=" + "0" * 64, cookie=False)
    check(status == 403, "a wrong token: 403 (got %d)" % status)
    status, _, _ = s.get("/", cookie=False, headers={"Cookie": "tarn_serve_token=" + "0" * 64})
    check(status == 403, "a wrong cookie: 403 (got %d)" % status)
    status, headers, _ = s.get("/?token=" + s.token, cookie=False)
    check(status == 303 and "tarn_serve_token=" + s.token in headers.get("Set-Cookie", "")
          and "HttpOnly" in headers.get("Set-Cookie", ""),
          "the token in the address: a redirect that hands over the cookie (got %d)" % status)
    status, headers, _ = s.get("/")
    check(status == 200 and "default-src 'none'" in headers.get("Content-Security-Policy", ""),
          "the cookie: the page, with its content security policy (got %d)" % status)
    status, _, _ = s.get("/", host="attacker.example:%d" % s.port)
    check(status == 421, "another Host: 421 (got %d)" % status)
    status, _, _ = s.post("/run/none/start", headers={"Origin": "http://attacker.example"})
    check(status == 403, "a form posted from another site: 403 (got %d)" % status)
    # Only 127.0.0.1 listens: another address of this machine's loopback is not served.
    refused = False
    try:
        socket.create_connection(("127.0.0.2", s.port), timeout=5).close()
    except OSError:
        refused = True
    check(refused, "a connection to 127.0.0.2 is refused")

    # ---- a run to aim at
    fields = example_fields(s)
    status, headers, page = s.post("/new", fields=dict(fields, name="r1", source="example"))
    check(status == 303, "a run from the example is created (got %d: %s)" % (status, page[:300]))
    status, _, _ = s.post("/run/r1/start")
    check(status == 303, "the run starts (got %d)" % status)
    page, done = s.wait_page("/run/r1", r'class="state-(done|failed)"', 240)
    check(done and "state-done" in page, "the example run finishes")
    results = os.path.join(ws, "r1", "results")
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(results, "link.csv"))
    os.symlink(outside, os.path.join(ws, "linked"))
    os.symlink(outside, os.path.join(ws, "data", "linked"))

    # ---- traversal in every parameter
    before = sorted(os.listdir(a.work)), sorted(os.listdir(outside))
    gets = [
        "/run/..%2F..%2Foutside", "/run/%2e%2e/file/secret.txt", "/run/linked/file/secret.txt",
        "/run/r1/file/..%2Ftarn.toml", "/run/r1/file/%2e%2e%2f%2e%2e%2f..%2Foutside%2Fsecret.txt",
        "/run/r1/file/link.csv", "/run/r1/file/link.csv?download=1", "/run/r1/file/.hidden",
        "/run/r1/file/%2Fetc%2Fpasswd", "/compare?a=..%2F..%2Foutside&b=r1",
        "/compare?a=r1&b=linked", "/compare?a=r1&b=%2Fetc",
        "/check-key?section=..%2F..&key=..%2Fsecret.txt&value=%22..%2F..%2F%22",
        "/static/..%2F..%2Fsecret.txt", "/run/r1/../../outside/secret.txt",
    ]
    for path in gets:
        status, _, body = s.get(path)
        check(secret not in body, "GET %s reads nothing outside the workspace" % path)
        if not path.startswith("/check-key"):
            check(status in (400, 404), "GET %s: 400 or 404 (got %d)" % (path, status))
    for action in ("start", "cancel", "resume"):
        for name in ("..%2F..%2Foutside", "linked", "%2e%2e"):
            status, _, _ = s.post("/run/%s/%s" % (name, action))
            check(status in (400, 404), "POST /run/%s/%s: 400 or 404 (got %d)" % (name, action, status))
    for name in ("../escape", "..", "/tmp/escape", ".hidden", "a/b", "data"):
        status, _, page = s.post("/new", fields=dict(fields, name=name, source="example"))
        check(status == 422 and "not created" in page, "a new run called %r is refused (got %d)" % (name, status))
    for source in ("folder:../../outside", "folder:linked", "folder:..", "folder:/etc", "elsewhere"):
        status, _, page = s.post("/new", fields=dict(fields, name="r-src", source=source))
        check(status == 422 and not os.path.exists(os.path.join(ws, "r-src")),
              "data from %r are refused (got %d)" % (source, status))
    example = os.path.join(os.path.dirname(a.tarn), "examples", "small")
    counts = [("files", n, open(os.path.join(example, n), "rb").read())
              for n in sorted(os.listdir(example)) if n.endswith(".csv") and n != "truth.csv"]
    status, _, page = s.post("/new", fields=dict(fields, name="r-up", source="upload"),
                             files=counts + [("files", "../../../outside/escape.csv", b"year,count\n")])
    check(status == 303, "an upload with a path in a file name is taken (got %d)" % status)
    check(os.path.isfile(os.path.join(ws, "r-up", "data", "escape.csv")),
          "the uploaded file is stored under its last name inside the run")
    linelist = b"id,date_of_diagnosis\n1,2010-01-01\n2,2011-05-02\n"
    for name in ("../../outside/x", "..", ".hidden", "a/b", "linked"):
        status, _, page = s.post("/prepare", fields={"name": name},
                                 files=[("linelist", "cases.csv", linelist)])
        check(status == 422, "a line list prepared into %r is refused (got %d)" % (name, status))
    status, _, page = s.post("/prepare", fields={"name": "ll"},
                             files=[("linelist", "../../../outside/cases.csv", linelist)])
    check(status == 200 and 'id="prepared"' in page, "a line list with a path in its name is prepared (got %d)" % status)
    check(os.path.isfile(os.path.join(ws, "data", "ll", "cases.csv")), "the line list is kept under its last name")
    check("folder:ll/total" in page and "folder:linked" not in page, "the prepared population is offered, links are not")
    after = sorted(os.listdir(a.work)), sorted(os.listdir(outside))
    check(before == after, "nothing was written outside the workspace: %r -> %r" % (before, after))

    # ---- sizes
    big = [("files", "HIV.csv", b"year,count\n" + b"1980,1\n" * ((5 << 20) // 7))]
    status, _, page = s.post("/new", fields=dict(fields, name="r-big", source="upload"), files=big)
    check(status == 413 and not os.path.exists(os.path.join(ws, "r-big")),
          "a file over the limit is refused with 413 and leaves no run (got %d)" % status)
    status, _, page = s.post("/prepare", fields={"name": "ll-big"},
                             files=[("linelist", "cases.csv", b"id,date_of_diagnosis\n" + b"1,2010-01-01\n" * ((15 << 20) // 13 + 1000))])
    check(status == 413 and not os.path.exists(os.path.join(ws, "data", "ll-big")),
          "a line list over the limit is refused with 413 (got %d)" % status)
    # A body over the whole limit is read past, never kept, and refused.
    size = 17 << 20
    with socket.create_connection(("127.0.0.1", s.port), timeout=60) as sock:
        sock.sendall(("POST /new HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\n"
                      "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: %d\r\n\r\n"
                      % (s.port, s.cookie, size)).encode())
        chunk = b"x" * (1 << 20)
        for _ in range(size >> 20):
            sock.sendall(chunk)
        reply = sock.recv(4096).decode("latin-1")
    check(reply.startswith("HTTP/1.1 413"), "a 17 MB form is refused with 413: %r" % reply[:40])

    # ---- one run at a time, and a stop that cancels
    long = dict(fields, name="r2", source="example")
    long.update({"k.bootstrap.enabled": "true", "k.bootstrap.runs": "40", "k.bootstrap.seed": "3",
                 "k.run.threads": "1"})
    status, _, page = s.post("/new", fields=long)
    check(status == 303, "a bootstrap run is created (got %d: %s)" % (status, page[:300]))
    s.post("/run/r2/start")
    status, _, page = s.post("/run/r2/start")
    check(status == 409 and "one run at a time" in page, "a second start of a going run: 409 (got %d)" % status)
    page, ok = s.wait_page("/run/r2", r"Bootstrap: ([2-9]|\d\d) of 40", 240)
    check(ok, "the bootstrap shows its progress")
    code = s.stop()
    check(code == 0, "the server stops on SIGINT while its run goes (exit %r)" % code)
    outcome = open(os.path.join(ws, "r2", "outcome.json")).read()
    check('"exit_code": 130' in outcome, "the run was cancelled as by Ctrl-C: " + outcome[:120])
    check(os.path.isfile(os.path.join(ws, "r2", "results", "Resume_BS.txt")),
          "the cancelled series is kept for a resume")

    s2 = Server(a.tarn, ws)
    try:
        _, _, page = s2.get("/run/r2")
        check('id="resume"' in page and "state-cancelled" in page, "a new server offers the resume")
        status, _, _ = s2.post("/run/r2/resume")
        check(status == 303, "the resume starts (got %d)" % status)
        page, done = s2.wait_page("/run/r2", r'class="state-(done|failed)"', 280)
        console = open(os.path.join(ws, "r2", "console.txt")).read()
        check(done and "state-done" in page and "Resuming the bootstrap series" in console,
              "the resumed series runs to its end")
        lines = open(os.path.join(ws, "r2", "results", "Param_BS.csv")).read().strip().split("\n")
        check(len(lines) == 1 + 1 + 40, "Param_BS.csv holds the main fit and all 40 runs (%d lines)" % len(lines))
    finally:
        s2.stop()
        check(not s2.sanitizer_report(), "the second server ran clean: " + s2.sanitizer_report())


if __name__ == "__main__":
    sys.exit(main())
