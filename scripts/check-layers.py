#!/usr/bin/env python3
"""Checks the module layering of src/: a module includes only modules below it
(or itself), and no headers include each other in a cycle. Exit 1 on a fault."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
src = root / "src"

# Bottom to top, from the one list the builds read too.
LAYERS = [line.split()[0] for line in (root / "cmake" / "modules.txt").read_text().splitlines()
          if line and not line.startswith("#")]
# What the engine and the window's events read of ota (the version, the
# active components, the shared flags, the restart request) sits below the
# engine; the update system itself posts to the window.
LAYERS.insert(LAYERS.index("engine"), "ota_below_engine")
OTA_BELOW_ENGINE = {"version", "components", "shared_state", "restart_request"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([a-z_0-9]+)\.hpp"', re.M)


def module_of(folder, stem):
    if folder == "ota" and stem in OTA_BELOW_ENGINE:
        return "ota_below_engine"
    return folder


faults = []
graph = {}
for path in sorted(src.rglob("*.[ch]pp")):
    folder, stem = path.parent.name, path.stem
    here = module_of(folder, stem)
    if here not in LAYERS:
        faults.append(f"{path.relative_to(src)}: module {folder} has no layer")
        continue
    node = f"{folder}/{path.name}"
    graph.setdefault(node, [])
    for target_folder, target_stem in INCLUDE.findall(path.read_text()):
        if not (src / target_folder).is_dir():
            continue  # generated headers
        there = module_of(target_folder, target_stem)
        if LAYERS.index(there) > LAYERS.index(here):
            faults.append(f"{path.relative_to(src)} includes {target_folder}/{target_stem}.hpp from a module above it")
        graph[node].append(f"{target_folder}/{target_stem}.hpp")

# Include cycles between files.
state = {}


def visit(node, trail):
    state[node] = "open"
    for nxt in graph.get(node, []):
        if state.get(nxt) == "open":
            faults.append("include cycle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, trail + [nxt])
    state[node] = "done"


for node in graph:
    if node not in state:
        visit(node, [node])

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
