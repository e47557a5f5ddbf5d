#!/usr/bin/env python3
"""Writes the seed archives of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small valid and corrupt archives built byte by byte here, without the
tool's own packer, so that the fuzzers start from every branch of the reader. The
last byte of a file also picks the unpack options in UnpackFuzz (bit 0: two threads,
bit 1: unknown types kept, bit 2: order file), and those of the other targets in the
same way, so some seeds end in a chosen byte.

Run it from anywhere; it replaces the seed files it owns and leaves others alone.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = ["UnpackFuzz", "ArcReaderFuzz", "ReuseFuzz", "UpdateFuzz"]

R_TEXTURE = 0x3CAD8076
R_MODEL = 0x1041BD9E
R_MESSAGE = 0x4CDF60E9
C_RESOURCE = 0x004A352B
UNKNOWN = 0x12345678


def zstream(data, level=9):
    return zlib.compress(data, level)


def gzip_stream(data):
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def raw_stream(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def text(n, seed=1):
    words = [b"alpha ", b"beta ", b"gamma ", b"delta "]
    out = bytearray()
    i = 0
    while len(out) < n:
        out += words[(i * seed) % 4] + str(i).encode() + b"\n"
        i += 1
    return bytes(out[:n])


def name_field(name):
    raw = name.encode("latin-1") if isinstance(name, str) else name
    assert len(raw) <= 64
    return raw + b"\0" * (64 - len(raw))


def archive(entries, magic=0x00435241, version=4, count=None, tail=b""):
    """entries: (name, type, stream, size[, compressedSize, offset]); streams are laid
    out after the table unless an entry gives its own offset."""
    n = len(entries) if count is None else count
    table_end = 8 + 80 * len(entries)
    data = bytearray()
    records = []
    for e in entries:
        name, code, stream, size = e[:4]
        csize = e[4] if len(e) > 4 and e[4] is not None else len(stream)
        offset = e[5] if len(e) > 5 and e[5] is not None else table_end + len(data)
        data += stream
        records.append(name_field(name) + struct.pack("<IIII", code, csize, size, offset))
    return struct.pack("<IHH", magic, version, n) + b"".join(records) + bytes(data) + tail


def seeds():
    hello = b"hello, archive"
    body = text(3000)
    s = {}
    s["empty"] = archive([])
    s["one_entry"] = archive([("a", R_TEXTURE, zstream(hello), len(hello))])
    s["nested_levels"] = archive([
        ("stage\\a01", R_MODEL, zstream(body, 9), len(body)),
        ("stage/sub\\b", R_TEXTURE, zstream(body[:700], 1), 700),
        ("c", C_RESOURCE, zstream(b"", 6), 0),
    ], tail=b"\x01")
    s["unknown_between"] = archive([
        ("first", R_TEXTURE, zstream(hello), len(hello)),
        ("odd", UNKNOWN, zstream(hello), len(hello)),
        ("last", R_MODEL, zstream(hello), len(hello)),
    ], tail=b"\x02")
    s["unsafe_names"] = archive([
        ("..\\x", R_TEXTURE, zstream(hello), len(hello)),
        ("a/../b", R_TEXTURE, zstream(hello), len(hello)),
        ("..", R_TEXTURE, zstream(hello), len(hello)),
        ("ok\\..x\\y..", R_TEXTURE, zstream(hello), len(hello)),
    ])
    s["odd_names"] = archive([
        ("C:\\x", R_TEXTURE, zstream(hello), len(hello)),
        ("\\abs", R_TEXTURE, zstream(hello), len(hello)),
        ("/abs2", R_TEXTURE, zstream(hello), len(hello)),
        (b"ctl\x01\x1f\x7f\n", R_TEXTURE, zstream(hello), len(hello)),
        ("x" * 64, R_MODEL, zstream(hello), len(hello)),
    ], tail=b"\x05")
    s["out_of_bounds"] = archive([
        ("good", R_TEXTURE, zstream(hello), len(hello)),
        ("past_end", R_TEXTURE, b"", 10, 20, 0xFFFFFFF0),
        ("never", R_TEXTURE, zstream(hello), len(hello)),
    ])
    s["bad_adler"] = archive([("bad", R_TEXTURE, zstream(body)[:-1] + b"\x00", len(body))])
    s["truncated_stream"] = archive([("cut", R_TEXTURE, zstream(body)[:-20], len(body))])
    s["gzip_and_raw"] = archive([
        ("gz", R_TEXTURE, gzip_stream(hello), len(hello)),
        ("raw", R_TEXTURE, raw_stream(hello), len(hello)),
    ], tail=b"\x03")
    s["size_mismatch"] = archive([
        ("more", R_TEXTURE, zstream(body), len(body) - 1),
        ("fewer", R_TEXTURE, zstream(body), len(body) + 1),
    ])
    s["trailing_bytes"] = archive([("trail", R_MODEL, zstream(hello) + b"junkjunk", len(hello))])
    s["zero_sizes"] = archive([
        ("empty_stream", R_TEXTURE, zstream(b""), 0),
        ("no_bytes", R_TEXTURE, b"", 0),
    ])
    s["huge_claims"] = archive([
        ("huge", R_TEXTURE, zstream(hello), 0xFFFFFFFF),
        ("ratio", R_TEXTURE, zstream(hello), 1032 * len(zstream(hello)) + 1),
    ], tail=b"\x01")
    # Data inside the table: the stream of entry 0 is placed over entry 1's name.
    inner = zstream(b"A" * 40)
    one = archive([("in_table", R_TEXTURE, b"", 40, len(inner), 8 + 80), ("pad", UNKNOWN, b"", 0, 0, 0)])
    one = bytearray(one)
    one[8 + 80:8 + 80 + len(inner)] = inner
    s["stream_in_table"] = bytes(one)
    # Many entries sharing one stream.
    shared = zstream(body)
    table_end = 8 + 80 * 40
    s["shared_stream"] = archive(
        [("n%02d" % i, R_MODEL, b"", len(body), len(shared), table_end) for i in range(40)], tail=shared + b"\x01")
    s["short_table"] = archive([("a", R_TEXTURE, zstream(hello), len(hello))], count=5)[:8 + 80 + 10]
    s["bad_magic"] = archive([("a", R_TEXTURE, zstream(hello), len(hello))], magic=0x00435242)
    s["version3"] = archive([], version=3)
    s["short_header"] = b"ARC\0\x04"
    s["duplicates"] = archive([
        ("dup", R_TEXTURE, zstream(b"first"), 5),
        ("dup", R_TEXTURE, zstream(b"second"), 6),
        ("dup.rTexture\\in_way", R_TEXTURE, zstream(b"x"), 1),
    ], tail=b"\x04")
    return s


# The tree ReuseFuzz packs (fuzz/ReuseFuzz.cpp holds the same files).
REUSE_TREE = [
    ("a", R_TEXTURE, b"alpha " * 500),
    ("c", R_MESSAGE, b""),
    ("d", R_TEXTURE, b"delta gamma " * 3000),
    ("sub\\b", R_MODEL, bytes(range(256)) * 40),
]


def reuse_seeds():
    """Archives of the fuzzed pack's own tree, whole and spoilt, so that pairing and
    comparing are reached; the last byte picks the options there too."""
    s = {}
    for level in (9, 6, 1):
        s["tree_level%d" % level] = archive([(n, c, zstream(d, level), len(d)) for n, c, d in REUSE_TREE])
    good = [(n, c, zstream(d, 9), len(d)) for n, c, d in REUSE_TREE]
    s["tree_bad_adler"] = archive([good[0], (good[1][0], good[1][1], good[1][2][:-1] + b"\x00", good[1][3])] + good[2:],
                                  tail=b"\x01")
    s["tree_wrong_sizes"] = archive([(n, c, st, size + 1) for n, c, st, size in good], tail=b"\x02")
    s["tree_twice"] = archive(good + good, tail=b"\x03")
    s["tree_other_types"] = archive([(n, R_MODEL if c != R_MODEL else R_TEXTURE, st, size) for n, c, st, size in good])
    # Every entry on the stream of the first.
    first = good[0][2]
    table_end = 8 + 80 * 4
    s["tree_one_stream"] = archive([(n, c, b"", size, len(first), table_end) for n, c, _, size in good], tail=first)
    return s


def writer_archive(entries, tail=b""):
    """entries: (name, type, stream, size), laid out as the tool writes an archive: the
    header block rounded up to 32768 bytes, then the streams back to back."""
    n = len(entries)
    data_start = (80 * n + 8 + 0x7FFF) & ~0x7FFF
    records = []
    data = bytearray()
    for name, code, stream, size in entries:
        records.append(name_field(name) + struct.pack("<IIII", code, len(stream), size, data_start + len(data)))
        data += stream
    head = struct.pack("<IHH", 0x00435241, 4, n) + b"".join(records)
    return head + b"\0" * (data_start - len(head)) + bytes(data) + tail


def update_seeds():
    """Archives the fuzzed update's folder pairs with (fuzz/UpdateFuzz.cpp holds the
    files: those of REUSE_TREE, d changed, and odd.12345678 for -keep-unknown); the last
    byte picks the options (bit 3: the archive is its own output)."""
    s = {}
    good = [(n, c, zstream(d, 9), len(d)) for n, c, d in REUSE_TREE]
    odd = ("odd", UNKNOWN, zstream(b"odd " * 30), 120)
    s["tree_as_written"] = writer_archive(good)
    s["tree_own_output"] = writer_archive(good, tail=b"\x08")
    s["tree_with_odd"] = archive(good + [odd], tail=b"\x02")
    s["tree_slashes"] = archive([("./a", R_TEXTURE, good[0][2], good[0][3]), ("sub/b", R_MODEL, good[3][2], good[3][3]),
                                 ("sub\\\\b", R_MODEL, good[3][2], good[3][3])], tail=b"\x09")
    s["tree_single_streams"] = archive(good[::-1], tail=b"\x05")
    hello = zstream(b"hello")
    table_end = 8 + 80 * 6
    s["tree_shared_kept"] = archive(good + [("x", UNKNOWN, b"", 5, len(hello), table_end),
                                            ("..\\y", R_TEXTURE, b"", 5, len(hello), table_end)], tail=hello + b"\x03")
    return s


def main():
    for target in TARGETS:
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        items = dict(seeds())
        if target in ("ReuseFuzz", "UpdateFuzz"):
            items.update(reuse_seeds())
        if target == "UpdateFuzz":
            items.update(update_seeds())
        for name, data in items.items():
            with open(os.path.join(folder, name + ".arc"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
