#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs into tests/fuzz/corpus/<fuzzer>/.

Each seed is a valid input or an edge case that the fuzzers' input layouts
(described at the top of each fuzzer) can express; the fuzzers mutate from
here. Run it again after changing a layout:  python3 tests/fuzz/make_corpus.py
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def record(name, offset, size, reserved=b"\0" * 8):
    assert len(name) <= 16
    return name.ljust(16, b"\0") + struct.pack("<II", offset, size) + reserved


def package(entries, count=None, signature=b"PackFile    "):
    """entries: (name, data) laid out back to back, as the packer does."""
    directory = b""
    data = b""
    for name, payload in entries:
        directory += record(name, len(data), len(payload))
        data += payload
    n = len(entries) if count is None else count
    return signature + struct.pack("<I", n) + directory + data


def raw_package(records, data, count=None):
    n = len(records) if count is None else count
    return b"PackFile    " + struct.pack("<I", n) + b"".join(records) + data


# The package fuzzer's control byte.
LONG_FOLDER = 0x01
def LIST(preset): return preset << 1
LIST_READ_ONLY = 0x10
OLD_ARCHIVE = 0x20
FOLDER_FORM = 0x40  # the next byte ends the program and picks the folder's form
PREFIX_65520 = 0x80
PREFIX_1000 = 0xC0

# The folder's forms (FolderText in package_fuzzer.cpp).
FORM_ROOTED = 0         # \tmp\...\folder: not a full path, though the stand-in reaches it
FORM_HOST = 1           # /tmp/.../folder
FORM_BACKSLASH_SLASH = 2
FORM_DRIVE_RELATIVE = 3  # Z:tmp\...
FORM_DRIVE_SLASH = 4     # Z:/tmp/...
FORM_RELATIVE = 5
FORM_AT_DRIVE = 6        # @:\tmp\...
FORM_BRACKET_DRIVE = 7   # [:\tmp\...
FORM_BACKQUOTE_DRIVE = 8
FORM_BRACE_DRIVE = 9
FORM_TWO_SLASHES = 10
FORM_LOWER_CASE = 11     # z:\tmp\...: full
FORM_MIXED = 12          # Z:\tmp/.../folder: full
FORM_OTHER_DRIVE = 13    # A:\tmp\...: full, not reachable here
FORM_OTHER_LOWER = 14
FORM_UNC = 15            # \\tmp\...: full, not reachable here


CHECKED = 0x10  # in the form byte: a check block, then the last four bytes damage the file
BLOCK_AT = 65536 - 92


def damage(at=None, flip=0):
    """The four bytes that end a checked input: flip bits at file offset `at` (none: no damage)."""
    position = 0xFFFFFF if at is None else at - BLOCK_AT
    return struct.pack("<I", position)[:3] + bytes([flip])


def form(kind, control=0):
    """The control byte and the program's last byte for a folder form."""
    return bytes([FOLDER_FORM | control, kind])

THREE = [(b"a.arc", b"A" * 45), (b"b.arc", b"B" * 96), (b"c.arc", b"C" * 123)]


