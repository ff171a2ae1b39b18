#!/usr/bin/env python3
"""The study's report page in headless Chromium through WebDriver: every
model has its row and its picture loads, a click sorts, and the HTML passes
tidy. Usage: page_test.py RUN_DIR WORK_DIR (the screenshot stays there)."""
import io
import logging
import os
import re
import shutil
import subprocess
import sys

import cssutils
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def grid_obj(n):
    lines = [f"v {x} {y} 0" for y in range(n + 1) for x in range(n + 1)]
    for y in range(n):
        for x in range(n):
            a = y * (n + 1) + x + 1
            b, c = a + 1, a + n + 1
            lines += [f"f {a} {b} {c + 1}", f"f {a} {c + 1} {c}"]
    return "\n".join(lines) + "\n"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    run_dir, work = sys.argv[1], os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    library = os.path.join(work, "library")
    os.makedirs(library)
    for name, n in [("a.obj", 1), ("b.obj", 4), ("c.obj", 9), ("<script>x.obj", 2)]:
        with open(os.path.join(library, name), "w") as f:
            f.write(grid_obj(n))
    with open(os.path.join(library, "garbage.stl"), "w") as f:
        f.write("solid nothing useful\n garbage\n")
    out = os.path.join(work, "out")
    study = subprocess.run(
        [os.path.join(run_dir, "zivivev-study"), library, "--out", out, "--size", "64x64",
         "--distance", "8:32:2", "--lod", "1", "--jobs", "2"],
        capture_output=True, text=True, timeout=90)
    if study.returncode != 0:
        fail("the study failed: " + study.stderr)
    page = os.path.join(out, "index.html")

    # The HTML (with its inline CSS and script) through tidy: errors and
    # warnings both fail.
    tidy = subprocess.run(["tidy", "-q", "-e", "--show-warnings", "yes", page],
                          capture_output=True, text=True)
    if tidy.returncode != 0:
        fail("tidy: " + tidy.stderr)
    with open(page) as f:
        html = f.read()
    # The style sheet against CSS 2.1's properties and values (cssutils
    # logs every problem), the script through node's parser.
    css = re.search(r"<style>(.*?)</style>", html, re.S).group(1)
    problems = io.StringIO()
    logger = logging.getLogger("page-css")
    logger.addHandler(logging.StreamHandler(problems))
    logger.setLevel(logging.INFO)
    cssutils.log.setLog(logger)
    cssutils.parseString(css, validate=True)
    if problems.getvalue():
        fail("CSS: " + problems.getvalue())
    script = os.path.join(work, "page.js")
    with open(script, "w") as f:
        f.write(re.search(r"<script>(.*?)</script>", html, re.S).group(1))
    node = subprocess.run(["node", "--check", script], capture_output=True, text=True)
    if node.returncode != 0:
        fail("script: " + node.stderr)

    options = Options()
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1400,900"]:
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("file://" + page)
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        if errors:
            fail(f"the page logged errors: {errors}")
        rows = driver.find_elements(By.CSS_SELECTOR, "#models tbody tr")
        if len(rows) != 5:
            fail(f"{len(rows)} rows, not 5")
        text = driver.find_element(By.ID, "models").text
        for name in ["a.obj", "b.obj", "c.obj", "<script>x.obj", "garbage.stl"]:
            if name not in text:
                fail(name + " has no row")
        # The escaped name is text, not a script element.
        if len(driver.find_elements(By.CSS_SELECTOR, "#models script")) != 0:
            fail("a model's name became markup")
        images = driver.find_elements(By.CSS_SELECTOR, "img.thumb")
        if len(images) != 4:
            fail(f"{len(images)} thumbnails, not 4 (the garbage file has none)")
        for image in images:
            if not driver.execute_script(
                    "return arguments[0].complete && arguments[0].naturalWidth > 0", image):
                fail("a thumbnail did not load: " + image.get_attribute("src"))
        if "failed" not in rows[-1].get_attribute("class"):
            fail("worst first: the failed model without an efficiency is not last")

        # By triangles, rising, then falling.
        headings = driver.find_elements(By.CSS_SELECTOR, "#models thead button")
        button = [h for h in headings if h.get_attribute("data-name") == "triangles"][0]
        column = int(button.get_attribute("data-column"))

        def triangles():
            values = []
            for row in driver.find_elements(By.CSS_SELECTOR, "#models tbody tr"):
                v = row.find_elements(By.TAG_NAME, "td")[column].get_attribute("data-value")
                values.append(int(v) if v else None)
            return values

        button.click()
        if triangles() != [2, 8, 32, 162, None]:
            fail(f"rising by triangles: {triangles()}")
        button.click()
        if triangles() != [162, 32, 8, 2, None]:
            fail(f"falling by triangles: {triangles()}")
        shot = os.path.join(work, "page.png")
        driver.save_screenshot(shot)
        print("screenshot: " + shot)
    finally:
        driver.quit()
    print("ok")


if __name__ == "__main__":
    main()
