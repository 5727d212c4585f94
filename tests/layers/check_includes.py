#!/usr/bin/env python3
"""Checks that the layers hold: every project header a layer includes belongs to the layer itself
or to a layer its CMakeLists.txt declares (kestrix_layer(NAME DEPENDS kx_...)), every declared
layer is used and built before it, and the README lists the layers in the build order.

A layer must declare each layer it includes directly; what a declared layer uses in turn does not
count. tests/ and bench/ may include anything.

Usage: check_includes.py SOURCE_DIR. Prints one line per problem (file:line: ...) and exits 1
when there is any.
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/[^>"]*[>"]')
LAYER_CALL = re.compile(r"kestrix_layer\(\s*(\w+)((?:\s+[^)\s]+)*)\s*\)", re.S)
BUILD_ORDER = re.compile(r"foreach\(layer\s+([^)]*)\)")
README_LAYER = re.compile(r"^    ([a-z]+)/\s")
# Folders of the tree that hold no layer; a layer must not include from them either.
NOT_LAYERS = ("tests", "bench")


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def build_order(root):
    text = (root / "CMakeLists.txt").read_text()
    found = BUILD_ORDER.search(text)
    if not found:
        sys.exit("CMakeLists.txt: no foreach(layer ...) list of the layers")
    return found.group(1).split()


def readme_order(root, layers):
    listed = []
    for line in (root / "README.md").read_text().splitlines():
        match = README_LAYER.match(line)
        if match and match.group(1) in layers:
            listed.append(match.group(1))
    return listed


def declared_layers(root, layer):
    """(declared layer -> line of the CMakeLists) and the problems of the declaration."""
    path = pathlib.Path(layer, "CMakeLists.txt")
    text = (root / path).read_text()
    call = LAYER_CALL.search(text)
    if not call:
        return {}, [f"{path}:1: no kestrix_layer({layer} DEPENDS ...)"]
    problems = []
    if call.group(1) != layer:
        problems.append(f"{path}:{line_of(text, call.start())}: the layer of folder {layer}/ is "
                        f"named {call.group(1)}")
    declared = {}
    for token in re.finditer(r"\bkx_(\w+)", call.group(2)):
        declared[token.group(1)] = line_of(text, call.start(2) + token.start())
    return declared, problems


def includes(folder):
    """(file, line number, included path, its first folder) for every project-style include."""
    for path in sorted(folder.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                yield path, number, line.strip(), match.group(1)


def check_layer(root, layer, order):
    declared, problems = declared_layers(root, layer)
    position = order.index(layer)
    cmake = pathlib.Path(layer, "CMakeLists.txt")
    for name, line in declared.items():
        if name not in order:
            problems.append(f"{cmake}:{line}: {layer} declares kx_{name}, which is no layer")
        elif order.index(name) >= position:
            problems.append(f"{cmake}:{line}: {layer} declares kx_{name}, which is not built "
                            f"before it")
    used = set()
    for path, number, text, folder in includes(root / layer):
        if folder == layer or (folder not in order and folder not in NOT_LAYERS):
            continue
        used.add(folder)
        if folder not in declared:
            problems.append(f"{path.relative_to(root)}:{number}: {text}: layer {layer} does not "
                            f"declare kx_{folder} in {layer}/CMakeLists.txt")
    for name, line in declared.items():
        if name in order and name not in used:
            problems.append(f"{cmake}:{line}: {layer} declares kx_{name} but includes none of "
                            f"its headers")
    return problems


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    order = build_order(root)
    problems = []
    listed = readme_order(root, set(order))
    if listed != order:
        problems.append(f"README.md: the layers are listed as {' '.join(listed)}, but built as "
                        f"{' '.join(order)} (CMakeLists.txt)")
    present = [layer for layer in order if (root / layer / "CMakeLists.txt").is_file()]
    for layer in present:
        problems += check_layer(root, layer, order)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"layers: {len(present)} layers checked ({' '.join(present)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
