#!/usr/bin/env python3
"""The release command's judge of its try, and of the names a Western Windows
cannot install.

  release_try.py check OLD NEW GAME LIST_BEFORE DIFF_JSON CODE_PAGE
      After the last updater, GAME must hold exactly NEW's new and changed
      files, OLD's other files, and an uninstall list that is LIST_BEFORE with
      each entry name it did not hold appended, and nothing else. CODE_PAGE
      (932 or 1252) is the one the try ran under: it says which file name on
      the disk an entry name becomes. Prints each difference on a line of its
      own, naming the file; exit status 1 when there is any.
  release_try.py western DIFF_JSON
      Prints each new or changed name that a Windows with code page 1252
      cannot install, with why; exit status 1 when there is any.
  release_try.py describe WORK NAME COMMIT TREE SIGNED TOOLCHAIN PACKER NEW UPDATER...
      Writes WORK/release.json and WORK/SHA256SUMS.tmp, each file hashed once.
"""
import hashlib
import json
import os
import stat
import subprocess
import sys

LIST = "uninst.lst"


def western_text(data):
    # Wine names a file from the bytes code page 1252 leaves undefined as the
    # control characters of the same number.
    return "".join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([b]).decode("cp1252")
                   for b in data)


def is_lead(byte):
    return 0x81 <= byte <= 0x9F or 0xE0 <= byte <= 0xFC


def western_problem(data):
    """Why a code page 932 name does not survive being read as code page 1252."""
    i = 0
    while i < len(data):
        if is_lead(data[i]) and i + 1 < len(data):
            trail = data[i + 1]
            if trail == 0x5C:
                return ("its character %s ends in the byte 0x5C, which a Western Windows reads as \"\\\", "
                        "a folder separator" % data[i:i + 2].decode("cp932", "replace"))
            if trail == 0x7C:
                return ("its character %s ends in the byte 0x7C, which a Western Windows reads as \"|\", "
                        "which no file name may hold" % data[i:i + 2].decode("cp932", "replace"))
            i += 2
        else:
            i += 1
    return ""


def disk_name(data, code_page):
    """The path under the game folder that the updater writes for an entry name."""
    text = data.decode("cp932") if code_page == "932" else western_text(data)
    return text.replace("\\", "/")


def listed(line):
    """A line of the uninstall list as it reads."""
    return line.decode("cp932", "backslashreplace")


def files_under(folder):
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = path
    return found


def same_content(a, b):
    sa, sb = os.lstat(a), os.lstat(b)
    if stat.S_ISLNK(sa.st_mode) or stat.S_ISLNK(sb.st_mode):
        return stat.S_ISLNK(sa.st_mode) and stat.S_ISLNK(sb.st_mode) and os.readlink(a) == os.readlink(b)
    if sa.st_size != sb.st_size:
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            block = fa.read(1 << 20)
            if block != fb.read(1 << 20):
                return False
            if not block:
                return True


