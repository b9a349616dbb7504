#!/usr/bin/env python3
"""tarn serve driven in headless Chromium as a person would use it:

  * an invalid value typed into the settings form is explained under its field at once,
    and the form sent with it is refused with the same explanation;
  * a run created from the bundled example: its data check, its start, its progress, its
    end, and its report shown in the page with charts;
  * a bootstrap series cancelled with the Cancel button and resumed with the Resume button
    to its end;
  * two runs compared;
  * an upload of count files with a bad value: the check names the file and line, and the
    run is refused naming them again;
  * no page logs an error on the browser's console (the content security policy turns any
    outside fetch into one).

Screenshots of every page are left in the work folder (serve-*.png) to be looked at.
Exit status: 0 passed, 1 failed, 77 skipped (no Chromium, chromium-driver or selenium).
"""
import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_harness import Server  # noqa: E402

SKIP = 77
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def find_driver():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None, "python3-selenium is not installed"
    chrome = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    if not chrome:
        return None, "Chromium is not installed"
    if not driver:
        return None, "chromium-driver is not installed"
    opts = webdriver.ChromeOptions()
    opts.binary_location = chrome
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1280,1700", "--no-proxy-server", "--disable-background-networking"):
        opts.add_argument(a)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver), options=opts), ""


class Pages:
    def __init__(self, driver, server, work):
        self.d, self.s, self.work = driver, server, work

    def open(self, path):
        self.d.get(self.s.base + path)

    def shot(self, name):
        self.d.save_screenshot(os.path.join(self.work, "serve-%s.png" % name))
        for entry in self.d.get_log("browser"):
            # A refused form comes back with its status (422, 409): the browser notes it.
            if "status of 422" in entry.get("message", "") or "status of 409" in entry.get("message", ""):
                continue
            check(False, "page %s logged on the console: %s" % (name, entry.get("message")))

    def by_id(self, id_):
        from selenium.webdriver.common.by import By
        return self.d.find_element(By.ID, id_)

    def has(self, id_):
        from selenium.webdriver.common.by import By
        return len(self.d.find_elements(By.ID, id_)) > 0

    def wait(self, cond, seconds, what):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                if cond():
                    return True
            except Exception:
                pass
            time.sleep(0.25)
        check(False, "waited %d s for %s" % (seconds, what))
        return False

    def set_field(self, name, value):
        from selenium.webdriver.support.ui import Select
        e = self.by_id(name)
        if e.tag_name == "select":
            Select(e).select_by_value(value)
        else:
            e.clear()
            e.send_keys(value)

    def page(self):
        return self.d.page_source

    def new_run(self, name, settings, source="example", files=()):
        self.open("/new")
        self.set_field("name", name)
        for k, v in settings.items():
            self.set_field("k." + k, v)
        from selenium.webdriver.common.by import By
        self.d.find_element(By.CSS_SELECTOR, 'input[name=source][value="%s"]' % source).click()
        if files:
            self.by_id("files").send_keys("\n".join(files))
        self.by_id("create").click()

    def state(self):
        for s in ("done", "failed", "cancelled", "running", "new"):
            if 'class="state-%s"' % s in self.page():
                return s
        return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarn", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    driver, why = find_driver()
    if driver is None:
        print("skipped: " + why)
        return SKIP
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    server = Server(a.tarn, os.path.join(a.work, "ws"))
    try:
        p = Pages(driver, server, a.work)
        drive(p, a)
    finally:
        driver.quit()
        server.stop()
        check(not server.sanitizer_report(), "the server ran clean: " + server.sanitizer_report())
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("browser checks passed; screenshots in " + a.work)
    return 0


