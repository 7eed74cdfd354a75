#!/usr/bin/env python3
"""Helper of scripts/inject-faults.sh: reads the fault list, checks and applies
faults, keeps the scratch copy of the tree in step with the working tree, and
reads ctest's progress lines.

    fault_list.py ids LIST [PATTERN...]        selected ids, in list order
    fault_list.py show LIST ID...              id, file and what each models
    fault_list.py check ROOT LIST ID...        "stale ID: why" per stale fault
    fault_list.py sync ROOT DEST               copy ROOT's files into DEST
    fault_list.py apply ROOT DEST LIST ID      write the faulty file into DEST
    fault_list.py restore ROOT DEST PATH       write the pristine file into DEST
    fault_list.py tests CTEST_N_OUTPUT         names of the suite's tests
    fault_list.py suite LOG TESTS RC           "pass|fail<TAB>detail"
    fault_list.py report LIST RESULTS          markdown table of a run

The list format is described at the top of tests/faults/faults.txt.
"""

import fnmatch
import os
import re
import signal
import subprocess
import sys

FIELDS = ("id", "file", "find", "replace", "models")


def die(message, status=2):
    print(f"fault_list: {message}", file=sys.stderr)
    sys.exit(status)


def unescape(text):
    r"""\n, \t and \\ in find and replace; any other backslash is literal."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in "nt\\":
            out.append({"n": "\n", "t": "\t", "\\": "\\"}[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_list(path):
    """The faults of the list, in order, as dicts of FIELDS."""
    faults = []
    entry = {}
    start = 0

    def close(lineno):
        nonlocal entry
        if not entry:
            return
        missing = [f for f in FIELDS if f not in entry]
        if missing:
            die(f"{path}:{start}: entry lacks {', '.join(missing)}")
        if not re.fullmatch(r"[a-z0-9][a-z0-9-]*", entry["id"]):
            die(f"{path}:{start}: id {entry['id']!r} is not [a-z0-9-]")
        if any(f["id"] == entry["id"] for f in faults):
            die(f"{path}:{start}: id {entry['id']} used twice")
        if not entry["find"]:
            die(f"{path}:{start}: empty find")
        entry["find"] = unescape(entry["find"])
        entry["replace"] = unescape(entry["replace"])
        entry["line"] = start
        faults.append(entry)
        entry = {}

    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                close(lineno)
                continue
            key, sep, value = line.partition(":")
            if not sep or key not in FIELDS:
                die(f"{path}:{lineno}: expected one of {', '.join(FIELDS)} then ':'")
            if not entry:
                start = lineno
            if key in entry:
                die(f"{path}:{lineno}: {key} given twice")
            entry[key] = value.strip()
        close(lineno)
    return faults


def by_id(faults, ids):
    table = {f["id"]: f for f in faults}
    for i in ids:
        if i not in table:
            die(f"no fault {i}")
    return [table[i] for i in ids]


def cmd_ids(path, patterns):
    faults = read_list(path)
    for p in patterns:
        if not any(fnmatch.fnmatchcase(f["id"], p) for f in faults):
            die(f"no fault matches {p} (see --list)")
    for f in faults:
        if not patterns or any(fnmatch.fnmatchcase(f["id"], p) for p in patterns):
            print(f["id"])


def cmd_show(path, ids):
    faults = by_id(read_list(path), ids)
    width = max((len(f["id"]) for f in faults), default=0)
    for f in faults:
        print(f"{f['id']:<{width}}  {f['file']}: {f['models']}")


def occurrences(root, fault):
    path = os.path.join(root, fault["file"])
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return None, None
    return text, text.count(fault["find"])


def cmd_check(root, path, ids):
    stale = 0
    for f in by_id(read_list(path), ids):
        text, count = occurrences(root, f)
        if text is None:
            print(f"stale {f['id']}: {f['file']} does not exist")
        elif count != 1:
            print(f"stale {f['id']}: {f['file']} holds the text {count} times, not once")
        else:
            continue
        stale += 1
    sys.exit(1 if stale else 0)


MANIFEST = ".fault-sync-manifest"


def tracked_files(root):
    """The working tree as git sees it: tracked files that exist, and
    untracked files that are not ignored; for a copy made by sync, the files
    it copied."""
    if not os.path.exists(os.path.join(root, ".git")):
        with open(os.path.join(root, MANIFEST), encoding="utf-8") as f:
            return [n for n in f.read().split("\0") if n]
    out = subprocess.run(
        ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=True, capture_output=True).stdout
    names = sorted({n for n in out.decode().split("\0") if n})
    return [n for n in names if os.path.lexists(os.path.join(root, n))]


def write_if_different(source, dest):
    """Copies source to dest when their bytes differ. The copy gets a fresh
    modification time, so a build rebuilds whatever depends on it; identical
    files are left alone, so it rebuilds nothing else."""
    if os.path.islink(source):
        target = os.readlink(source)
        if os.path.islink(dest) and os.readlink(dest) == target:
            return
        if os.path.lexists(dest):
            os.remove(dest)
        os.symlink(target, dest)
        return
    with open(source, "rb") as f:
        data = f.read()
    if os.path.isfile(dest) and not os.path.islink(dest):
        with open(dest, "rb") as f:
            if f.read() == data:
                os.chmod(dest, os.stat(source).st_mode & 0o777)
                return
    elif os.path.lexists(dest):
        os.remove(dest)
    with open(dest, "wb") as f:
        f.write(data)
    os.chmod(dest, os.stat(source).st_mode & 0o777)


def cmd_sync(root, dest):
    """DEST becomes a copy of the files of ROOT (a git working tree, or a
    copy made by sync), by content; files copied by an earlier sync that
    left ROOT are removed."""
    names = tracked_files(root)
    os.makedirs(dest, exist_ok=True)
    manifest = os.path.join(dest, MANIFEST)
    if os.path.exists(manifest):
        with open(manifest, encoding="utf-8") as f:
            old = set(f.read().split("\0")) - {""}
        for name in sorted(old - set(names)):
            if os.path.lexists(os.path.join(dest, name)):
                os.remove(os.path.join(dest, name))
    for name in names:
        target = os.path.join(dest, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        write_if_different(os.path.join(root, name), target)
    with open(manifest, "w", encoding="utf-8") as f:
        f.write("\0".join(names))


def cmd_apply(root, dest, path, fault_id):
    (fault,) = by_id(read_list(path), [fault_id])
    text, count = occurrences(root, fault)
    if count != 1:
        die(f"fault {fault_id} is stale", 1)
    with open(os.path.join(dest, fault["file"]), "w", encoding="utf-8") as f:
        f.write(text.replace(fault["find"], fault["replace"], 1))
    print(fault["file"])


def cmd_restore(root, dest, name):
    write_if_different(os.path.join(root, name), os.path.join(dest, name))


def cmd_tests(listing):
    with open(listing, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*Test\s+#\d+: (\S+)", line)
            if m:
                print(m.group(1))


PROGRESS = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(.*?)\s+[\d.]+ sec\s*$")


def cmd_suite(log, tests_file, rc):
    """One line: "pass" or "fail", a tab, the failing tests (with how they
    failed when not by a failed check) and those still running at the cap."""
    with open(tests_file, encoding="utf-8") as f:
        tests = [t for t in f.read().split() if t]
    finished = {}
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = PROGRESS.match(line)
            if m:
                finished[m.group(1)] = m.group(2)
    failed = []
    # In the suite's order, so that runs compare line by line.
    for name, status in sorted(finished.items(), key=lambda t: tests.index(t[0]) if t[0] in tests else len(tests)):
        if status == "Passed":
            continue
        # "***Failed", "***Timeout", "***Exception: SegFault", "Subprocess
        # aborted***Exception:": the words that say how.
        how = " ".join(w for w in re.split(r"\*+|\s+", status) if w and w != "Exception:")
        how = how.replace("Subprocess aborted", "aborted")
        failed.append(name if how == "Failed" else f"{name} ({how})")
    notes = []
    unfinished = [t for t in tests if t not in finished]
    rc = int(rc)
    if rc in (124, 137) and unfinished:
        notes.append("still running at the time limit: " + ", ".join(unfinished))
    elif unfinished and rc != 0:
        notes.append("not run: " + ", ".join(unfinished))
    if rc != 0 and not failed and not notes:
        notes.append(f"ctest exit status {rc}")
    detail = "; ".join([", ".join(failed)] * bool(failed) + notes)
    print(("fail" if detail else "pass") + "\t" + detail)


def caught_by(detail, shown=3):
    """The failing tests of a suite's detail line, the first few by name."""
    tests, _, notes = detail.partition("; ")
    if tests.startswith("still running") or tests.startswith("not run"):
        tests, notes = "", detail
    names = [t for t in tests.split(", ") if t]
    text = ", ".join(f"`{n}`" if " " not in n else f"`{n.split()[0]}` {' '.join(n.split()[1:])}"
                     for n in names[:shown if len(names) > shown + 1 else shown + 1])
    if len(names) > shown + 1:
        text = f"{len(names)} tests: {text}, ..."
    if notes:
        text = f"{text}; {notes}" if text else notes
    return text


