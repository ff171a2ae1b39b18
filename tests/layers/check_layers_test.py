#!/usr/bin/env python3
"""The layer checker on small trees: clean ones pass, each kind of fault is named."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "check-layers.py")

# A tree where every include goes down and every folder says what it is for.
CLEAN = {
    "platform/win32/CMakeLists.txt": "# Win32 subset.\n",
    "platform/win32/win32.h": "#pragma once\n",
    "platform/dxgi/CMakeLists.txt": "# DXGI formats here.\n",
    "platform/dxgi/dxgi_types.h": '#include "platform/win32/win32.h"\n',
    "platform/vulkan/CMakeLists.txt": "# The Vulkan back end.\n",
    "platform/vulkan/vk.h": '#include "platform/dxgi/dxgi_types.h"\n#include <vulkan/vulkan.h>\n',
    "platform/vulkan/vk.cpp": '#include "vk.h"\n',
    "platform/d3d11/CMakeLists.txt": "# The Direct3D 11 front end.\n",
    "platform/d3d11/d3d11.h": '#include "platform/vulkan/vk.h"\n',
    "platform/d3d11.h": '#include "platform/d3d11/d3d11.h"\n',
    "render/CMakeLists.txt": "# The renderer of the picture.\n",
    "render/render.cpp": '#include "platform/d3d11.h"\n#include "not/in/the/tree.h"\n',
    "tools/CMakeLists.txt": "# The command-line tools.\n",
    "tools/csv/csv_field.h": "// One CSV field of a table.\n",
}


class CheckLayers(unittest.TestCase):
    def run_on(self, changes):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**CLEAN, **changes}.items():
                if text is None:
                    continue
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, CHECKER, "--root", root],
                                  capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_clean_tree_passes(self):
        code, out = self.run_on({})
        self.assertEqual(code, 0, out)

    def test_faults_are_named(self):
        cases = [
            ("back end includes the front end",
             {"platform/vulkan/vk.cpp": '#include "vk.h"\n#include "platform/d3d11/d3d11.h"\n'},
             "platform/vulkan/vk.cpp:2: vulkan may not include platform/d3d11/d3d11.h (d3d11)"),
            ("an include beside the file resolved to its layer",
             {"platform/dxgi/bad.h": '#include "../vulkan/vk.h"\n'},
             "platform/dxgi/bad.h:1: dxgi may not include ../vulkan/vk.h (vulkan)"),
            ("the program reaches past the host layer's headers",
             {"render/render.cpp": '#include "platform/vulkan/vk.h"\n'},
             "render/render.cpp:1: render may not include platform/vulkan/vk.h (vulkan)"),
            ("the host layer reaches into the program",
             {"platform/win32/win32.h": '#include "render/render.h"\n', "render/render.h": ""},
             "platform/win32/win32.h:1: win32 may not include render/render.h (render)"),
            ("a folder that does not say what it is for",
             {"platform/dxgi/CMakeLists.txt": "add_library(x)\n"},
             "platform/dxgi/CMakeLists.txt: the first line does not say what the folder is for"),
            ("a header-only tool folder without its line",
             {"tools/csv/csv_field.h": "#pragma once\n"},
             "tools/csv/csv_field.h: the first line does not say what the folder is for"),
        ]
        for what, changes, fault in cases:
            with self.subTest(what):
                code, out = self.run_on(changes)
                self.assertEqual(code, 1, out)
                self.assertIn(fault, out.splitlines())


if __name__ == "__main__":
    unittest.main()
