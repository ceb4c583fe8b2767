#!/usr/bin/env python3
"""Checks the include graph against the ranks of ARCHITECTURE.md.

1. Every package (a directory with a CMakeLists.txt under lib/ or src/) has a rank in the table.
2. No package includes a package of a higher rank.
3. The packages include no cycle.
4. Nothing under lib/ includes a file under src/.
5. Every repository path that the map names exists.
6. Nothing under lib/, src/ or bench/ races awaits with Asio's awaitable operators: the branch
   that loses a `||` may already have taken a value, which is then dropped.
7. A package's folder lies only in folders of packages of its own rank or a higher one: a
   folder reads as one layer, so nothing inside it may rank above it.

Tests (*_test.cpp), bench/ and fuzz/ may reach across packages; rule 4 holds for them too.
Prints every offending include and exits 1 when a rule is broken.
"""
import os
import re
import sys
from collections import defaultdict

SOURCE_DIRS = ("lib", "src", "bench", "fuzz")
RANKED_DIRS = ("lib", "src")
EXTENSIONS = (".h", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
RANK_ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([^`]+)`\s*\|", re.M)
MAP_PATH = re.compile(r"`((?:lib|src|scripts|bench|fuzz)/[^`*\s]*)`")
AWAIT_RACE = re.compile(r"awaitable_operators")
RACE_DIRS = ("lib/", "src/", "bench/")


def source_files(root):
    for top in SOURCE_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if d not in ("testdata", "corpus")]
            for name in filenames:
                if name.endswith(EXTENSIONS):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def packages(root):
    """Every directory under lib/ and src/ that holds a CMake target."""
    found = set()
    for top in RANKED_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if d not in ("testdata", "corpus")]
            if "CMakeLists.txt" in filenames:
                found.add(os.path.relpath(dirpath, root))
    return found


def resolve(root, including, target):
    """The repository path an include names, or None for generated and system headers."""
    candidates = [os.path.join(os.path.dirname(including), target), target,
                  os.path.join("src", target)]
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def enclosing(path, ranks):
    """The ranked packages whose folders hold path, the nearest first."""
    directory = os.path.dirname(path)
    while directory:
        if directory in ranks:
            yield directory
        directory = os.path.dirname(directory)


def package_of(path, ranks):
    """The ranked package that holds path: its nearest listed directory."""
    return next(enclosing(path, ranks), None)


def strongly_connected(graph):
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        # Iterative Tarjan: the graph is small, but recursion limits are not worth testing.
        work = [(node, iter(sorted(graph[node])))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[current] = min(low[current], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[current])
            if low[current] == index[current]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == current:
                        break
                result.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return result


def exempt(path):
    return path.endswith("_test.cpp") or path.startswith(("bench/", "fuzz/"))


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    with open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as f:
        architecture = f.read()
    ranks = {package: int(rank) for rank, package in RANK_ROW.findall(architecture)}
    problems = []
    for package in sorted(packages(root) - ranks.keys()):
        problems.append(f"{package}: a package without a rank in ARCHITECTURE.md")
    for package in sorted(ranks):
        for outer in enclosing(package, ranks):
            if ranks[outer] < ranks[package]:
                problems.append(f"{package} (rank {ranks[package]}) lies in the folder of {outer} "
                                f"(rank {ranks[outer]}): move it under a folder of its rank or "
                                "higher")
    for path in sorted(set(MAP_PATH.findall(architecture))):
        if "..." in path:
            continue
        if not os.path.exists(os.path.join(root, path)):
            problems.append(f"ARCHITECTURE.md names {path}, which does not exist")

    edges = defaultdict(set)
    reasons = defaultdict(list)
    for path in sorted(source_files(root)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        if path.startswith(RACE_DIRS) and AWAIT_RACE.search(text):
            problems.append(f"{path}: races awaits with Asio's awaitable operators, which drop "
                            "the value a losing branch took; wait with kit/runtime Select")
        for target in INCLUDE.findall(text):
            resolved = resolve(root, path, target)
            if resolved is None:
                continue
            if path.startswith("lib/") and resolved.startswith("src/"):
                problems.append(f'{path}: includes "{target}" from src/ (lib/ is the lower tier)')
            if exempt(path):
                continue
            source_pkg, target_pkg = package_of(path, ranks), package_of(resolved, ranks)
            if source_pkg is None or target_pkg is None or source_pkg == target_pkg:
                continue
            if ranks[target_pkg] > ranks[source_pkg]:
                problems.append(f'{path}: includes "{target}" of {target_pkg} (rank '
                                f'{ranks[target_pkg]}) from {source_pkg} (rank {ranks[source_pkg]})')
            edges[source_pkg].add(target_pkg)
            edges[target_pkg]
            reasons[(source_pkg, target_pkg)].append(f'{path}: "{target}"')
    for component in strongly_connected(edges):
        if len(component) < 2:
            continue
        members = set(component)
        problems.append("include cycle among packages: " + ", ".join(component))
        for (source_pkg, target_pkg), lines in sorted(reasons.items()):
            if source_pkg in members and target_pkg in members:
                problems.extend("    " + line for line in lines)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"ranks: {len(ranks)} packages ranked, none includes a higher rank or a cycle, none lies "
          "in the folder of a lower rank, lib/ includes nothing from src/, no awaits raced with "
          "awaitable operators")
    return 0


if __name__ == "__main__":
    sys.exit(main())
