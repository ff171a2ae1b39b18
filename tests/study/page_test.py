#!/usr/bin/env python3
"""The study's report pages in headless Chromium through WebDriver: every
model has its row, ranked by wasted lanes; the first screen at 1400 x 900
shows the efficiency column and neither 1400 nor 400 pixels of width scroll
sideways; sorting and filtering live in the address, so Back and Reload keep
them; a model's page lists every subset; axe-core finds no serious
accessibility fault; the HTML passes tidy.
Usage: page_test.py RUN_DIR WORK_DIR NPM_DIR (the screenshots stay in
WORK_DIR; axe-core is installed into NPM_DIR when it is not there)."""
import io
import json
import logging
import os
import re
import shutil
import subprocess
import sys

import cssutils
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from headless_chromium import browser  # noqa: E402

AXE_VERSION = "4.14.1"


def grid_obj(n, x0=0.0, group=None, first=1):
    lines = [f"g {group}"] if group else []
    lines += [f"v {x0 + x} {y} 0" for y in range(n + 1) for x in range(n + 1)]
    for y in range(n):
        for x in range(n):
            a = first + y * (n + 1) + x
            b, c = a + 1, a + n + 1
            lines += [f"f {a} {b} {c + 1}", f"f {a} {c + 1} {c}"]
    return "\n".join(lines) + "\n"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def make_library(library):
    os.makedirs(os.path.join(library, "sub"))
    files = {"a.obj": grid_obj(1), "b.obj": grid_obj(4), "c.obj": grid_obj(9),
             "<script>x.obj": grid_obj(2),
             # Three objects of different density: three subsets.
             "sub/parts.obj": grid_obj(1, 0, "coarse") + grid_obj(6, 1.5, "fine", 5) +
             grid_obj(3, 3, "middle", 5 + 49),
             # Names without a place to break them must not widen the page.
             "sub/" + "long" * 20 + ".obj": grid_obj(2, 0, "subset" * 15),
             # In the plane of the start view's eye: seen edge-on, empty.
             "sub/flat.obj": "v -2 0 -2\nv -2 0 2\nv 2 0 2\nv 2 0 -2\nf 1 2 3\nf 1 3 4\n",
             "garbage.stl": "solid nothing useful\n garbage\n"}
    for name, text in files.items():
        with open(os.path.join(library, name), "w") as f:
            f.write(text)


def static_checks(out, work):
    """tidy on both kinds of page; the CSS's syntax; the script through node."""
    model_pages = [os.path.join(out, "models", d, "index.html")
                   for d in sorted(os.listdir(os.path.join(out, "models")))]
    for page in [os.path.join(out, "index.html"), model_pages[0]]:
        tidy = subprocess.run(["tidy", "-q", "-e", "--show-warnings", "yes", page],
                              capture_output=True, text=True)
        if tidy.returncode != 0:
            fail(f"tidy {page}: {tidy.stderr}")
        with open(page) as f:
            html = f.read()
        # The style sheet's syntax (cssutils logs errors; its property table
        # stops at CSS 2.1, so sticky headers and flex layouts are not judged).
        problems = io.StringIO()
        logger = logging.getLogger("page-css")
        logger.handlers = [logging.StreamHandler(problems)]
        logger.setLevel(logging.ERROR)
        cssutils.log.setLog(logger)
        cssutils.parseString(re.search(r"<style>(.*?)</style>", html, re.S).group(1),
                             validate=False)
        if problems.getvalue():
            fail(f"CSS of {page}: {problems.getvalue()}")
    with open(os.path.join(out, "index.html")) as f:
        html = f.read()
    if re.search(r"<(script|link|img)[^>]+(src|href)=\"(https?:)?//", html):
        fail("the page fetches something from a network")
    script = os.path.join(work, "page.js")
    with open(script, "w") as f:
        f.write(re.findall(r"<script>(.*?)</script>", html, re.S)[-1])
    for js in [script, os.path.join(out, "study-data.js")]:
        node = subprocess.run(["node", "--check", js], capture_output=True, text=True)
        if node.returncode != 0:
            fail(f"script {js}: {node.stderr}")


def axe_script(npm_dir):
    axe = os.path.join(npm_dir, "node_modules", "axe-core", "axe.min.js")
    if not os.path.exists(axe):
        os.makedirs(npm_dir, exist_ok=True)
        install = subprocess.run(
            ["npm", "install", "--prefix", npm_dir, "--no-audit", "--no-fund", "--no-save",
             f"axe-core@{AXE_VERSION}"], capture_output=True, text=True, timeout=120)
        if install.returncode != 0 or not os.path.exists(axe):
            fail("cannot install axe-core: " + install.stderr)
    with open(axe) as f:
        return f.read()


