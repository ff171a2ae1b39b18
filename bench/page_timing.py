#!/usr/bin/env python3
"""Times a study's report page in headless Chromium: open (navigation to the
load event, the first rows and their thumbnails in), sort (a click on a
heading to the next frame painted) and filter (a typed letter to the next
frame). Prints "name milliseconds" lines, each the median of RUNS tries.
Usage: page_timing.py INDEX_HTML [RUNS]"""
import os
import shutil
import statistics
import sys

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

# From the action to the frame after it: the work, style, layout and paint.
TIMED = """
var done = arguments[arguments.length - 1], t0 = performance.now();
(function () { %s }());
requestAnimationFrame(function () { setTimeout(function () { done(performance.now() - t0); }, 0); });
"""


def main():
    page, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5
    options = Options()
    for argument in ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1400,900"]:
        options.add_argument(argument)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    times = {"open_ms": [], "sort_ms": [], "sort_back_ms": [], "filter_ms": [], "filter_clear_ms": []}
    try:
        for _ in range(runs):
            driver.get("about:blank")
            driver.get("file://" + os.path.abspath(page))
            WebDriverWait(driver, 30).until(
                lambda d: d.execute_script("return document.readyState === 'complete' && "
                                           "document.body.getAttribute('data-ready')"))
            times["open_ms"].append(driver.execute_script(
                "return performance.getEntriesByType('navigation')[0].loadEventEnd"))
            click = "document.querySelector('th button[data-name=efficiency]').click();"
            times["sort_ms"].append(driver.execute_async_script(TIMED % click))
            times["sort_back_ms"].append(driver.execute_async_script(TIMED % click))
            typed = ("var q = document.getElementById('query'); q.value = '%s';"
                     "q.dispatchEvent(new Event('input'));")
            times["filter_ms"].append(driver.execute_async_script(TIMED % (typed % "7")))
            times["filter_clear_ms"].append(driver.execute_async_script(TIMED % (typed % "")))
    finally:
        driver.quit()
    for name, values in times.items():
        print(f"{name} {statistics.median(values):.1f}")


if __name__ == "__main__":
    main()
