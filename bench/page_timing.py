#!/usr/bin/env python3
"""Times a study's report page in headless Chromium: open (navigation to the
load event, the first rows and their thumbnails in), sort (a click on a
heading to the next frame painted) and filter (a typed letter to the next
frame). Prints "name milliseconds" lines, each the median of RUNS tries.
Usage: page_timing.py INDEX_HTML [RUNS]"""
import os
import statistics
import sys

from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from headless_chromium import browser  # noqa: E402

# From the action to the frame after it: the work, style, layout and paint.
TIMED = """
var done = arguments[arguments.length - 1], t0 = performance.now();
(function () { %s }());
requestAnimationFrame(function () { setTimeout(function () { done(performance.now() - t0); }, 0); });
"""


def main():
    page, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5
    driver = browser()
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
