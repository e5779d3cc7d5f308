#!/usr/bin/python3
"""The include graph of the product folders, and the check that it runs one way.

    tools/include_graph.py [SOURCE_DIR] [--objects LIST_FILE] [--objdump OBJDUMP]

The product folders are the top's folders with sources in them, other than
tests/, tools/, bench/ and examples/, and platform/'s parts one by one. Reads
every #include of their sources and headers, resolves it the way the build does
(the including file's folder, then include/, the top, platform/ and
platform/win32/include; what resolves nowhere is a system header and is left
out), and prints which folder includes which. Fails, printing a circle and the
include that makes each of its steps, when folders include each other in a
circle other than the cuemark/lists core.

With --objects, a file naming the module's object files one a line, it does the
same for the linker's view: the relocations in the code sections of each
object (objdump -r) that name a function or variable which another folder's
objects define make a call from folder to folder. Virtual tables, type
information and weak definitions (templates and inline functions, which every
object that uses them defines) are left out: a virtual table may point up a
layer, a call may not. The check fails on a circle of calls other than the
core, and on any call from the core into a folder above it.
"""

import argparse
import os
import re
import subprocess
import sys

# Folders around the product, not in it.
NOT_PRODUCT = {"tests", "tools", "bench", "examples"}
# A cuemark embeds its sub-event list and a list holds cuemarks: one core.
CORE = {"cuemark", "lists"}
# The folders that build on the core; the core calls none of them.
ABOVE_CORE = {"enum", "relations", "persist", "module"}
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


def source_of_object(top, folders, obj):
    """The product source (relative to top) an object file was compiled from:
    the longest tail of its path, without the object suffix, that names one."""
    stem = obj[:-2] if obj.endswith(".o") else obj[:-4] if obj.endswith(".obj") else obj
    parts = os.path.normpath(stem).split(os.sep)
    for i in range(len(parts)):
        candidate = "/".join(parts[i:])
        if os.path.isfile(os.path.join(top, candidate)) and folder_of(folders, candidate):
            return candidate
    return None


# address, flags, section, size, then the name (after its visibility, if any)
SYMBOL = re.compile(r"^[0-9a-fA-F]+ (.{7}) (\S+)\s+[0-9a-fA-F]+\s+(?:\.\w+\s+)?(\S+)$")
RELOCATION_SECTION = re.compile(r"^RELOCATION RECORDS FOR \[(.*)\]:")
RELOCATION = re.compile(r"^[0-9a-fA-F]+\s+\S+\s+(\S+?)(?:[-+]0x[0-9a-fA-F]+)?$")
# Virtual tables, VTTs, type information and their names, guard variables.
LEFT_OUT = ("_ZTV", "_ZTT", "_ZTI", "_ZTS", "_ZGV")


def objdump(tool, option, obj):
    return subprocess.run([tool, option, obj], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def strong_definitions(tool, obj):
    """The global, non-weak functions and variables obj defines."""
    names = set()
    for line in objdump(tool, "-t", obj):
        match = SYMBOL.match(line)
        if not match:
            continue
        flags, section, name = match.groups()
        if section == "*UND*" or flags[0] != "g" or flags[6] not in "FO":
            continue
        if not name.startswith(LEFT_OUT):
            names.add(name)
    return names


def code_references(tool, obj):
    """The symbols named by the relocations of obj's code sections."""
    names, in_code = set(), False
    for line in objdump(tool, "-r", obj):
        match = RELOCATION_SECTION.match(line)
        if match:
            in_code = match.group(1).startswith(".text")
            continue
        match = RELOCATION.match(line) if in_code else None
        if match and not match.group(1).startswith(LEFT_OUT):
            names.add(match.group(1))
    return names


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                             text=True, check=True).stdout.splitlines()
        return out if len(out) == len(names) else list(names)
    except (OSError, subprocess.CalledProcessError):
        return list(names)


def read_call_graph(top, objects, tool):
    """{folder: {called folder: (object's source, symbol)}} from the objects."""
    folders = product_folders(top)
    by_folder = {}
    for obj in objects:
        source = source_of_object(top, folders, obj)
        if source is None:
            raise SystemExit(f"{obj}: no product source of that name")
        by_folder.setdefault(folder_of(folders, source), []).append((obj, source))
    defined_in = {}
    for folder, items in by_folder.items():
        for obj, _ in items:
            for name in strong_definitions(tool, obj):
                defined_in[name] = folder
    graph = {folder: {} for folder in by_folder}
    for folder, items in by_folder.items():
        for obj, source in items:
            for name in sorted(code_references(tool, obj)):
                to = defined_in.get(name)
                if to is not None and to != folder:
                    graph[folder].setdefault(to, (source, name))
    return graph


def check_calls(graph):
    """Prints the call graph and what breaks the rules; whether it holds."""
    print("\nCall graph from the objects (folder -> folders whose functions it calls):")
    for folder in sorted(graph):
        print(f"  {folder} -> {', '.join(sorted(graph[folder])) or '(nothing)'}")
    broken = []
    for folder in sorted(graph):
        for to in sorted(graph[folder]):
            if folder in CORE and to in ABOVE_CORE:
                broken.append((folder, to))
    for part in strongly_connected(graph):
        if len(part) == 1 or set(part) == CORE:
            continue
        circle = circle_in(graph, part)
        print(f"\nCircle of calls: {' -> '.join(circle)}")
        broken += [(a, b) for a, b in zip(circle, circle[1:]) if (a, b) not in broken]
    if not broken:
        print("\nNo call goes up from the core, and none goes round a circle beyond it.")
        return True
    names = demangle([graph[a][b][1] for a, b in broken])
    print("\nCalls against the layers:")
    for (a, b), name in zip(broken, names):
        print(f"  {a} -> {b}: {graph[a][b][0]} calls {name}")
    print("\nThe core reaches higher folders only through interfaces it defines, and the"
          " folders above it call one another one way only.")
    return False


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
    parser = argparse.ArgumentParser(description="The folder graphs of includes and calls.")
    parser.add_argument("top", nargs="?",
                        default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--objects", help="a file naming the module's object files")
    parser.add_argument("--objdump", default="objdump")
    options = parser.parse_args()
    top = os.path.abspath(options.top)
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
    else:
        print("\nNo circle beyond the cuemark/lists core.")

    if options.objects:
        with open(options.objects, encoding="utf-8") as f:
            objects = [line.strip() for line in f if line.strip()]
        calls = read_call_graph(top, objects, options.objdump)
        if not check_calls(calls):
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
