#!/usr/bin/env python3
"""The report of the small example as a reader sees it: rendered by headless Chromium.

Runs the bundled example with `tarn run` (which writes the report), writes the report again
in comparison mode with the example's truth, and once more for a copy of the run given
bootstrap and London method files; then prepares a simulated line list with both adjustments
(reporting delay, two completed data sets of the CD4 imputation), fits the completed data sets
with a short bootstrap and pools them (`tarn pool`), for the report of an adjusted run and
that of a pooled result.  For each report it checks in the browser that

  * the browser logged nothing on its console (the page's content security policy turns any
    attempt to fetch a script, font or image into a console error);
  * every expected chart is there, each with non-empty data paths that lie inside their
    plotting areas, axis titles, a legend and a caption;
  * the page is not blank: a screenshot has enough non-white pixels and contrast.

Exit status: 0 passed, 1 failed, 77 skipped (no Chromium; the reason is printed).
Screenshots are left in the work folder (report-*.png) to be looked at.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tomllib
import zlib

SKIP = 77

# Checks run inside the browser on the report loaded in a frame; the verdict is written into
# the harness page, which --dump-dom prints.
HARNESS = r"""<!DOCTYPE html>
<html><body><pre id="verdict">no verdict: the report frame never loaded</pre>
<iframe id="report" src="%(report)s" width="900" height="1200"></iframe>
<script>
document.getElementById('report').addEventListener('load', function () {
  var out = {charts: {}, errors: []};
  try {
    var d = this.contentDocument;
    out.scripts = d.querySelectorAll('script').length;
    out.external = [];
    d.querySelectorAll('[src],[href]').forEach(function (e) {
      var v = e.getAttribute('src') || e.getAttribute('href');
      if (v && v.charAt(0) !== '#') out.external.push(v);
    });
    d.querySelectorAll('svg.chart').forEach(function (svg) {
      var c = {paths: 0, empty_paths: 0, flat_paths: 0, outside: [], panels: 0,
               x_labels: 0, y_labels: 0, legend: 0, caption: '', areas: 0};
      svg.querySelectorAll('g.panel').forEach(function (panel) {
        c.panels++;
        var area = panel.querySelector('rect.plot-area').getBBox();
        panel.querySelectorAll('path.series').forEach(function (p) {
          c.paths++;
          if (p.classList.contains('area')) c.areas++;
          if (!(p.getAttribute('d') || '').trim()) { c.empty_paths++; return; }
          var b = p.getBBox();
          if (b.width <= 0 && b.height <= 0) c.flat_paths++;
          var tol = 4;  // marker radius and line width
          if (b.x < area.x - tol || b.y < area.y - tol || b.x + b.width > area.x + area.width + tol ||
              b.y + b.height > area.y + area.height + tol)
            c.outside.push(p.getAttribute('class'));
        });
      });
      svg.querySelectorAll('text.x-label').forEach(function (t) { if (t.textContent.trim()) c.x_labels++; });
      svg.querySelectorAll('text.y-label').forEach(function (t) { if (t.textContent.trim()) c.y_labels++; });
      svg.querySelectorAll('g.legend text').forEach(function (t) { if (t.textContent.trim()) c.legend++; });
      var cap = svg.querySelector('text.caption');
      c.caption = cap ? cap.textContent.trim() : '';
      var r = svg.getBoundingClientRect();
      c.shown = r.width > 100 && r.height > 100;
      out.charts[svg.id] = c;
    });
  } catch (e) { out.errors.push(String(e)); }
  document.getElementById('verdict').textContent = JSON.stringify(out);
});
</script></body></html>
"""

CHARTS = ["incidence", "undiagnosed", "undiagnosed-breakdown", "diagnoses", "diagnosis-rates",
          "time-to-diagnosis"]
ADJUST_CHARTS = ["delay", "delay-distribution", "cd4-missing", "cd4-imputed"]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read_png(path):
    """Width, height, bytes per pixel and rows of an 8-bit RGB or RGBA PNG (as Chromium writes)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is not a PNG file")
    pos, idat, w, h, bpp = 8, b"", 0, 0, 0
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace or ctype not in (2, 6):
                raise ValueError(path + ": unexpected PNG format")
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw, stride = zlib.decompress(idat), w * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        if f == 1:
            for x in range(bpp, stride):
                line[x] = (line[x] + line[x - bpp]) & 255
        elif f == 2:
            for x in range(stride):
                line[x] = (line[x] + prev[x]) & 255
        elif f == 3:
            for x in range(stride):
                line[x] = (line[x] + ((line[x - bpp] if x >= bpp else 0) + prev[x]) // 2) & 255
        elif f == 4:
            for x in range(stride):
                a = line[x - bpp] if x >= bpp else 0
                b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bpp, rows


def pixel_stats(path):
    """Variance of the grey level and the share of pixels that are not near-white."""
    w, h, bpp, rows = read_png(path)
    n = total = total2 = dark = 0
    for r in rows[::2]:
        for x in range(0, w * bpp, bpp * 2):
            g = (299 * r[x] + 587 * r[x + 1] + 114 * r[x + 2]) // 1000
            n += 1
            total += g
            total2 += g * g
            dark += g < 235
    mean = total / n
    return total2 / n - mean * mean, dark / n


def chromium(exe, args, timeout=120):
    base = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-extensions", "--hide-scrollbars", "--enable-logging=stderr", "--v=0"]
    return subprocess.run(base + args, capture_output=True, text=True, timeout=timeout)


def console_lines(stderr):
    return [l for l in stderr.splitlines() if ":CONSOLE" in l]


def synthetic_uncertainty(run_dir):
    """Bootstrap limit files (80 % and 120 % of the main fit) and a London method file, laid
    out as the library writes them, to show the charts with bands and the London chart."""
    lines = open(os.path.join(run_dir, "Result_main.csv")).read().split("\n")
    header = lines[0].split(",")
    rows = [list(map(float, l.split(","))) for l in lines[1:] if l]
    col = {name: i for i, name in enumerate(header)}
    names = ["N_HIV_Obs_M", "N_CD4_1_Obs_M", "N_CD4_2_Obs_M", "N_CD4_3_Obs_M", "N_CD4_4_Obs_M",
             "N_HIVAIDS_Obs_M", "N_AIDS_M", "N_Diag_Dead_M", "N_Und_Dead_M", "N_Inf_M", "Cum_Inf_M",
             "delta1", "delta2", "delta3", "delta4", "t_diag", "D_Avg_Time", "N_Alive",
             "N_Alive_Diag_M", "N_Und", "N_Und_T_1", "N_Und_T_2", "N_Und_T_3", "N_Und_500", "N_Und_350"]
    with open(os.path.join(run_dir, "Result_CI.csv"), "w") as f:
        f.write("run,year" + "".join(",%s_lcl,%s_ucl" % (n, n) for n in names) + "\n")
        for r in rows:
            f.write("40,%f" % r[col["year"]] +
                    "".join(",%f,%f" % (0.8 * r[col[n]], 1.2 * r[col[n]]) for n in names) + "\n")
    # Two runs' blocks: only the last one (run 2) holds the limits over all runs.
    with open(os.path.join(run_dir, "Result_main_ConfIntervals.csv"), "w") as f:
        f.write("run,year,N_Und_Alive_p_LB,N_Und_Alive_p_UB\n")
        for run, spread in ((1, 0.0), (2, 0.1)):
            for r in rows:
                v = r[col["N_Und_Alive_p"]]
                f.write("%d,%f,%f,%f\n" % (run, r[col["year"]], v * (1 - spread), v * (1 + spread)))
    with open(os.path.join(run_dir, "Result_LM_1.csv"), "w") as f:
        f.write("year,w_missing,N_200_D,N_200_M,N_200_M_lcl,N_200_M_ucl,N_350_D,N_350_M,N_350_M_lcl,"
                "N_350_M_ucl,w_ALL_missing,N_200_ALL_D,N_200_ALL_M,N_200_ALL_M_lcl,N_200_ALL_M_ucl,"
                "N_350_ALL_D,N_350_ALL_M,N_350_ALL_M_lcl,N_350_ALL_M_ucl\n")
        for year in range(2000, 2016):
            a, b = 300 + 5 * (year - 2000), 700 + 8 * (year - 2000)
            vals = [year, 1.1, 60, a, a * 0.8, a * 1.25, 120, b, b * 0.85, b * 1.2] * 2
            f.write(",".join("%f" % v for v in vals[:19]) + "\n")


def values_beyond_the_axes(run_dir):
    """Values at the end of the double range and an infinite one in the main results (a fit
    gone astray, or an edited file): the charts keep the other values' scale."""
    path = os.path.join(run_dir, "Result_main.csv")
    lines = open(path).read().split("\n")
    header = lines[0].split(",")
    for row, column, value in ((20, "N_Inf_M", "1e308"), (21, "N_Inf_M", "-1.7e308"), (22, "N_Und", "inf")):
        cells = lines[row].split(",")
        cells[header.index(column)] = value
        lines[row] = ",".join(cells)
    with open(path, "w") as f:
        f.write("\n".join(lines))


def adjusted_and_pooled(tarn, simulator, work, problems):
    """A line list of the small example's epidemic with lengthening reporting delays and CD4
    counts missing, prepared with both adjustments, its two completed data sets fitted with
    four bootstrap runs each and pooled.  Returns the folders of one data set's results and
    of the pooled result (None, None after a failure, recorded in problems)."""
    d = os.path.join(work, "adjusted")
    os.makedirs(d)
    cases = os.path.join(d, "cases.csv")
    scenario = os.path.join(ROOT, "tests", "testdata", "small", "scenario.json")
    r = subprocess.run([simulator, "--delay", "0.15,0.6", cases, "7", "MSM=" + scenario],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        problems.append("simulate_linelist: exit %d\n%s" % (r.returncode, r.stderr))
        return None, None
    with open(os.path.join(ROOT, "examples", "small", "tarn.toml"), "rb") as f:
        example = tomllib.load(f)
    text = '[linelist]\nextraction_date = "2015-12-31"\n'
    for section in ("fit_windows", "fit", "diagnosis_rates"):
        text += "\n[%s]\n" % section + "".join("%s = %s\n" % (k, json.dumps(v))
                                               for k, v in example[section].items())
    text += ("\n[bootstrap]\nenabled = true\nruns = 4\n\n[adjust]\nreporting_delay = true\nlongest_delay = 12\n"
             'delay_trend = true\nimpute_cd4 = { imputations = 2, covariates = ["sex"], seed = 1 }\n')
    config = os.path.join(d, "prepare.toml")
    with open(config, "w") as f:
        f.write(text)
    steps = [[tarn, "prepare", cases, "-c", config, "-o", os.path.join(d, "prepared"), "--quiet"]]
    population = os.path.join(d, "prepared", "total")
    results = [os.path.join(population, "imputation-%02d" % m, "results") for m in (1, 2)]
    for m, out in enumerate(results, 1):
        steps.append([tarn, "run", os.path.join(population, "imputation-%02d" % m, "tarn.toml"), "--quiet",
                      "--output", out])
    pooled = os.path.join(population, "pooled")
    steps.append([tarn, "pool"] + results + ["-o", pooled])
    for step in steps:
        r = subprocess.run(step, capture_output=True, text=True, timeout=240)
        if r.returncode != 0:
            problems.append("%s: exit %d\n%s%s" % (" ".join(step[1:3]), r.returncode, r.stdout, r.stderr))
            return None, None
    return results[0], pooled


def check_report(exe, report, expected, want_bands, shot, problems):
    folder = os.path.dirname(report)
    html = open(report, encoding="utf-8").read()
    if re.search(r"<script", html, re.I):
        problems.append(report + ": the report holds a script")
    if "Content-Security-Policy" not in html:
        problems.append(report + ": no content security policy")
    harness = os.path.join(folder, "harness.html")
    with open(harness, "w") as f:
        f.write(HARNESS % {"report": os.path.basename(report)})
    r = chromium(exe, ["--allow-file-access-from-files", "--virtual-time-budget=5000",
                       "--dump-dom", "file://" + harness])
    console = console_lines(r.stderr)
    if console:
        problems.append(report + ": console messages:\n  " + "\n  ".join(console))
    m = re.search(r'<pre id="verdict">(.*?)</pre>', r.stdout, re.S)
    if r.returncode != 0 or not m:
        problems.append(report + ": the browser gave no verdict (exit %d): %s" % (r.returncode, r.stderr[-2000:]))
        return
    text = m.group(1).replace("&quot;", '"').replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")
    try:
        verdict = json.loads(text)
    except ValueError:
        problems.append(report + ": " + text)
        return
    for e in verdict["errors"]:
        problems.append(report + ": error while checking: " + e)
    if verdict["scripts"] or verdict["external"]:
        problems.append(report + ": scripts %d, references outside the page %s" % (verdict["scripts"], verdict["external"]))
    charts = verdict["charts"]
    missing = [c for c in expected if "chart-" + c not in charts]
    if missing:
        problems.append(report + ": charts missing: %s (present: %s)" % (missing, sorted(charts)))
    for name, c in sorted(charts.items()):
        where = "%s: %s" % (os.path.basename(folder), name)
        if not c["shown"]:
            problems.append(where + ": not laid out on the page")
        if c["paths"] == 0 or c["empty_paths"] or c["flat_paths"]:
            problems.append(where + ": data paths %d, empty %d, of no extent %d" % (c["paths"], c["empty_paths"], c["flat_paths"]))
        if c["outside"]:
            problems.append(where + ": data outside the plotting area: %s" % c["outside"])
        if c["x_labels"] < 1 or c["y_labels"] < c["panels"]:
            problems.append(where + ": axis titles x %d, y %d for %d panels" % (c["x_labels"], c["y_labels"], c["panels"]))
        if c["legend"] < 1:
            problems.append(where + ": no legend")
        if len(c["caption"]) < 20:
            problems.append(where + ": no caption")
    if want_bands and charts.get("chart-incidence", {}).get("areas", 0) < 1:
        problems.append(report + ": the incidence chart has no interval band")
    if not want_bands and charts.get("chart-incidence", {}).get("areas", 0) > 0:
        problems.append(report + ": a band is drawn for a run without bootstrap")

    r = chromium(exe, ["--window-size=820,6400", "--screenshot=" + shot, "file://" + report])
    if r.returncode != 0 or not os.path.exists(shot):
        problems.append(report + ": no screenshot (exit %d): %s" % (r.returncode, r.stderr[-2000:]))
        return
    variance, dark = pixel_stats(shot)
    print("%s: %d charts, screenshot %s: grey-level variance %.0f, %.1f %% non-white pixels"
          % (report, len(charts), shot, variance, 100 * dark))
    if variance < 200 or dark < 0.03:
        problems.append(shot + ": the page looks blank (variance %.0f, %.1f %% non-white)" % (variance, 100 * dark))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarn", required=True)
    ap.add_argument("--truth", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--simulator", help="the line-list simulator (simulate_linelist), for the adjusted and pooled reports")
    a = ap.parse_args()
    exe = os.environ.get("TARN_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not exe:
        print("SKIP: no Chromium found (install the Debian package chromium, or set TARN_CHROMIUM)")
        return SKIP
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    run_dir = os.path.join(a.work, "run")
    r = subprocess.run([a.tarn, "run", "--example", "--quiet", "--output", run_dir],
                       capture_output=True, text=True, timeout=240)
    if r.returncode != 0:
        print("FAIL: tarn run --example: exit %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
        return 1
    problems = []
    # The report a run writes by default: no bootstrap, no truth.
    check_report(exe, os.path.join(run_dir, "report.html"), CHARTS, False,
                 os.path.join(a.work, "report-run.png"), problems)
    # Comparison mode, and with bands and the London method.
    boot_dir = os.path.join(a.work, "bands")
    shutil.copytree(run_dir, boot_dir)
    synthetic_uncertainty(boot_dir)
    for folder, charts, bands, shot in ((run_dir, CHARTS, False, "report-truth.png"),
                                        (boot_dir, CHARTS + ["london"], True, "report-bands.png")):
        r = subprocess.run([a.tarn, "report", folder, "--truth", a.truth], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            problems.append("tarn report %s: exit %d\n%s%s" % (folder, r.returncode, r.stdout, r.stderr))
            continue
        check_report(exe, os.path.join(folder, "report.html"), charts, bands, os.path.join(a.work, shot), problems)
    # Values no axis can hold: left out, the rest drawn inside the plotting areas, and said.
    huge_dir = os.path.join(a.work, "huge")
    shutil.copytree(run_dir, huge_dir)
    values_beyond_the_axes(huge_dir)
    r = subprocess.run([a.tarn, "report", huge_dir], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        problems.append("tarn report %s: exit %d\n%s%s" % (huge_dir, r.returncode, r.stdout, r.stderr))
    else:
        report = os.path.join(huge_dir, "report.html")
        check_report(exe, report, CHARTS, False, os.path.join(a.work, "report-huge.png"), problems)
        html = open(report, encoding="utf-8").read()
        if re.search(r'="[^"]*(inf|nan)[^"]*"', html, re.I):
            problems.append(report + ": an attribute holds a number that is not one")
        if "Not drawn: 2 values" not in html:
            problems.append(report + ": the incidence chart does not say what it left out")
    # The adjustments of the data in a run's report, and the report of a pooled result.
    if a.simulator:
        adjusted, pooled = adjusted_and_pooled(a.tarn, a.simulator, a.work, problems)
        if adjusted:
            check_report(exe, os.path.join(adjusted, "report.html"), CHARTS + ADJUST_CHARTS, True,
                         os.path.join(a.work, "report-adjusted.png"), problems)
            check_report(exe, os.path.join(pooled, "report.html"), CHARTS + ["pool-variance"] + ADJUST_CHARTS, True,
                         os.path.join(a.work, "report-pooled.png"), problems)
            if "<h1>Tarn pooled report</h1>" not in open(os.path.join(pooled, "report.html"), encoding="utf-8").read():
                problems.append(pooled + ": the report does not say it is of a pooled result")
    else:
        print("the adjusted and pooled reports are not checked: no --simulator")
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
