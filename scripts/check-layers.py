#!/usr/bin/env python3
"""Checks that every #include "..." goes down the layers, never up or across.

Each layer names the paths it owns and what it may include. A layer may list
only layers above it in this table, so the table itself has no cycle. It also
checks that the first file of each layer's folders (and of each tool's), its
CMakeLists.txt or else its first header, says in its first line what the
folder is for.

  scripts/check-layers.py [--root DIR]     exit 0 when clean, 1 with one line per fault
"""
import argparse
import os
import re
import sys

# The headers the program (framework/ to app/) sees of the host layer.
PLATFORM_API = ["platform/windows.h", "platform/d3d11.h", "platform/xinput.h", "platform/host.h",
                "platform/d3dx/d3dx11.h", "platform/d3dx/d3dx_math.h"]
PLATFORM = ["win32", "isolation", "dxgi", "shader", "vulkan", "d3d11", "xinput", "d3dx", "host"]

# (layer, paths it owns, what it may include: layers or paths), lowest first.
LAYERS = [
    ("win32", ["platform/win32/", "platform/windows.h"], []),
    ("isolation", ["platform/isolation/"], []),
    ("dxgi", ["platform/dxgi/"], ["win32"]),
    ("shader", ["platform/shader/"], ["win32"]),
    ("vulkan", ["platform/vulkan/"], ["shader", "dxgi", "win32"]),
    ("d3d11", ["platform/d3d11/", "platform/d3d11.h"], ["vulkan", "shader", "dxgi", "win32"]),
    ("xinput", ["platform/xinput/", "platform/xinput.h"], ["win32"]),
    ("d3dx", ["platform/d3dx/"], ["d3d11", "shader", "dxgi", "isolation", "win32"]),
    ("host", ["platform/host.h"], ["d3d11", "xinput"]),
    ("framework", ["framework/"], PLATFORM_API),
    ("mesh", ["mesh/"], ["framework"] + PLATFORM_API),
    ("camera", ["camera/"], ["framework"] + PLATFORM_API),
    ("render", ["render/"], ["mesh", "camera", "framework"] + PLATFORM_API),
    ("app", ["app/"], ["render", "mesh", "camera", "framework"] + PLATFORM_API),
    ("tools", ["tools/"], ["app", "render", "mesh", "camera", "framework"] + PLATFORM),
    ("bench", ["bench/"], ["tools", "app", "render", "mesh", "camera", "framework"] + PLATFORM),
    ("tests", ["tests/"], ["tools", "app", "render", "mesh", "camera", "framework"] + PLATFORM),
]

SOURCE = re.compile(r"\.(h|hpp|c|cpp|inl)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def owner(path):
    """The layer owning a root-relative path (longest prefix wins), or None."""
    best = None
    for name, owned, _ in LAYERS:
        for prefix in owned:
            if (path == prefix or (prefix.endswith("/") and path.startswith(prefix))) and (
                    best is None or len(prefix) > len(best[1])):
                best = (name, prefix)
    return best[0] if best else None


def table_faults():
    seen, faults = set(), []
    for name, _, allowed in LAYERS:
        for entry in allowed:
            # A path entry counts as the layer that owns it.
            if (owner(entry) if "/" in entry else entry) not in seen:
                faults.append(f"layer table: {name} lists {entry}, which is not below it")
        seen.add(name)
    return faults


def allowed(layer, target_path, target_layer):
    rules = next(a for n, _, a in LAYERS if n == layer)
    return target_layer == layer or target_layer in rules or target_path in rules


def include_faults(root):
    faults = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")))
        for f in sorted(files):
            if not SOURCE.search(f):
                continue
            path = os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/")
            layer = owner(path)
            if layer is None:
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    name = m.group(1)
                    beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
                    target = beside if os.path.exists(os.path.join(root, beside)) else name
                    target = target.replace(os.sep, "/")
                    target_layer = owner(target)
                    if target_layer and not allowed(layer, target, target_layer):
                        faults.append(f"{path}:{number}: {layer} may not include {name} ({target_layer})")
    return faults


def folder_faults(root):
    faults = []
    prefixes = {p for _, owned, _ in LAYERS for p in owned if p.endswith("/")}
    tools = os.path.join(root, "tools")
    if os.path.isdir(tools):  # each tool's folder too
        prefixes |= {f"tools/{d}/" for d in os.listdir(tools) if os.path.isdir(os.path.join(tools, d))}
    for prefix in sorted(prefixes):
        folder = os.path.join(root, prefix)
        if not os.path.isdir(folder):
            continue
        # The build file when there is one, else the first file by name (a
        # header-only folder).
        names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
        first = "CMakeLists.txt" if "CMakeLists.txt" in names else (names[0] if names else None)
        if first is None:
            faults.append(f"{prefix}: no file to say what the folder is for")
            continue
        with open(os.path.join(folder, first), encoding="utf-8", errors="replace") as text:
            line = text.readline().strip()
        if not line.startswith(("# ", "// ")) or len(line) < 12:
            faults.append(f"{prefix}{first}: the first line does not say what the folder is for")
    return faults


def main():
    parser = argparse.ArgumentParser(description="Checks that includes go down the layers.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    root = os.path.abspath(parser.parse_args().root)
    faults = table_faults() + include_faults(root) + folder_faults(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    print("check-layers: every include goes down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