def package_seeds():
    seeds = {
        "three_entries": bytes([0]) + package(THREE),
        "no_entries": bytes([0]) + package([]),
        "sixteen_entries": bytes([0]) + package([(b"e%02d.arc" % i, bytes([i]) * i) for i in range(16)]),
        "seventeen_announced": bytes([0]) + package(THREE, count=17),
        "count_top_bit": bytes([0]) + package(THREE, count=0x80000003),
        "directory_cut": bytes([0]) + package(THREE)[:16 + 32 + 10],
        "header_cut": bytes([0]) + b"PackFile",
        "nothing_appended": bytes([0]),
        "last_entry_cut": bytes([0]) + package(THREE)[:-1],
        "empty_entry": bytes([0]) + package([(b"empty.arc", b""), (b"a.arc", b"xyz")]),
        "other_signature": bytes([0]) + package(THREE, signature=b"NotAPackage!"),
        "subfolder_name": bytes([0]) + package([(b"a.arc", b"1"), (b"sub\\b.arc", b"2")]),
        "parent_name": bytes([0]) + package([(b"a.arc", b"1"), (b"..\\b.arc", b"2")]),
        "dots_spaces_name": bytes([0]) + package([(b". .", b"1")]),
        "colon_name": bytes([0]) + package([(b"a.arc:s", b"1")]),
        "rooted_name": bytes([0]) + package([(b"/etc.arc", b"1")]),
        "no_nul_name": bytes([0]) + raw_package([record(b"sixteen-bytes.ar", 0, 1)], b"1"),
        "empty_name": bytes([0]) + package([(b"", b"1")]),
        "list_as_entry": bytes([0]) + package([(b"uninst.lst", b"x.arc\n\0"), (b"y.arc", b"y")]),
        "duplicate_names": bytes([0]) + package([(b"a.arc", b"first"), (b"a.arc", b"second")]),
        "shared_and_gaps": bytes([0]) + raw_package(
            [record(b"a.arc", 8, 4), record(b"b.arc", 0, 12), record(b"c.arc", 20, 0)], b"0123456789ABCDEFGHIJ"),
        "offset_wraps": bytes([0]) + raw_package([record(b"a.arc", 0xFFFFFFF0, 0x20)], b"z" * 32),
        "size_huge": bytes([0]) + raw_package([record(b"a.arc", 0, 0xFFFFFFFF)], b"z" * 32),
        "long_folder_fits": bytes([LONG_FOLDER]) + package([(b"fourteen.bytes", b"14")]),
        "long_folder_too_long": bytes([LONG_FOLDER]) + package([(b"a.arc", b"1"), (b"fifteen.bytes!!", b"15")]),
        "old_archive_replaced": bytes([OLD_ARCHIVE]) + package(THREE),
        "old_archive_kept": bytes([OLD_ARCHIVE]) + package(THREE)[:-1],
        "list_read_only": bytes([LIST_READ_ONLY]) + package(THREE),
        "list_read_only_replaced": bytes([LIST_READ_ONLY]) + package([(b"uninst.lst", b"\0")]),
        "prefix_65520": bytes([PREFIX_65520]) + b"\0" * 16 + package(THREE),
        "prefix_1000": bytes([PREFIX_1000]) + package(THREE),
    }
    for preset in range(1, 8):
        seeds["list_preset_%d" % preset] = bytes([LIST(preset)]) + package(THREE)

    # Names in code page 932: a lead byte and its trail byte are one character,
    # even when the trail byte is 0x5C ("\\") or 0x7C ("|").
    pause = "ポーズ.arc".encode("cp932")   # 83 7C 81 5B 83 59 2E 61 72 63
    table = "データ表".encode("cp932")      # 83 66 81 5B 83 5E 95 5C
    so = "ソ".encode("cp932")               # 83 5C
    assert pause == bytes.fromhex("837C815B83592E617263")
    assert table == bytes.fromhex("8366815B835E955C") and so == b"\x83\x5c"
    seeds.update({
        "cp932_trail_7c": bytes([0]) + package([(pause, b"pause")]),
        "cp932_trail_5c": bytes([0]) + package([(table, b"table"), (so, b"so"), (so + b".arc", b"so.arc")]),
        "cp932_trail_5c_then_separator": bytes([0]) + package([(b"a.arc", b"1"), (so + b"\\b.arc", b"2")]),
        "cp932_lead_at_end": bytes([0]) + package([(b"a.arc", b"1"), (b"\x83", b"2")]),
        "cp932_lead_then_space": bytes([0]) + package([(b"a.arc", b"1"), (b"\x83\x20", b"2")]),
        "cp932_lead_then_separator": bytes([0]) + package([(b"\x83/b.arc", b"1")]),
        "cp932_single_bytes": bytes([0]) + package([(b"\xa1\xdf\x80\xa0\xfd\xfe\xff\x7f.arc", b"1")]),
        # Defined, though iconv refuses 80; and codes that code page 932 leaves undefined.
        "cp932_defined_rare": bytes([0]) + package([(b"\x80.arc", b"1"), (b"\xee\xef", b"2"),
                                                     (b"\xfa\x40", b"3"), (b"\xf0\x40", b"4"),
                                                     (b"\xfc\x4b", b"5")]),
        "cp932_undefined_pair": bytes([0]) + package([(b"a.arc", b"1"), (b"\x85\x40.arc", b"2")]),
        "cp932_undefined_single": bytes([0]) + package([(b"a.arc", b"1"), (b"\xa1\xa0", b"2")]),
        "trailing_dot": bytes([0]) + package([(b"a.arc", b"1"), (b"x.arc.", b"2")]),
        "trailing_space": bytes([0]) + package([(b"a.arc", b"1"), (b"x.arc ", b"2")]),
        "question_mark": bytes([0]) + package([(b"a.arc", b"1"), (b"a?b", b"2")]),
        "control_byte": bytes([0]) + package([(b"a\x1fb", b"1")]),
        "device_conin": bytes([0]) + package([(b"a.arc", b"1"), (b"conin$", b"2")]),
        "device_con": bytes([0]) + package([(b"con", b"1")]),
        "device_with_extension": bytes([0]) + package([(b"a.arc", b"1"), (b"Con.txt", b"2")]),
        "device_space_extension": bytes([0]) + package([(b"aux .arc", b"1")]),
        "device_in_folder_part": bytes([0]) + package([(b"LPT9\\a.arc", b"1")]),
        "device_com0_com10_files": bytes([0]) + package([(b"COM0", b"0"), (b"com10.arc", b"10"), (b"conx", b"x")]),
        "separator_at_end": bytes([0]) + package([(b"sub\\", b"1")]),
        "separators_in_a_row": bytes([0]) + package([(b"sub//a.arc", b"1")]),
        "refused_name_last": bytes([LIST(0) | OLD_ARCHIVE]) + package(THREE + [(b"nul.arc", b"n")]),
        "long_folder_cp932": bytes([LONG_FOLDER]) + package([(so * 7, b"14"), (so * 7 + b"x", b"15")]),
        # The folder written in other ways.
        "folder_rooted": form(FORM_ROOTED) + package(THREE),
        "folder_rooted_broken": form(FORM_ROOTED, OLD_ARCHIVE) + package(THREE, count=17),
        "folder_host_path": form(FORM_HOST) + package(THREE),
        "folder_backslash_slash": form(FORM_BACKSLASH_SLASH) + package(THREE),
        "folder_drive_relative": form(FORM_DRIVE_RELATIVE) + package(THREE),
        "folder_drive_slash": form(FORM_DRIVE_SLASH) + package(THREE),
        "folder_relative": form(FORM_RELATIVE) + package(THREE),
        "folder_at_drive": form(FORM_AT_DRIVE) + package(THREE),
        "folder_bracket_drive": form(FORM_BRACKET_DRIVE) + package(THREE),
        "folder_backquote_drive": form(FORM_BACKQUOTE_DRIVE) + package(THREE),
        "folder_brace_drive": form(FORM_BRACE_DRIVE) + package(THREE),
        "folder_two_slashes": form(FORM_TWO_SLASHES) + package(THREE),
        "folder_lower_case": form(FORM_LOWER_CASE) + package(THREE),
        "folder_lower_case_long": form(FORM_LOWER_CASE, LONG_FOLDER) + package([(b"fourteen.bytes", b"14")]),
        "folder_mixed": form(FORM_MIXED, OLD_ARCHIVE) + package(THREE),
        "folder_other_drive": form(FORM_OTHER_DRIVE) + package(THREE),
        "folder_other_drive_no_entries": form(FORM_OTHER_LOWER) + package([]),
        "folder_unc": form(FORM_UNC) + package(THREE),
        "folder_unc_broken": form(FORM_UNC) + package(THREE)[:-1],
        # Checked packages: intact, damaged in a name, in c.arc's data, in a
        # reserved byte (not covered) or in the block itself (then no block).
        "checked": form(FORM_MIXED | CHECKED) + package(THREE) + damage(),
        "checked_name_damaged": form(FORM_MIXED | CHECKED) + package(THREE) + damage(65552, 0x01),
        "checked_data_damaged": form(FORM_MIXED | CHECKED) + package(THREE) + damage(65648 + 45 + 96 + 60, 0x01),
        "checked_reserved_damaged": form(FORM_MIXED | CHECKED) + package(THREE) + damage(65552 + 24, 0x80),
        "checked_block_damaged": form(FORM_MIXED | CHECKED) + package(THREE) + damage(BLOCK_AT + 30, 0x01),
        "checked_subfolder_data_damaged": form(FORM_LOWER_CASE | CHECKED) +
        package([(b"sub\\a.arc", b"A" * 45)]) + damage(65536 + 16 + 32 + 3, 0x20),
    })
    return seeds


