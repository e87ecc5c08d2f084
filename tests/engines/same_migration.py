#!/usr/bin/env python3
"""Compares a migration made in shards with one made in a single run.

  same_migration.py EXPECTED GOT [--resumed]
      GOT, made by the shards of one count, holds exactly the tree of
      EXPECTED outside .incmigrate: the same folders and files, each file
      with the same bytes, permission bits and modification time, and no
      temporary left. Its manifest parts together hold the lines of
      EXPECTED's manifest, each exactly once, and its sha256sum lists the
      lines of EXPECTED's. With --resumed, where some shard was run again,
      an output recorded as "up to date" stands for one converted or
      copied, and the lines are compared by path, sizes, record count and
      SHA-256.

  same_migration.py --whole-or-absent EXPECTED GOT
      GOT is a migration some run of which was killed: every file in it
      under its final name has the bytes of EXPECTED's file of that name.

Exits 1 with the differences on standard error.
"""
import collections
import json
import os
import re
import stat
import sys

STATE = b".incmigrate"
PART = re.compile(r"manifest(?:-(\d+)-of-(\d+))?\.jsonl")
SUMS = re.compile(r"manifest-sha256(?:-(\d+)-of-(\d+))?\.txt")
problems = []


def problem(text):
    problems.append(text)


def shown(path):
    return os.fsdecode(path).encode("unicode_escape").decode("ascii")


def walk(root):
    """Every path below root outside the state folder: its lstat."""
    found = {}
    pending = [b""]
    while pending:
        folder = pending.pop()
        with os.scandir(os.path.join(root, folder) if folder else root) as it:
            for entry in it:
                relative = os.path.join(folder, entry.name) if folder else entry.name
                if relative == STATE:
                    continue
                status = os.lstat(os.path.join(root, relative))
                found[relative] = status
                if stat.S_ISDIR(status.st_mode):
                    pending.append(relative)
    return found


def is_temporary(relative):
    return os.path.basename(relative).startswith(STATE)


def same_bytes(first, second):
    with open(first, "rb") as a, open(second, "rb") as b:
        while True:
            block_a, block_b = a.read(1 << 20), b.read(1 << 20)
            if block_a != block_b:
                return False
            if not block_a:
                return True


def compare_trees(expected, got):
    want, have = walk(expected), walk(got)
    for relative in sorted(set(want) - set(have)):
        problem(f"missing: {shown(relative)}")
    for relative in sorted(set(have) - set(want)):
        what = "temporary left" if is_temporary(relative) else "not expected"
        problem(f"{what}: {shown(relative)}")
    for relative in sorted(set(want) & set(have)):
        a, b = want[relative], have[relative]
        if stat.S_IFMT(a.st_mode) != stat.S_IFMT(b.st_mode):
            problem(f"another kind of file: {shown(relative)}")
            continue
        if not stat.S_ISREG(a.st_mode):
            continue
        if stat.S_IMODE(a.st_mode) != stat.S_IMODE(b.st_mode):
            problem(f"permission bits {stat.S_IMODE(b.st_mode):o}, not "
                    f"{stat.S_IMODE(a.st_mode):o}: {shown(relative)}")
        if a.st_mtime_ns != b.st_mtime_ns:
            problem(f"modification time differs: {shown(relative)}")
        if not same_bytes(os.path.join(expected, relative),
                          os.path.join(got, relative)):
            problem(f"other bytes: {shown(relative)}")
    return len(want)


def parts(target, pattern):
    """The text of each part in the state folder, by shard, and the count."""
    state = os.path.join(os.fsdecode(target), ".incmigrate")
    found = {}
    for name in os.listdir(state):
        match = pattern.fullmatch(name)
        if match:
            index, count = (int(match[1]), int(match[2])) if match[1] else (0, 1)
            with open(os.path.join(state, name), "rb") as file:
                found[(index, count)] = file.read()
    counts = {count for _, count in found}
    if len(counts) != 1:
        problem(f"parts of {sorted(counts)} shard counts in {state}: {sorted(found)}")
        return {}, 0
    count = counts.pop()
    for index in range(count):
        if (index, count) not in found:
            problem(f"no part {index}/{count} in {state}")
    return found, count


def lines(text):
    if text and not text.endswith(b"\n"):
        problem("a part does not end with a line feed")
    return text.splitlines()


def compared(object, resumed):
    if not resumed:
        return json.dumps(object, sort_keys=True)
    action = object["action"]
    if action in ("converted", "copied"):
        action = "up to date"
    return json.dumps([object["path"], action, object["source_size"],
                       object["records"], object["output_size"],
                       object["sha256"]])


def compare_manifests(expected, got, resumed):
    want_parts, _ = parts(expected, PART)
    have_parts, count = parts(got, PART)
    want = collections.Counter()
    for text in want_parts.values():
        for line in lines(text):
            want[compared(json.loads(line), resumed)] += 1
    have = collections.Counter()
    paths = collections.Counter()
    for text in have_parts.values():
        for line in lines(text):
            object = json.loads(line)
            have[compared(object, resumed)] += 1
            paths[object["path"]] += 1
    for path, times in paths.items():
        if times > 1:
            problem(f"in {times} manifest parts: {path!r}")
    for line in sorted((want - have).elements()):
        problem(f"in no manifest part: {line}")
    for line in sorted((have - want).elements()):
        problem(f"not in the manifest of the single run: {line}")

    want_sums = collections.Counter(
        line for text in parts(expected, SUMS)[0].values() for line in lines(text))
    have_sums = collections.Counter(
        line for text in parts(got, SUMS)[0].values() for line in lines(text))
    if want_sums != have_sums:
        problem(f"the sha256sum parts hold {sum(have_sums.values())} lines, "
                f"{len(list((want_sums - have_sums).elements()))} of the "
                f"single run's missing")
    leftovers = [name for name in os.listdir(os.path.join(got, b".incmigrate"))
                 if name.endswith(b".tmp") or name.startswith(b"running-")]
    for name in leftovers:
        problem(f"left in the state folder: {shown(name)}")
    return sum(paths.values()), count


def whole_or_absent(expected, got):
    have = walk(got)
    outputs = temporaries = 0
    for relative, status in sorted(have.items()):
        if not stat.S_ISREG(status.st_mode):
            continue
        if is_temporary(relative):
            temporaries += 1
            continue
        outputs += 1
        mine = os.path.join(expected, relative)
        if not os.path.isfile(mine):
            problem(f"not expected: {shown(relative)}")
        elif not same_bytes(mine, os.path.join(got, relative)):
            problem(f"a partial or wrong output under its final name: {shown(relative)}")
    return outputs, temporaries


def main():
    arguments = [os.fsencode(a) for a in sys.argv[1:]]
    if arguments[:1] == [b"--whole-or-absent"] and len(arguments) == 3:
        outputs, temporaries = whole_or_absent(arguments[1], arguments[2])
        report = f"{outputs} outputs whole, {temporaries} temporaries"
    elif len(arguments) in (2, 3) and arguments[2:] in ([], [b"--resumed"]):
        expected, got = arguments[:2]
        paths = compare_trees(expected, got)
        files, count = compare_manifests(expected, got, len(arguments) == 3)
        report = (f"{paths} paths the same; {files} files in {count} manifest "
                  "parts, each once, as in the single run's")
    else:
        sys.exit(__doc__)
    if problems:
        for text in problems[:40]:
            print(f"same_migration: {text}", file=sys.stderr)
        if len(problems) > 40:
            print(f"same_migration: and {len(problems) - 40} more", file=sys.stderr)
        sys.exit(1)
    print(report)


if __name__ == "__main__":
    main()
