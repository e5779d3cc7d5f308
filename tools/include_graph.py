#!/usr/bin/python3
"""The include graph of the product folders, and the check that it runs one way.

    tools/include_graph.py [SOURCE_DIR]

The product folders are the top's folders with sources in them, other than
tests/, tools/, bench/ and examples/, and platform/'s parts one by one. Reads
every #include of their sources and headers, resolves it the way the build does
(the including file's folder, then include/, the top, platform/ and
platform/win32/include; what resolves nowhere is a system header and is left
out), and prints which folder includes which. Fails, printing a circle and the
include that makes each of its steps, when folders include each other in a
circle other than the cuemark/lists core.
"""

import os
import re
import sys

# Folders around the product, not in it.
NOT_PRODUCT = {"tests", "tools", "bench", "examples"}
# A cuemark embeds its sub-event list and a list holds cuemarks: one core.
CORE = {"cuemark", "lists"}
SEARCH_PATH = ["include", ".", "platform", "platform/win32/include"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE_ENDINGS = (".h", ".cpp")


def product_folders(top):
    """Every folder of the top with sources in it, platform/ split in its parts."""
    folders = []
    for name in sorted(os.listdir(top)):
        if name.startswith((".", "build")) or name in NOT_PRODUCT:
            continue
        if not os.path.isdir(os.path.join(top, name)):
            continue
        parts = [name]
        if name == "platform":
            parts = [f"platform/{sub}" for sub in sorted(os.listdir(os.path.join(top, name)))
                     if os.path.isdir(os.path.join(top, name, sub))]
        folders += [p for p in parts if has_sources(os.path.join(top, p))]
    return folders


def has_sources(directory):
    return any(f.endswith(SOURCE_ENDINGS) for _, _, files in os.walk(directory) for f in files)


def folder_of(folders, path):
    """The product folder that holds path (relative to the top), or None."""
    for folder in sorted(folders, key=len, reverse=True):
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def resolve(top, including, name):
    """The file, relative to top, that `#include name` in including names."""
    for base in [os.path.dirname(including)] + SEARCH_PATH:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(top, candidate)):
            return candidate
    return None


def read_graph(top):
    """{folder: {included folder: (file, line number, included file)}}."""
    folders = product_folders(top)
    graph = {folder: {} for folder in folders}
    for folder in folders:
        for root, _, files in os.walk(os.path.join(top, folder)):
            for file in sorted(files):
                if not file.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(root, file), top)
                with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = resolve(top, path, match.group(1))
                        to = folder_of(folders, target) if target else None
                        if to is not None and to != folder:
                            graph[folder].setdefault(to, (path, number, target))
    return graph


def strongly_connected(graph):
    """The strongly connected parts of the graph (Tarjan), each a sorted list."""
    index, low, stack, on_stack, parts = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for to in graph[node]:
            if to not in index:
                visit(to)
                low[node] = min(low[node], low[to])
            elif to in on_stack:
                low[node] = min(low[node], index[to])
        if low[node] == index[node]:
            part = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.append(member)
                if member == node:
                    break
            parts.append(sorted(part))

    for node in graph:
        if node not in index:
            visit(node)
    return parts


def circle_in(graph, part):
    """A circle through the folders of part and past the core where it can, as a
    list that ends where it starts."""
    members = set(part)
    start = next((folder for folder in part if folder not in CORE), part[0])
    path, seen = [start], {start}

    def walk(node):
        for to in sorted(graph[node]):
            if to not in members:
                continue
            if to == start:
                return path + [start]
            if to not in seen:
                seen.add(to)
                path.append(to)
                found = walk(to)
                if found:
                    return found
                path.pop()
        return None

    return walk(start)


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    graph = read_graph(top)
    print("Folder graph (folder -> folders it includes):")
    for folder in graph:
        targets = ", ".join(sorted(graph[folder])) or "(nothing)"
        print(f"  {folder} -> {targets}")

    failed = False
    for part in strongly_connected(graph):
        if len(part) == 1 or set(part) == CORE:
            continue
        failed = True
        circle = circle_in(graph, part)
        print(f"\nCircle: {' -> '.join(circle)}"
              f" (folders in one circle: {', '.join(part)})")
        for a, b in zip(circle, circle[1:]):
            path, number, target = graph[a][b]
            print(f"  {a} -> {b}: {path}:{number} includes {target}")
        others = [(a, b) for a in part for b in sorted(graph[a])
                  if b in part and (a, b) not in zip(circle, circle[1:])]
        if others:
            print("  the other includes inside it:")
        for a, b in others:
            path, number, target = graph[a][b]
            print(f"    {a} -> {b}: {path}:{number} includes {target}")
    if failed:
        print("\nThe folders must include one another one way only; cuemark and lists"
              " are the one core allowed to include each other.")
        return 1
    print("\nNo circle beyond the cuemark/lists core.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
