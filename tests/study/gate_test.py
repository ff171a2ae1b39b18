#!/usr/bin/env python3
"""The study as a gate: a library of real models and one grid made denser
between two runs, every report checked against its validator; and bad
budget files refused before any model is studied.
Usage: gate_test.py RUN_DIR WORK_DIR NPM_DIR SCHEMA_DIR reports|budgets"""
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

from prometheus_client.openmetrics.parser import text_string_to_metric_families

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_test import grid_obj  # noqa: E402  (a square of n x n cells, fitted by the study)

MODELS = "/usr/share/games/flightgear/Models"
REAL = ["Maritime/Ice/iceberg1.ac", "Maritime/Misc/liferaft4m.ac", "Geometry/droptank_300_gal.ac"]
DENSE = "props/grid.obj"
SMALL = ["--size", "64x64", "--distance", "8:32:2", "--lod", "1", "--jobs", "2"]

BUDGET = """
# The whole library may not get worse, nor look different.
[[budget]]
name = "no-regression"
max_efficiency_drop = 0.05
max_coverage_change = 0.02
max_switch_distance_change = 0.5

# Props and each of their objects may not lose efficiency either.
[[budget]]
name = "props-regression"
paths = ["props/**"]
max_efficiency_drop = 0.05
subsets = true

[[budget]]
name = "props-size"
paths = ["props/*.obj"]
max_triangles = 5000

[[budget]]
name = "floor"
paths = ["**/*.ac", "*.ac"]
min_efficiency = 0.2
"""


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def study(run_dir, args, cwd):
    return subprocess.run([os.path.join(run_dir, "zivivev-study")] + args + SMALL,
                          capture_output=True, text=True, timeout=240, cwd=cwd)


def npm_multitool(npm_dir):
    tool = os.path.join(npm_dir, "node_modules", ".bin", "sarif-multitool")
    if not os.path.exists(tool):
        os.makedirs(npm_dir, exist_ok=True)
        install = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", npm_dir,
                                  "@microsoft/sarif-multitool"], capture_output=True, text=True,
                                 timeout=280)
        if install.returncode != 0:
            fail("npm could not install the SARIF multitool: " + install.stderr[-500:])
    # npm may hold back the package's install script that marks it runnable.
    native = os.path.join(npm_dir, "node_modules", "@microsoft", "sarif-multitool-linux",
                          "Sarif.Multitool")
    if os.path.exists(native):
        os.chmod(native, 0o755)
    return tool


def validate_sarif(tool, path):
    result = subprocess.run([tool, "validate", path], capture_output=True, text=True, timeout=120)
    errors = [l for l in result.stdout.splitlines() if re.search(r": error ", l)]
    if result.returncode != 0 or errors:
        fail("the SARIF multitool rejects %s: %s %s" % (path, errors, result.stderr[-300:]))