def drive(p, a):
    # The address with the token, as printed; then the token lives in a cookie.
    p.d.get(p.s.url)
    check("Projects" in p.d.title and "token=" not in p.d.current_url,
          "the printed address opens the projects page and leaves the token out of the address bar")

    # An invalid value: explained at once under its field, and refused with the form.
    p.open("/new")
    p.set_field("k.incidence.knots", "99")
    p.by_id("name").click()   # leaving the field sends its change
    msg = "msg-k.incidence.knots"
    p.wait(lambda: "0..13" in p.by_id(msg).text, 20, "the message under the knots field")
    p.shot("invalid-value")
    p.by_id("create").click()
    p.wait(lambda: p.has("errors"), 20, "the refused form")
    check("knots = 99" in p.by_id(msg).text and "0..13" in p.by_id(msg).text,
          "the refused form explains the value under its field: %r" % p.by_id(msg).text)

    # A run from the example, with a short bootstrap.
    p.new_run("example", {"bootstrap.enabled": "true", "bootstrap.runs": "20", "bootstrap.seed": "1"})
    p.wait(lambda: p.has("check-verdict"), 30, "the data check")
    check("nothing to warn about" in p.by_id("check-verdict").text, "the example's data check is clean")
    p.shot("check")
    p.by_id("start").click()
    p.wait(lambda: p.state() in ("running", "done"), 30, "the run to start")
    p.wait(lambda: p.state() == "done", 300, "the example run to finish")
    check(p.has("report"), "the finished run shows its report")
    p.d.switch_to.frame(p.by_id("report"))
    from selenium.webdriver.common.by import By
    charts = len(p.d.find_elements(By.CSS_SELECTOR, "svg.chart"))
    p.d.switch_to.default_content()
    check(charts >= 4, "the report in the page has its charts (%d)" % charts)
    files = p.by_id("files").text
    check("Result_main.csv" in files and "report.html" in files, "the files are listed for download")
    check("[bootstrap]" in p.by_id("config").text, "the configuration used is shown")
    p.shot("results")

    # A bootstrap series cancelled and resumed with the buttons.
    p.new_run("long", {"bootstrap.enabled": "true", "bootstrap.runs": "40", "bootstrap.seed": "2",
                       "run.threads": "1", "incidence.knots": "5"})
    p.wait(lambda: p.has("start"), 30, "the check of the long run")
    p.by_id("start").click()
    p.wait(lambda: p.has("progress-text") and "Bootstrap: " in p.by_id("progress-text").text
           and int(p.by_id("progress-text").text.split()[1]) >= 2, 240, "bootstrap progress")
    p.shot("running")
    p.by_id("cancel").click()
    p.wait(lambda: p.state() == "cancelled", 120, "the cancelled run")
    check(p.has("resume"), "a cancelled series offers Resume")
    p.shot("cancelled")
    p.by_id("resume").click()
    p.wait(lambda: p.state() in ("running", "done"), 30, "the resumed run")
    p.wait(lambda: p.state() == "done", 400, "the resumed run to finish")
    console = open(os.path.join(a.work, "ws", "long", "console.txt")).read()
    check("Resuming the bootstrap series" in console, "the series was continued, not restarted")

    # Two runs compared.
    from selenium.webdriver.support.ui import Select
    Select(p.by_id("compare-with")).select_by_visible_text("example")
    p.by_id("compare").click()
    p.wait(lambda: p.has("compare-table"), 30, "the comparison")
    rows = p.by_id("compare-table").text
    check("2015" in rows and "1980" in rows, "the comparison lists every year")
    imgs = p.d.execute_script(
        "return Array.from(document.images).filter(function (i) { return i.naturalWidth > 0; }).length")
    check(imgs == 4, "both runs' incidence and undiagnosed charts are shown (%d)" % imgs)
    p.shot("compare")

    # An upload of count files with a bad value.
    example = os.path.join(os.path.dirname(a.tarn), "examples", "small")
    up = os.path.join(a.work, "upload")
    os.makedirs(up)
    for n in os.listdir(example):
        if n.endswith(".csv") and n != "truth.csv":
            shutil.copy(os.path.join(example, n), up)
    lines = open(os.path.join(up, "HIV.csv")).read().split("\n")
    year = lines[4].split(",")[0]
    lines[4] = year + ",1,5"
    open(os.path.join(up, "HIV.csv"), "w").write("\n".join(lines))
    p.new_run("uploaded", {}, source="upload",
              files=[os.path.join(up, n) for n in sorted(os.listdir(up))])
    p.wait(lambda: p.has("check-verdict"), 30, "the check of the upload")
    check("HIV.csv line 5" in p.by_id("check-verdict").text, "the check names the bad row of the upload")
    p.shot("upload-check")
    p.by_id("start").click()
    p.wait(lambda: p.state() == "failed", 60, "the refused run")
    check("HIV.csv line 5" in p.by_id("outcome").text and "nothing was run" in p.by_id("outcome").text,
          "the run is refused, naming the row")
    p.shot("upload-refused")

    # A line list: one with a row that is no date is refused, naming the row; a good one is
    # prepared into count files and its first population fills the new-run form.
    write_linelist(os.path.join(a.work, "cases.csv"), bad_row=None)
    write_linelist(os.path.join(a.work, "bad-cases.csv"), bad_row=7)
    p.open("/new")
    p.by_id("to-prepare").click()
    p.wait(lambda: p.has("linelist"), 20, "the preparation page")
    p.set_field("name", "bad-cases")
    p.by_id("linelist").send_keys(os.path.join(a.work, "bad-cases.csv"))
    p.by_id("run-prepare").click()
    p.wait(lambda: p.has("errors"), 60, "the refused line list")
    check("row 7" in p.by_id("errors").text and "2031-02-30" in p.by_id("errors").text,
          "the refused line list names its bad row: %r" % p.by_id("errors").text[:200])
    p.shot("linelist-refused")
    p.open("/prepare")
    p.set_field("name", "cases")
    p.set_field("by", "sex")
    p.by_id("linelist").send_keys(os.path.join(a.work, "cases.csv"))
    p.by_id("run-prepare").click()
    p.wait(lambda: p.has("prepared"), 60, "the prepared line list")
    from selenium.webdriver.common.by import By
    chosen = p.d.find_element(By.CSS_SELECTOR, "input[name=source]:checked").get_attribute("value")
    check(chosen == "folder:cases/total", "the prepared total is the chosen data (%r)" % chosen)
    check(p.by_id("k.period.first_year").get_attribute("value") == "2000",
          "the prepared settings fill the form")
    check(len(p.d.find_elements(By.CSS_SELECTOR, 'input[value="folder:cases/sex-F"]')) == 1,
          "each stratum is a data folder to choose")
    p.shot("linelist-prepared")
    p.set_field("name", "from-linelist")
    p.by_id("create").click()
    p.wait(lambda: p.has("check-verdict"), 30, "the check of the prepared data")
    check("cases/total" in p.by_id("check").text, "the run reads the prepared folder")

    p.open("/")
    text = p.by_id("runs").text
    check("example" in text and "long" in text and "uploaded" in text, "the projects list every run")
    p.shot("projects")


def write_linelist(path, bad_row):
    """A small line list: 400 diagnoses 2000-2015; bad_row (1-based data row) gets a date
    that does not exist."""
    import random
    rng = random.Random(1)
    rows = ["id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis"]
    for i in range(1, 401):
        y = rng.randint(2000, 2015)
        date = "2031-02-30" if i == bad_row else "%d-%02d-%02d" % (y, rng.randint(1, 12), rng.randint(1, 28))
        rows.append("%d,%s,%s,%s,%d,%d" % (i, rng.choice("MF"), rng.choice(["MSM", "HET"]), date,
                                           rng.randint(10, 900), rng.random() < 0.1))
    with open(path, "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    sys.exit(main())
