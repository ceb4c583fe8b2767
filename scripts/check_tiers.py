#!/usr/bin/env python3
"""Checks the include graph against the tiers of ARCHITECTURE.md.

1. Nothing under lib/ includes a file under src/.
2. The packages under src/ (one per directory) include no cycle. Tests (*_test.cpp) are
   targets of their own and may reach across packages.
3. Nothing under lib/, src/ or bench/ races awaits with Asio's awaitable operators: the
   branch that loses a `||` may already have taken a value, which is then dropped.

Prints every offending include or use and exits 1 when any rule is broken.
"""
import os
import re
import sys
from collections import defaultdict

SOURCE_DIRS = ("lib", "src", "bench", "fuzz")
EXTENSIONS = (".h", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
AWAIT_RACE = re.compile(r"awaitable_operators")
RACE_DIRS = ("lib/", "src/", "bench/")


def source_files(root):
    for top in SOURCE_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if d not in ("testdata", "corpus")]
            for name in filenames:
                if name.endswith(EXTENSIONS):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def resolve(root, including, target):
    """The repository path an include names, or None for generated and system headers."""
    candidates = [os.path.join(os.path.dirname(including), target), target,
                  os.path.join("src", target)]
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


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


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = []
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
            if (path.startswith("src/") and resolved.startswith("src/")
                    and not path.endswith("_test.cpp")):
                source_pkg, target_pkg = os.path.dirname(path), os.path.dirname(resolved)
                if source_pkg != target_pkg:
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
    print("tiers: lib/ includes nothing from src/, src/ packages include no cycle, "
          "no awaits raced with awaitable operators")
    return 0


if __name__ == "__main__":
    sys.exit(main())