def check(old, new, game, list_before, diff_json, code_page):
    diff = json.load(open(diff_json, encoding="utf-8"))
    shipped = [f for f in diff["files"] if f["state"] in ("new", "changed")]
    faults = []
    # Where each file of the game folder must come from.
    want = {}
    for rel, path in files_under(old).items():
        if rel != LIST:
            want[rel] = ("OLD", path)
    for f in shipped:
        want[disk_name(bytes.fromhex(f["name_cp932"]), code_page)] = (
            "NEW", os.path.join(new, f["name"].replace("\\", "/")))
    have = files_under(game)
    for rel in sorted(set(have) - set(want) - {LIST}):
        faults.append("%s: left in the game folder, though neither OLD nor NEW has it" % rel)
    for rel in sorted(set(want) - set(have)):
        faults.append("%s: missing from the game folder (%s has it)" % (rel, want[rel][0]))
    for rel in sorted(set(want) & set(have)):
        source, path = want[rel]
        if source == "OLD":
            # cp -a kept size and time of OLD's files: a file that kept both was not written.
            a, b = os.lstat(have[rel]), os.lstat(path)
            if a.st_size == b.st_size and a.st_mtime_ns == b.st_mtime_ns:
                continue
        if not same_content(have[rel], path):
            faults.append("%s: differs from %s's file" % (rel, source))

    before = open(list_before, "rb").read()
    after = open(os.path.join(game, LIST), "rb").read() if LIST in have else None
    if after is None:
        faults.append("%s: missing from the game folder" % LIST)
    elif not after.endswith(b"\0") or not before.endswith(b"\0"):
        faults.append("%s: does not end in one NUL byte" % LIST)
    else:
        old_text, text = before[:-1], after[:-1]
        names = [bytes.fromhex(f["name_cp932"]) for f in shipped]
        if not text.startswith(old_text):
            lost = [line for line in old_text.split(b"\n") if line.strip(b"\r") and line not in text]
            shown = ", ".join(listed(n.strip(b"\r")) for n in lost[:5]) or "none lost, but changed"
            faults.append("%s: the list it held is not kept as it was (names lost: %s)" % (LIST, shown))
        else:
            added = [line.strip(b"\r") for line in text[len(old_text):].split(b"\n") if line.strip(b"\r")]
            for line in added:
                if line not in names:
                    faults.append("%s: lists %s, which no updater shipped" % (LIST, listed(line)))
            for line in set(added):
                if added.count(line) > 1:
                    faults.append("%s: lists %s twice" % (LIST, listed(line)))
        for name in names:
            if name not in text:
                faults.append("%s: does not list %s" % (LIST, listed(name)))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def western(diff_json):
    diff = json.load(open(diff_json, encoding="utf-8"))
    bad = 0
    for f in diff["files"]:
        if f["state"] in ("new", "changed"):
            problem = western_problem(bytes.fromhex(f["name_cp932"]))
            if problem:
                print("%s: %s" % (f["name"], problem))
                bad += 1
    return 1 if bad else 0


def sha256(path):
    if sys.stderr.isatty():
        sys.stderr.write("    hashing %s\x1b[K\r" % os.path.basename(path))
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def describe(work, name, commit, tree, signed, toolchain, packer, new, *files):
    diff = json.load(open(os.path.join(work, "diff.json"), encoding="utf-8"))
    # An entry's bytes are its NEW file's, as the packer's verify found them.
    hashes = {f["name"]: sha256(os.path.join(new, f["name"].replace("\\", "/")))
              for f in diff["files"] if f["state"] in ("new", "changed")}
    updaters = []
    sums = []
    for path in files:
        listing = json.loads(subprocess.run([packer, "list", "--json", path],
                                            check=True, capture_output=True).stdout)
        entries = [{"name": e["name"], "size": e["size"], "sha256": hashes[e["name"]]}
                   for e in listing["entries"]]
        digest = sha256(path)
        sums.append("%s  %s\n" % (digest, os.path.basename(path)))
        updaters.append({"file": os.path.basename(path), "size": os.path.getsize(path), "sha256": digest,
                         "signed": signed == "yes", "entries": entries})
    release = {"name": name, "source_commit": commit, "working_tree": tree, "updaters": updaters,
               "removed_in_new": diff["removed"], "toolchain": toolchain.splitlines()}
    with open(os.path.join(work, "release.json"), "w", encoding="utf-8") as out:
        json.dump(release, out, ensure_ascii=False, indent=2)
        out.write("\n")
    with open(os.path.join(work, "SHA256SUMS.tmp"), "w") as out:
        out.writelines(sums)
    if sys.stderr.isatty():
        sys.stderr.write("\x1b[K")
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 11 and sys.argv[1] == "describe":
        sys.exit(describe(*sys.argv[2:]))
    if len(sys.argv) == 8 and sys.argv[1] == "check":
        sys.exit(check(*sys.argv[2:]))
    if len(sys.argv) == 3 and sys.argv[1] == "western":
        sys.exit(western(sys.argv[2]))
    sys.exit(__doc__)
