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
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([a-z_0-9]+)\.hpp"', re.M)

faults = []
graph = {}
for path in sorted(src.rglob("*.[ch]pp")):
    here = path.parent.name
    if here not in LAYERS:
        faults.append(f"{path.relative_to(src)}: module {here} is not in cmake/modules.txt")
        continue
    node = f"{here}/{path.name}"
    graph.setdefault(node, [])
    for target_folder, target_stem in INCLUDE.findall(path.read_text()):
        if not (src / target_folder).is_dir():
            continue  # generated headers
        if LAYERS.index(target_folder) > LAYERS.index(here):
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
