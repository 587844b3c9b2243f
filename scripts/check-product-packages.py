#!/usr/bin/env python3
"""Checks that the product builds with the packages of scripts/packages/*.txt alone.

The packages that only scripts/packages/test/*.txt lists are hidden: their pkg-config files
(PKG_CONFIG_LIBDIR points at a folder of every other one) and their CMake packages (ignored
folders, find_package disabled). The product is configured without the tests (ZEPH_TESTS=OFF)
in a build tree of its own, as CI does (CI=true); a target that links such a library fails there.
With a built tree (BUILT, configured with the tests), the headers each product target's objects
were compiled with (their .o.d files) and the libraries it links (link.txt) are read there, and
any file of those packages among them is named. Exit status 1 names what the product needs.

usage: check-product-packages.py [BUILT]
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def packages(pattern):
    names = set()
    for path in glob.glob(os.path.join(top, "scripts", "packages", pattern)):
        for line in open(path, encoding="utf-8"):
            name = line.split("#", 1)[0].strip()
            if name:
                names.add(name)
    return names


def installed_files(package):
    """The files dpkg installed for a package (its list in dpkg's database; none if absent)."""
    lists = glob.glob(f"/var/lib/dpkg/info/{package}.list")
    lists += glob.glob(f"/var/lib/dpkg/info/{package}:*.list")
    paths = []
    for path in lists:
        paths += [p for p in open(path, errors="replace").read().splitlines()
                  if p.startswith("/") and not os.path.isdir(p)]
    return paths


def pkg_config_dirs():
    out = subprocess.run(["pkg-config", "--variable", "pc_path", "pkg-config"],
                         capture_output=True, text=True, check=True)
    return [d for d in out.stdout.strip().split(":") if d]


def main():
    built = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
    test_only = sorted(packages("test/*.txt") - packages("*.txt"))
    owner = {}
    for package in test_only:
        for path in installed_files(package):
            owner[os.path.normpath(path)] = package
    hidden_pc = {os.path.basename(p) for p in owner if p.endswith(".pc")}
    cmake_packages = {}
    for path in owner:
        m = re.match(r"(.+?)(?:Config|-config)\.cmake$", os.path.basename(path))
        if m and "/cmake/" in path:
            cmake_packages[m.group(1)] = os.path.dirname(path)

    work = tempfile.mkdtemp(prefix="zeph-product-")
    try:
        # Every pkg-config file but the hidden ones, the first of each name as pkg-config finds it.
        pc = os.path.join(work, "pkgconfig")
        os.mkdir(pc)
        for d in pkg_config_dirs():
            for path in sorted(glob.glob(os.path.join(d, "*.pc"))):
                name = os.path.basename(path)
                if name not in hidden_pc and not os.path.exists(os.path.join(pc, name)):
                    os.symlink(path, os.path.join(pc, name))
        env = dict(os.environ, CI="true", PKG_CONFIG_LIBDIR=pc)
        env.pop("PKG_CONFIG_PATH", None)
        tree = os.path.join(work, "build")
        query = os.path.join(tree, ".cmake", "api", "v1", "query")
        os.makedirs(query)
        open(os.path.join(query, "codemodel-v2"), "w").close()
        command = ["cmake", "-S", top, "-B", tree, "-DZEPH_TESTS=OFF",
                   "-DCMAKE_IGNORE_PATH=" + ";".join(sorted(cmake_packages.values()))]
        command += [f"-DCMAKE_DISABLE_FIND_PACKAGE_{name}=ON" for name in sorted(cmake_packages)]
        configured = subprocess.run(command, env=env, capture_output=True, text=True)
        if configured.returncode != 0:
            sys.stdout.write(configured.stdout[-4000:] + configured.stderr[-8000:])
            print("check-product-packages: the product does not configure with the packages "
                  "only scripts/packages/test lists hidden (see above)")
            return 1
        targets = product_targets(tree)
        print(f"check-product-packages: the product ({len(targets)} targets) configures "
              f"without {len(test_only)} test-only packages")
        if not built:
            return 0
        found, unbuilt = used_files(built, targets, owner)
        for target, path in sorted(found):
            print(f"  {target} uses {path} of {owner[path]}")
        if found:
            print("check-product-packages: product targets use packages only "
                  "scripts/packages/test lists")
        if unbuilt:
            print(f"check-product-packages: not built in {built}: {' '.join(sorted(unbuilt))}")
        if found or unbuilt:
            return 1
        print(f"check-product-packages: no product target in {built} uses them")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def product_targets(tree):
    """(name, build folder relative to the tree) of every compiled target."""
    reply = os.path.join(tree, ".cmake", "api", "v1", "reply")
    index = sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]
    codemodel = json.load(open(index))["reply"]["codemodel-v2"]["jsonFile"]
    model = json.load(open(os.path.join(reply, codemodel)))
    targets = []
    for config in model["configurations"]:
        for entry in config["targets"]:
            target = json.load(open(os.path.join(reply, entry["jsonFile"])))
            if target["type"] in ("EXECUTABLE", "STATIC_LIBRARY", "SHARED_LIBRARY",
                                  "MODULE_LIBRARY", "OBJECT_LIBRARY"):
                artifacts = [a["path"] for a in target.get("artifacts", [])]
                targets.append((target["name"], target["paths"]["build"], artifacts))
    return targets


def used_files(built, targets, owner):
    """(target, file) of the hidden packages' files among the targets' headers and libraries,
    and the targets not built there."""
    libraries = {}
    for path in owner:
        m = re.match(r"lib(.+?)\.(so|a)$", os.path.basename(path))
        if m:
            libraries[m.group(1)] = path
    found = set()
    unbuilt = []
    for name, folder, artifacts in targets:
        if not all(os.path.exists(os.path.join(built, a)) for a in artifacts):
            unbuilt.append(name)
            continue
        target_dir = os.path.join(built, folder, "CMakeFiles", name + ".dir")
        # The headers each object was compiled with, and the libraries of the link (not the
        # compiler that runs it, which may be a test-only one: clang).
        words = []
        for dep in glob.glob(os.path.join(target_dir, "**", "*.o.d"), recursive=True):
            words += open(dep, errors="replace").read().replace("\\\n", " ").split()
        link = os.path.join(target_dir, "link.txt")
        if os.path.exists(link):
            words += [w for w in open(link, errors="replace").read().split()[1:]
                      if w.startswith("-l") or re.search(r"\.(so|a)(\.[0-9.]+)?$", w)]
        for word in words:
            word = word.rstrip(":")
            if word.startswith("-l") and word[2:] in libraries:
                found.add((name, libraries[word[2:]]))
                continue
            if word.startswith("-I") or word.startswith("-L"):
                word = word[2:]
            path = os.path.normpath(word) if word.startswith("/") else None
            if path in owner:
                found.add((name, path))
    return found, unbuilt


if __name__ == "__main__":
    sys.exit(main())
