#!/usr/bin/env python3
"""Checks the module graph against the allowed dependencies in docs/ARCHITECTURE.md.

The document's ```layers block defines groups ("name = prefix ...") and rules
("area: allowed ..."), where an area or an allowed entry is a path prefix or a group. A path
belongs to the area of its longest matching prefix. Checked: the libraries each library links
(zeph_library DEPS and target_link_libraries in the CMakeLists.txt files; a library lies where
its sources do: its one source file, or the folder they share) and the project headers each
product source includes. Sources in tests/ and fuzz/ folders may also use tools/.
The ```toolkits block names, per toolkit, the only areas whose sources may include its headers
and whose libraries and tests may link it ("Qt: app/ui/ app/framework/ tools/").
Exit status 1 lists every edge that is not allowed.
"""
import os
import re
import subprocess
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_rules():
    text = open(os.path.join(top, "docs", "ARCHITECTURE.md"), encoding="utf-8").read()
    m = re.search(r"```layers\n(.*?)```", text, re.S)
    if not m:
        sys.exit("check-layering: no ```layers block in docs/ARCHITECTURE.md")
    groups, rules = {}, {}

    def expand(items):
        out = []
        for item in items:
            out.extend(groups.get(item, [item]))
        return out

    for line in m.group(1).splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if "=" in line:
            name, items = line.split("=", 1)
            groups[name.strip()] = expand(items.split())
        elif ":" in line:
            area, items = line.split(":", 1)
            allowed = expand(items.split())
            for prefix in expand([area.strip()]):
                rules[prefix] = allowed
        else:
            sys.exit(f"check-layering: cannot read rule line: {line}")
    return rules


# How each toolkit is recognised: its headers in an #include <...>, and its CMake targets.
TOOLKITS = {
    "Qt": (re.compile(r"^\s*#\s*include\s*<(Qt\w*/|Q[A-Z]\w*>|Qt\w*>)", re.M),
           re.compile(r"^Qt6?::")),
}


def read_toolkits():
    text = open(os.path.join(top, "docs", "ARCHITECTURE.md"), encoding="utf-8").read()
    m = re.search(r"```toolkits\n(.*?)```", text, re.S)
    allowed_areas = {}
    if m:
        for line in m.group(1).splitlines():
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, items = line.split(":", 1)
            if name.strip() not in TOOLKITS:
                sys.exit(f"check-layering: unknown toolkit {name.strip()}")
            allowed_areas[name.strip()] = items.split()
    # A toolkit the block does not list may be used nowhere.
    return {name: allowed_areas.get(name, []) for name in TOOLKITS}


def area_of(path, rules):
    best = None
    for prefix in rules:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return best


def allowed(src, dst, rules, extra=()):
    area = area_of(src, rules)
    if area is None:
        return False
    return any(dst.startswith(p) for p in list(rules[area]) + list(extra))


def tracked_files():
    out = subprocess.run(["git", "ls-files"], cwd=top, capture_output=True, text=True, check=True)
    return out.stdout.split()


KEYWORDS = {"SOURCES", "DEPS", "PUBLIC_INCLUDES", "NOT_IN_FRAMEWORK", "QUALIFIED_INCLUDES",
            "PUBLIC", "PRIVATE", "INTERFACE"}


def library_path(folder, sources):
    """Where a library lies: its one source file, or the folder its sources share."""
    paths = []
    for s in sources:
        s = s.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
        if "${" in s or "$<" in s:
            continue
        paths.append(os.path.normpath(os.path.join(folder, s)))
    if not paths:
        return folder
    if len(paths) == 1:
        return paths[0]
    common = os.path.commonpath(paths)
    return common + "/" if len(common) >= len(folder.rstrip("/")) else folder


PROGRAM_KEYWORDS = {"SOURCES", "DEPS", "LABELS", "TOOLS", "SERIAL", "TIMEOUT", "CORPUS", "DICT"}


def libraries(files):
    """Library name -> where it lies; program name -> its folder; name -> [linked names]."""
    libs = {}
    programs = {}
    links = {}
    for f in files:
        if not f.endswith("CMakeLists.txt") or "/" not in f:
            continue
        folder = os.path.dirname(f) + "/"
        text = re.sub(r"#[^\n]*", "", open(os.path.join(top, f), encoding="utf-8").read())
        for m in re.finditer(r"\bzeph_library\(\s*([\w.-]+)(.*?)\)", text, re.S):
            name, body = m.group(1), m.group(2).split()
            lists = {"SOURCES": [], "DEPS": []}
            current = None
            for tok in body:
                if tok in KEYWORDS:
                    current = lists.get(tok)
                elif current is not None:
                    current.append(tok)
            libs[name] = library_path(folder, lists["SOURCES"])
            links.setdefault(name, []).extend(lists["DEPS"])
        for m in re.finditer(r"\b(zeph_test|zeph_fuzzer|zeph_benchmark|add_executable)\(\s*([\w.-]+)(.*?)\)",
                             text, re.S):
            # Programs: checked only for the toolkits they link.
            name, body = m.group(2), m.group(3).split()
            programs[name] = folder
            current = None
            for tok in body:
                if tok in PROGRAM_KEYWORDS:
                    current = tok
                elif current == "DEPS":
                    links.setdefault(name, []).append(tok)
        for m in re.finditer(r"\btarget_link_libraries\(\s*([\w.-]+)(.*?)\)", text, re.S):
            links.setdefault(m.group(1), []).extend(
                t for t in m.group(2).split() if t not in KEYWORDS)
    return libs, programs, links


def main():
    rules = read_rules()
    toolkits = read_toolkits()
    files = tracked_files()
    errors = []
    libs, programs, links = libraries(files)
    for name, where in sorted(list(libs.items()) + list(programs.items())):
        for dep in links.get(name, []):
            for kit, (_, target) in TOOLKITS.items():
                if target.match(dep) and not any(where.startswith(p) for p in toolkits[kit]):
                    errors.append(f"{where}: {name} links {dep}, {kit} outside its areas")
    for name, folder in sorted(libs.items()):
        if area_of(folder, rules) is None:
            errors.append(f"{folder}: library {name} lies in no area of the rules")
            continue
        for dep in links.get(name, []):
            if dep in libs and not allowed(folder, libs[dep], rules):
                errors.append(f"{folder}: library {name} links {dep} ({libs[dep]})")
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    for f in files:
        if not re.search(r"\.(c|cc|cpp|h|hpp)$", f) or not f.startswith(("platform/", "native/", "app/")):
            continue
        test_code = re.search(r"/(tests|fuzz)/", f) is not None
        text = open(os.path.join(top, f), encoding="utf-8", errors="replace").read()
        for kit, (header, _) in TOOLKITS.items():
            if header.search(text) and not any(f.startswith(p) for p in toolkits[kit]):
                errors.append(f"{f}: includes {kit} outside its areas")
        for inc in include.findall(text):
            here = os.path.normpath(os.path.join(os.path.dirname(f), inc))
            if os.path.isfile(os.path.join(top, inc)):
                target = os.path.normpath(inc)
            elif os.path.isfile(os.path.join(top, here)):
                target = here
            else:
                continue  # found through a library's include folder: its link is checked above
            if not allowed(f, target, rules, ("tools/",) if test_code else ()):
                errors.append(f"{f}: includes {target}")
    for e in errors:
        print("layering:", e)
    if errors:
        print(f"check-layering: {len(errors)} dependencies outside docs/ARCHITECTURE.md's rules")
        return 1
    print("check-layering: module graph follows docs/ARCHITECTURE.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
