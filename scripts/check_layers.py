#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""Fails on an include that points up the library's layers, or across them.

The library's folders, top to bottom:
    api -> engine -> trust, journal, connections, pgp -> base -> platform
with trust also on pgp, and connections and pgp never on each other. The
public header (transfer/include) and common/ serve every folder; common/
uses nothing but itself. The programs (service/, keylist/, client/, cli/)
reach the library only through its public header.

Each quoted include is resolved the way the compiler resolves it: beside the
including file first, then along the include path of its target.

Usage: check_layers.py SOURCE_ROOT
"""
import pathlib
import re
import sys

RANK = {"platform": 1, "base": 2, "trust": 3, "journal": 3, "connections": 3, "pgp": 3,
        "engine": 4, "api": 5}
# Pairs on one rank that may use each other, in this direction only.
ACROSS = {("trust", "pgp")}
PROGRAMS = ("service", "keylist", "client", "cli")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def area(path, root):
    """('transfer', folder) for the library, ('common', None), (program, None)."""
    parts = path.relative_to(root).parts
    if parts[0] == "transfer" and len(parts) > 2:
        return ("transfer", parts[1])
    return (parts[0], None)


def search_path(kind, root):
    if kind == "transfer":
        return [root / "transfer", root / "transfer" / "include", root / "transfer" / "base",
                root / "common"]
    if kind == "common":
        return [root / "common"]
    return [root / "transfer" / "include", root / "common"]


def resolve(name, including, root):
    kind, _ = area(including, root)
    for folder in [including.parent] + search_path(kind, root):
        candidate = (folder / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def verdict(source, target):
    """None when `source` may include `target`, else the reason it may not."""
    (s_kind, s_dir), (t_kind, t_dir) = source, target
    if t_kind == "transfer" and t_dir == "include":
        return None  # the public header serves everyone
    if t_kind == "common":
        return None
    if s_kind == "common":
        return "common/ uses nothing outside itself"
    if s_kind in PROGRAMS:
        if t_kind == s_kind:
            return None
        return "a program reaches the library only through its public header"
    if s_kind == "transfer":
        if t_kind != "transfer":
            return "the library uses no program's code"
        if s_dir == t_dir:
            return None
        if s_dir not in RANK or t_dir not in RANK:
            return None  # a folder outside the layers (none today)
        if RANK[t_dir] < RANK[s_dir]:
            return None
        if RANK[t_dir] == RANK[s_dir] and (s_dir, t_dir) in ACROSS:
            return None
        if RANK[t_dir] == RANK[s_dir]:
            return f"{s_dir}/ and {t_dir}/ sit side by side and do not use each other"
        return f"{t_dir}/ lies above {s_dir}/"
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    checked = 0
    for top in ("transfer", "common") + PROGRAMS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c") or not path.is_file():
                continue
            source = area(path, root)
            text = path.read_text(encoding="utf-8", errors="replace")
            for line_no, name in ((text.count("\n", 0, m.start()) + 1, m.group(1))
                                  for m in INCLUDE.finditer(text)):
                target_path = resolve(name, path, root)
                if target_path is None:
                    continue  # generated or a system header spelled with quotes
                checked += 1
                why = verdict(source, area(target_path, root))
                if why:
                    faults.append(f"{path.relative_to(root)}:{line_no}: includes "
                                  f"{target_path.relative_to(root)}: {why}")
    for fault in faults:
        print(fault)
    print(f"{checked} includes checked, {len(faults)} pointing the wrong way")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