# The uninstall list fuzzer's header: control, filler, parameter, list length.
FILLER = 0x03
def INJECT(kind): return kind << 2
READ_ONLY = 0x20
MISSING = 0x40
LONG = 0x80


def list_input(list_bytes, names, control=0, filler=0, parameter=0):
    return (bytes([control, filler, parameter]) + struct.pack("<H", len(list_bytes)) + list_bytes +
            b"\0".join(names))


NAMES = [b"a.arc", b"b.arc"]


def list_seeds():
    return {
        "two_names": list_input(b"\0", NAMES),
        "lines_kept": list_input(b"old.arc\nx\r\n\0", NAMES + [b"old.arc"]),
        "no_names": list_input(b"old.arc\n\0", []),
        "empty_name": list_input(b"old.arc\n\0", [b""]),
        "substring_present": list_input(b"data\\a.arc.bak\n\0", NAMES),
        "names_inside_names": list_input(b"\0", [b"aa.arc", b"a.arc", b"b", b"bb"]),
        "duplicates": list_input(b"\0", [b"a.arc", b"a.arc"]),
        "empty_file": list_input(b"", NAMES),
        "no_closing_nul": list_input(b"old.arc\n", NAMES),
        "nul_inside": list_input(b"a\0b\0", NAMES),
        "no_line_feed": list_input(b"tail.arc\0", NAMES),
        "near_capacity": list_input(b"", [b"x" * 60, b"y" * 60, b"z" * 40], control=FILLER, filler=0),
        "at_capacity": list_input(b"\0", [b"q"], control=FILLER, filler=0x02 | (39 << 2)),
        "over_capacity": list_input(b"\0", NAMES, control=FILLER, filler=0x02 | (63 << 2)),
        "size_query_fails": list_input(b"old.arc\n\0", NAMES, control=INJECT(4)),
        "short_read": list_input(b"old.arc\n\0", NAMES, control=INJECT(5), parameter=3),
        "rewrite_open_fails": list_input(b"old.arc\n\0", NAMES, control=INJECT(6)),
        "short_write": list_input(b"old.arc\n\0", NAMES, control=INJECT(7), parameter=8),
        "write_fails_part_way": list_input(b"old.arc\n\0", NAMES, control=INJECT(7), parameter=9),
        "read_only": list_input(b"old.arc\n\0", NAMES, control=READ_ONLY),
        "missing": list_input(b"", NAMES, control=MISSING),
        "folder_248": list_input(b"\0", NAMES, control=LONG, filler=0),
        "folder_249": list_input(b"\0", NAMES, control=LONG, filler=1),
    }


def write(fuzzer, seeds):
    folder = os.path.join(HERE, "corpus", fuzzer)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


write("package_fuzzer", package_seeds())
write("uninstall_list_fuzzer", list_seeds())