def main():
    run_dir, work, npm_dir = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    library = os.path.join(work, "library")
    make_library(library)
    out = os.path.join(work, "out")
    study = subprocess.run(
        [os.path.join(run_dir, "zivivev-study"), library, "--out", out, "--size", "64x64",
         "--distance", "8:32:2", "--lod", "1,0.5", "--jobs", "2"],
        capture_output=True, text=True, timeout=90)
    if study.returncode != 0:
        fail("the study failed: " + study.stderr)
    static_checks(out, work)
    axe = axe_script(npm_dir)
    with open(os.path.join(out, "study.json")) as f:
        table = {os.path.basename(m["path"]): m for m in json.load(f)["models"]}

    driver = browser()
    try:
        page = "file://" + os.path.join(out, "index.html")

        def ready():
            WebDriverWait(driver, 10).until(
                lambda d: d.execute_script("return document.body.getAttribute('data-ready')"))

        def rows():
            return driver.find_elements(By.CSS_SELECTOR, "#rows tr")

        def names():
            return [r.find_element(By.CSS_SELECTOR, "td.path a, td.path span").text for r in rows()]

        def scrolls_sideways():
            return driver.execute_script(
                "return document.documentElement.scrollWidth > document.documentElement.clientWidth")

        def audit(what):
            driver.execute_script(axe)
            result = driver.execute_async_script(
                "var done = arguments[arguments.length - 1];"
                "axe.run(document).then(function (r) { done(r.violations.map(function (v) {"
                "return [v.id, v.impact, v.nodes.length]; })); });")
            serious = [v for v in result if v[1] in ("serious", "critical")]
            if serious:
                fail(f"axe on {what}: {serious}")

        driver.get(page)
        ready()
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        if errors:
            fail(f"the page logged errors: {errors}")
        all_names = ["a.obj", "b.obj", "c.obj", "<script>x.obj", "parts.obj", "long" * 20 + ".obj",
                     "flat.obj", "garbage.stl"]
        if sorted(names()) != sorted(all_names):
            fail(f"rows {names()}, not {all_names}")
        if driver.find_elements(By.CSS_SELECTOR, "#models script"):
            fail("a model's name became markup")
        # Ranked by wasted lanes, most first; the empty and failed ones last,
        # each with its reason in place of its figures.
        def wasted():
            return [table[n]["wasted_lanes"] for n in names()]

        ranked = sorted((w for w in wasted() if w is not None), reverse=True)
        if wasted() != ranked + [None] * (len(all_names) - len(ranked)):
            fail(f"not ranked by wasted lanes: {list(zip(names(), wasted()))}")
        for r in driver.find_elements(By.CSS_SELECTOR, "#rows tr.empty, #rows tr.failed"):
            reason = r.find_element(By.CSS_SELECTOR, "td.reason").text
            if not re.match(r"(empty|failed): \S", reason):
                fail(f"a row without figures shows no reason: {reason!r}")
        images = driver.find_elements(By.CSS_SELECTOR, "img.thumb")
        if len(images) != 6:
            fail(f"{len(images)} thumbnails, not 6 (the empty and the garbage file have none)")
        for image in images:
            if not driver.execute_script(
                    "return arguments[0].complete && arguments[0].naturalWidth > 0", image):
                fail("a thumbnail did not load: " + image.get_attribute("src"))

        # The first screen at 1400 x 900: the efficiency column and its
        # figures in view, nothing to scroll sideways.
        heading = driver.find_element(By.CSS_SELECTOR, "th button[data-name=efficiency]")
        first = rows()[0].find_element(By.CSS_SELECTOR, "td.efficiency")
        view = driver.execute_script("return [innerWidth, innerHeight]")
        for element in [heading, first]:
            box = driver.execute_script("return arguments[0].getBoundingClientRect().toJSON()",
                                        element)
            if box["right"] > view[0] or box["bottom"] > view[1]:
                fail(f"the efficiency column is off the first screen: {box}, view {view}")
        if not re.fullmatch(r"\d+\.\d %", first.text):
            fail(f"efficiency shown as {first.text!r}, not per cent to a tenth")
        if scrolls_sideways():
            fail("the page scrolls sideways at 1400 x 900")
        driver.save_screenshot(os.path.join(work, "page-1400.png"))
        audit("the table at 1400")
        # Scrolled down the rows, the headings stay on screen.
        driver.set_window_size(1400, 450)
        driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
        top = driver.execute_script("return arguments[0].getBoundingClientRect().top", heading)
        if driver.execute_script("return scrollY") < 100 or not 0 <= top < 5:
            fail(f"the headings scrolled away: {top} px from the top")
        driver.set_window_size(1400, 900)
        driver.execute_script("window.scrollTo(0, 0)")

        # Sorting: by efficiency, rising; the heading says so.
        heading.click()
        eff = [table[n]["efficiency"] for n in names() if table[n]["efficiency"] is not None]
        if eff != sorted(eff):
            fail(f"rising by efficiency: {eff}")
        th = driver.find_element(By.CSS_SELECTOR, "th[aria-sort=ascending]")
        if "Efficiency" not in th.text or "\u25b2" not in th.text:
            fail(f"no sort indicator: {th.text!r}")
        # Filtering: text, status and folder, each in the address.
        query = driver.find_element(By.ID, "query")
        query.send_keys(".OBJ")
        driver.find_element(By.CSS_SELECTOR, "input[name=status][value=empty]").click()
        Select(driver.find_element(By.ID, "folder")).select_by_value("sub")
        if sorted(names()) != sorted(["parts.obj", "long" * 20 + ".obj"]):
            fail(f"text, status and folder filters: {names()}")
        Select(driver.find_element(By.ID, "folder")).select_by_value("")
        state = driver.current_url.split("#", 1)[1]
        shown = names()
        if "flat.obj" in shown or "garbage.stl" in shown or len(shown) != 6:
            fail(f"'.obj' without the empty ones: {shown}")

        # Back from a model's page, Reload and the address opened anew keep
        # the order and the filters.
        rows()[0].find_element(By.CSS_SELECTOR, "td.path a").click()
        WebDriverWait(driver, 10).until(lambda d: "models/" in d.current_url)
        driver.back()
        ready()
        for how in ["Back", "Reload", "a shared link"]:
            if names() != shown or driver.find_element(By.ID, "query").get_attribute("value") != ".OBJ":
                fail(f"{how} lost the state: {names()} for {shown}")
            if driver.find_element(By.CSS_SELECTOR, "th[aria-sort=ascending]").text[:10] != "Efficiency":
                fail(f"{how} lost the sort")
            if how == "Back":
                driver.refresh()
            else:
                driver.get("about:blank")
                driver.get(page + "#" + state)
            ready()

        # A phone's width: nothing to scroll sideways, every row still there.
        driver.get(page)
        ready()
        driver.set_window_size(400, 800)
        if driver.execute_script("return innerWidth") > 420:
            fail("the window did not narrow")
        if scrolls_sideways():
            fail("the page scrolls sideways at 400 x 800")
        if len(rows()) != 8:
            fail("rows missing at 400 px")
        driver.save_screenshot(os.path.join(work, "page-400.png"))
        # No headings to click at this width: the order is chosen in a list.
        Select(driver.find_element(By.ID, "sort")).select_by_value("wasted_lanes")
        if wasted()[:len(ranked)] != ranked[::-1]:
            fail(f"least wasteful first at 400 px: {list(zip(names(), wasted()))}")
        audit("the table at 400")
        driver.set_window_size(1400, 900)

        # The model's page: every subset of the capture, worst first.
        driver.get(page + "#q=parts")
        ready()
        rows()[0].find_element(By.CSS_SELECTOR, "td.path a").click()
        WebDriverWait(driver, 10).until(lambda d: "models/" in d.current_url)
        tables = driver.find_elements(By.TAG_NAME, "table")
        subset_rows = tables[0].find_elements(By.CSS_SELECTOR, "tbody tr")
        subsets = [r.find_elements(By.TAG_NAME, "td")[1].text for r in subset_rows]
        if sorted(subsets) != ["coarse", "fine", "middle"]:
            fail(f"the model's page lists subsets {subsets}")
        wasted = [int(r.find_elements(By.TAG_NAME, "td")[9].text.replace(",", ""))
                  for r in subset_rows]
        if wasted != sorted(wasted, reverse=True):
            fail(f"subsets not worst first: {wasted}")
        for image in driver.find_elements(By.TAG_NAME, "img"):
            if not driver.execute_script("return arguments[0].naturalWidth > 0", image):
                fail("a picture of the model's page did not load: " + image.get_attribute("src"))
        driver.save_screenshot(os.path.join(work, "model-1400.png"))
        audit("the model's page")
        for width, height in [(1400, 900), (400, 800)]:
            driver.set_window_size(width, height)
            if scrolls_sideways():
                fail(f"the model's page scrolls sideways at {width} x {height}")
        print("screenshots: " + os.path.join(work, "page-1400.png") + ", page-400.png, model-1400.png")
    finally:
        driver.quit()
    print("ok")


if __name__ == "__main__":
    main()