def cmd_report(path, results):
    faults = {f["id"]: f for f in read_list(path)}
    print("| id | models | result |")
    print("|---|---|---|")
    with open(results, encoding="utf-8") as f:
        for line in f:
            fault_id, result, _seconds, detail = line.rstrip("\n").split("\t")
            models = faults[fault_id]["models"] if fault_id in faults else ""
            if result == "caught":
                cell = caught_by(detail)
            else:
                cell = f"**{result}**"
            print(f"| `{fault_id}` | {models} | {cell} |")


def main(argv):
    if len(argv) < 2:
        die(__doc__.strip())
    command, args = argv[1], argv[2:]
    # Commands taking ids or patterns take any number of them after the
    # fixed arguments.
    fixed = {"ids": 1, "show": 1, "check": 2, "sync": 2, "apply": 4, "restore": 3,
             "tests": 1, "suite": 3, "report": 2}
    if command not in fixed:
        die(f"unknown command {command}")
    variadic = command in ("ids", "show", "check")
    if len(args) < fixed[command] or (not variadic and len(args) > fixed[command]):
        die(f"{command}: wrong number of arguments")
    if variadic:
        globals()["cmd_" + command](*args[:fixed[command]], args[fixed[command]:])
    else:
        globals()["cmd_" + command](*args)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet under | head
    main(sys.argv)