def validate_junit(schema, path):
    result = subprocess.run(["xmllint", "--noout", "--schema", schema, path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("xmllint rejects %s: %s" % (path, result.stderr))


def metrics(path):
    with open(path) as f:
        text = f.read()
    values = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            values[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return values


def junit_failures(path):
    failures = set()
    for suite in ET.parse(path).getroot():
        for case in suite.findall("testcase"):
            if case.find("failure") is not None:
                failures.add((suite.get("name"), case.get("name")))
    return failures


def sarif_results(path):
    with open(path) as f:
        log = json.load(f)
    return [(r["ruleId"], r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
             r["partialFingerprints"]["zivivevBudget/v1"]) for r in log["runs"][0]["results"]]


def reports(run_dir, work, npm_dir, schema_dir):
    library = os.path.join(work, "repo", "library")
    os.makedirs(os.path.join(library, "props"))
    for model in REAL:
        os.makedirs(os.path.dirname(os.path.join(library, model)), exist_ok=True)
        shutil.copy(os.path.join(MODELS, model), os.path.join(library, model))
    with open(os.path.join(library, DENSE), "w") as f:
        f.write(grid_obj(4))
    budget = os.path.join(work, "budget.toml")
    with open(budget, "w") as f:
        f.write(BUDGET)
    repo = os.path.join(work, "repo")
    out = lambda name: os.path.join(work, name)
    gate = lambda run: ["--budget", budget, "--junit", out(run + ".xml"), "--sarif",
                        out(run + ".sarif"), "--summary", out(run + ".md"), "--metrics",
                        out(run + ".txt"), "--source-root", repo]

    first = study(run_dir, ["library", "--out", out("first")] + gate("first"), repo)
    if first.returncode != 0:
        fail("the first study: exit %d: %s" % (first.returncode, first.stderr))

    # Denser: 32 x 32 cells where there were 4 x 4.
    with open(os.path.join(library, DENSE), "w") as f:
        f.write(grid_obj(32))
    second = study(run_dir, ["library", "--out", out("second"), "--baseline", out("first")] +
                   gate("second"), repo)
    if second.returncode != 4:
        fail("the denser model: exit %d, not 4: %s" % (second.returncode, second.stderr))

    # Each report names the grid, only it, under the rules it breaks.
    expected = {("no-regression", "library/" + DENSE), ("props-regression", "library/" + DENSE)}
    failures = {(rule, "library/" + name) for rule, name in junit_failures(out("second.xml"))}
    if failures != expected:
        fail("JUnit failures %s, not %s" % (failures, expected))
    results = sarif_results(out("second.sarif"))
    located = {(rule, uri) for rule, uri, _ in results}
    if located != expected:
        fail("SARIF results %s, not %s" % (located, expected))
    # The subset's own result beside the model's under the subset rule.
    if len(results) != 3 or len({fp for _, _, fp in results}) != 3:
        fail("SARIF: three results with fingerprints of their own expected: %s" % results)
    with open(out("second.md")) as f:
        summary = f.read()
    broke = summary.split("### What broke, worst first")[1].split("###")[0]
    rows = [l for l in broke.splitlines() if l.startswith("| ") and "---" not in l][1:]
    if not rows or any("props/grid.obj" not in l for l in rows):
        fail("the summary's table of what broke: %s" % rows)
    for rule in ("no-regression", "props-regression"):
        if not any(("| " + rule + " |") in l for l in rows):
            fail("the summary does not name the rule %s: %s" % (rule, rows))
    if "0 better, 1 worse" not in summary.replace("*", ""):
        fail("the summary's counts: %s" % summary)
    values = metrics(out("second.txt"))
    broken = {labels[0][1]: v for (name, labels), v in values.items()
              if name == "zivivev_rule_broken_models"}
    if broken != {"failed-models": 0, "no-regression": 1, "props-regression": 1, "props-size": 0,
                  "floor": 0}:
        fail("metrics: broken models per rule %s" % broken)
    if values[("zivivev_triangles", (("model", DENSE),))] != 2048:
        fail("metrics: the grid's triangles %s" % values)

    with open(out("second/compare.json")) as f:
        compare = json.load(f)
    worse = [m["path"] for m in compare["models"] if m["change"] == "worse"]
    same = [m["path"] for m in compare["models"] if m["change"] == "same"]
    grid = next(m for m in compare["models"] if m["path"] == DENSE)
    if worse != [DENSE] or len(same) != len(REAL):
        fail("compare.json: worse %s, same %s" % (worse, same))
    # Same square, finer cells: the efficiency falls, the coverage stays.
    if grid["coverage_change"] != 0 or grid["before"]["triangles"] != 32 or \
            grid["after"]["triangles"] != 2048 or not grid["efficiency_change"] < -0.05:
        fail("compare.json: the grid's figures %s" % grid)
    if not grid["subsets"] or grid["subsets"][0]["after"]["triangles"] != 2048:
        fail("compare.json: the grid's subset %s" % grid["subsets"])
    with open(out("second/compare.csv")) as f:
        csv = f.read()
    if not re.search(r"^props/grid\.obj,,worse,ok,ok,32,2048,", csv, re.M):
        fail("compare.csv: the grid's row: %s" % csv[:600])
    with open(out("second/index.html")) as f:
        if 'href="compare.html"' not in f.read():
            fail("index.html does not link the comparison")
    with open(out("second/compare.html")) as f:
        page = f.read()
    if "compare/before/" not in page or not os.listdir(out("second/compare/before")):
        fail("compare.html: the baseline's picture is not beside the new one")

    # The unchanged library against the last run: every rule holds, and the
    # known problems keep their fingerprints from run to run.
    third = study(run_dir, ["library", "--out", out("third"), "--baseline", out("second")] +
                  gate("third"), repo)
    if third.returncode != 0:
        fail("the unchanged library: exit %d: %s" % (third.returncode, third.stderr))
    if junit_failures(out("third.xml")) or sarif_results(out("third.sarif")):
        fail("the unchanged library still has failures")
    with open(out("third/compare.json")) as f:
        totals = json.load(f)["totals"]
    if totals["same"] != len(REAL) + 1 or totals["better"] + totals["worse"] != 0:
        fail("the unchanged library's totals %s" % totals)
    again = study(run_dir, ["library", "--out", out("again"), "--baseline", out("first")] +
                  gate("again"), repo)
    if again.returncode != 4 or sorted(sarif_results(out("again.sarif"))) != sorted(results):
        fail("the same problems twice: other fingerprints %s / %s" %
             (sarif_results(out("again.sarif")), results))
    # Other options are said, in the table and on the page.
    other = subprocess.run([os.path.join(run_dir, "zivivev-study"), "library", "--out",
                            out("other"), "--baseline", out("first"), "--size", "48x48",
                            "--distance", "8:32:2", "--lod", "1", "--jobs", "2"],
                           capture_output=True, text=True, timeout=240, cwd=repo)
    with open(out("other/compare.json")) as f:
        differences = json.load(f)["options"]["differences"]
    if other.returncode != 0 or differences != [
            {"option": "size", "before": "64x64", "after": "48x48"}] or \
            "the baseline was made with size 64x64" not in other.stderr:
        fail("studies of other options: %s %s" % (differences, other.stderr))

    tool = npm_multitool(npm_dir)
    for run in ("first", "second", "third"):
        validate_sarif(tool, out(run + ".sarif"))
        validate_junit(os.path.join(schema_dir, "junit.xsd"), out(run + ".xml"))
        metrics(out(run + ".txt"))
    tidy = subprocess.run(["tidy", "-q", "-e", "--show-warnings", "yes", out("second/compare.html")],
                          capture_output=True, text=True)
    if tidy.returncode != 0:
        fail("tidy on compare.html: " + tidy.stderr)


# (the budget file, the line it gives); each refused with exit 2 before a model.
BAD_BUDGETS = [
    ('[[budget]]\nname = "a"\nmin_efficency = 0.5\n', "budget.toml:3: min_efficency: unknown key"),
    ('[[budget]]\nname = "a"\npaths = ["props/[ab"]\nmax_triangles = 9\n',
     "budget.toml:3: paths: bad glob 'props/[ab': '[' without its ']'"),
    ('[[budget]]\nname = "a"\npaths = ["a**/b"]\nmax_triangles = 9\n',
     "budget.toml:3: paths: bad glob 'a**/b'"),
    ('[[budget]]\nname = "a"\nmax_triangles = "many"\n',
     "budget.toml:3: max_triangles: expected a whole number, not a string"),
    ('[[budget]]\nname = "a"\nmax_triangles = 1.5\n',
     "budget.toml:3: max_triangles: expected a whole number, not a number with a fraction"),
    ('[[budget]]\nname = "a"\n\nmin_efficiency = true\n',
     "budget.toml:4: min_efficiency: expected a number, not true or false"),
    ('[[budget]]\nname = "a"\nmin_efficiency = 1.5\n', "budget.toml:3: min_efficiency: 1.5 is out of range"),
    ('[[budget]]\nname = "a"\nsubsets = "yes"\nmin_efficiency = 0.5\n',
     "budget.toml:3: subsets: expected true or false"),
    ('[[budget]]\nmin_efficiency = 0.5\n', "budget.toml:1: name: missing"),
    ('[[budget]]\nname = "a"\n', "budget.toml:1: a: the rule has no limit"),
    ('[[budget]]\nname = "a"\nmax_triangles = 1\n[[budget]]\nname = "a"\nmax_triangles = 2\n',
     "budget.toml:4: name: a second rule named 'a'"),
    ('[[budget]]\nname = "failed-models"\nmax_triangles = 1\n',
     "budget.toml:2: name: 'failed-models' is the built-in rule"),
    ('limit = 3\n', "budget.toml:1: limit: unknown key"),
    ('[budget]\nname = "a"\n', "budget.toml:1: budget: expected [[budget]] tables, not a table"),
    ('[[budget]]\nname = "a"\nmax_triangles = 1 2\n', "budget.toml:3: max_triangles: "),
]


def budgets(run_dir, work):
    library = os.path.join(work, "library")
    os.makedirs(library)
    with open(os.path.join(library, "grid.obj"), "w") as f:
        f.write(grid_obj(2))
    problems = []
    cases = BAD_BUDGETS + [(None, "cannot read the budget missing.toml")]
    for i, (text, says) in enumerate(cases):
        folder = os.path.join(work, "case%d" % i)
        os.makedirs(folder)
        if text is not None:
            with open(os.path.join(folder, "budget.toml"), "w") as f:
                f.write(text)
        name = "budget.toml" if text is not None else "missing.toml"
        result = study(run_dir, [library, "--out", "out", "--budget", name], folder)
        lines = result.stderr.strip().splitlines()
        if result.returncode != 2 or len(lines) != 1 or \
                lines[0] != lines[0].strip() or ("zivivev-study: " + says) not in lines[0]:
            problems.append("%r: exit %d, %r" % (text, result.returncode, result.stderr))
        if os.path.exists(os.path.join(folder, "out")):
            problems.append("%r: a model was studied" % text)
    # A failing model breaks the built-in rule, against a baseline only when
    # it did not fail there too.
    broken_library = os.path.join(work, "broken")
    os.makedirs(broken_library)
    with open(os.path.join(broken_library, "grid.obj"), "w") as f:
        f.write(grid_obj(2))
    with open(os.path.join(broken_library, "garbage.ply"), "w") as f:
        f.write("this is no model\n")
    with open(os.path.join(work, "empty.toml"), "w") as f:
        f.write("# no rules of our own\n")
    runs = []
    for out, baseline in (("failing1", []), ("failing2", ["--baseline", "failing1"])):
        result = study(run_dir, [broken_library, "--out", out, "--budget", "empty.toml", "--junit",
                                 out + ".xml"] + baseline, work)
        runs.append((result.returncode, sorted(junit_failures(os.path.join(work, out + ".xml")))))
    if runs != [(4, [("failed-models", "garbage.ply")]), (0, [])]:
        problems.append("failing models: %s" % runs)
    # The study would replace a baseline that is its own --out folder.
    made = study(run_dir, [library, "--out", os.path.join(work, "made")], work)
    same = study(run_dir, [library, "--out", "made", "--baseline", "made"], work)
    if made.returncode != 0 or same.returncode != 2 or "is the --out folder" not in same.stderr:
        problems.append("the baseline as --out: exit %d, %r" % (same.returncode, same.stderr))
    # A baseline that holds no study is a bad option too.
    result = study(run_dir, [library, "--out", os.path.join(work, "o"), "--baseline", work], work)
    if result.returncode != 2 or "--baseline " + work + ": no study there" not in result.stderr:
        problems.append("a baseline without a study: exit %d, %r" % (result.returncode, result.stderr))
    if problems:
        fail("\n".join(problems))


def main():
    run_dir, work, npm_dir, schema_dir, mode = sys.argv[1:6]
    run_dir = os.path.abspath(run_dir)
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if mode == "reports":
        reports(run_dir, work, os.path.abspath(npm_dir), schema_dir)
    else:
        budgets(run_dir, work)
    print("ok")


if __name__ == "__main__":
    main()
