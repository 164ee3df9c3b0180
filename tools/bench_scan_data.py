"""The scan benchmark's folders and signature sets, made from the Linux side.

Everything is deterministic (seeded generators) and kept between runs in
BUILD/bench-scan/; a stamp file says which generator made it, so a folder is
made again only when this code changes what it holds.
"""
import hashlib
import os
import random
import shutil

GENERATOR = "1"   # bump when the content below changes

# name, files, smallest and largest size in bytes
FOLDERS = [
    ("small", 10000, 1024, 4096),
    ("1mib", 200, 1 << 20, 1 << 20),
    ("50mib", 20, 50 << 20, 50 << 20),
]

# Signature sets by their total count: the shipped signatures plus
# generated ones of 16 to 64 bytes. The smaller set is a prefix of the
# larger, so a file infected for it is infected for both.
SET_SIZES = [1000, 10000]

TEST_FILE = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR"
             b"-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")
TEST_FILE_NAME = "EICAR-Test-File"


def read_shipped(path):
    """The shipped signature file's (name, pattern bytes) pairs."""
    signatures = []
    header_seen = False
    for line in open(path, encoding="ascii"):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if not header_seen:
            header_seen = True
            continue
        signatures.append((words[0], bytes.fromhex("".join(words[1:]))))
    return signatures


def generated_signatures(count):
    """count signatures of 16 to 64 random bytes. The folders' content comes
    from other seeds, and a random pattern of 16 bytes or more turns up by
    chance in about 2^-128 of the positions of a random text: never, in
    practice; the benchmark's check of the reports against the planted
    files would show it."""
    rng = random.Random(0x5167)
    return [("Morl.Bench.%05d" % i, rng.randbytes(rng.randint(16, 64)))
            for i in range(count)]


def signature_set(shipped, total):
    return shipped + generated_signatures(total - len(shipped))


def write_set(root, shipped, total):
    """BUILD/bench-scan/sigs-<total>/: morl-signatures.txt for the reference
    engine and, in clamav/, a ClamAV database (morl.ndb, morl.hdb) with the
    same signatures."""
    folder = os.path.join(root, "sigs-%d" % total)
    os.makedirs(os.path.join(folder, "clamav"), exist_ok=True)
    signatures = signature_set(shipped, total)
    with open(os.path.join(folder, "morl-signatures.txt"), "w") as out:
        out.write("MORL-SIGNATURES 1 a\n")
        for name, pattern in signatures:
            out.write("%s %s\n" % (name, pattern.hex().upper()))
    with open(os.path.join(folder, "clamav", "morl.ndb"), "w") as out:
        for name, pattern in signatures:
            out.write("%s:0:*:%s\n" % (name, pattern.hex()))
    with open(os.path.join(folder, "clamav", "morl.hdb"), "w") as out:
        out.write("%s:%d:%s\n" % (hashlib.md5(TEST_FILE).hexdigest(), len(TEST_FILE),
                                  TEST_FILE_NAME))
    return folder


def planted(shipped):
    """The infected files of every folder: file name -> (signature name,
    pattern, smallest set that holds it). None as pattern: the test file."""
    smallest, largest = SET_SIZES[0], SET_SIZES[-1]
    early = generated_signatures(smallest - len(shipped))[-1]
    late = generated_signatures(largest - len(shipped))[-1]
    return {
        "eicar.com": (TEST_FILE_NAME, None, smallest),
        "marker-alpha.bin": (shipped[0][0], shipped[0][1], smallest),
        "generated-early.bin": (early[0], early[1], smallest),
        "generated-late.bin": (late[0], late[1], largest),
    }


def expected_reports(shipped, total):
    """file name -> signature name that every tool must report."""
    return {file: name for file, (name, _, smallest) in planted(shipped).items()
            if smallest <= total}


def make_folder(root, name, count, low, high, infected):
    folder = os.path.join(root, name)
    stamp = folder + ".made-by"
    tag = "%s %d %d %d\n" % (GENERATOR, count, low, high)
    if os.path.exists(stamp) and open(stamp).read() == tag:
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    rng = random.Random("folder " + name)
    clean = count - len(infected)
    for i in range(clean):
        with open(os.path.join(folder, "f%06d.bin" % i), "wb") as out:
            out.write(rng.randbytes(rng.randint(low, high)))
    for k, (file, (_, pattern, _)) in enumerate(sorted(infected.items())):
        path = os.path.join(folder, file)
        if pattern is None:
            with open(path, "wb") as out:
                out.write(TEST_FILE)
            continue
        body = bytearray(rng.randbytes(high))
        # Across a 64 KiB boundary where the file is large enough, else in
        # the middle; the last one at the very end.
        if k == len(infected) - 1:
            at = len(body) - len(pattern)
        elif len(body) > (1 << 16) * 3:
            at = (1 << 16) * (2 + k) - len(pattern) // 2
        else:
            at = (len(body) - len(pattern)) // 2
        body[at:at + len(pattern)] = pattern
        with open(path, "wb") as out:
            out.write(body)
    with open(stamp, "w") as out:
        out.write(tag)
    return folder


def make_all(root, shipped_path):
    """Makes what is missing; returns the folders as (name, path), the
    signature sets as (total, path), an empty folder and the shipped
    signatures."""
    os.makedirs(root, exist_ok=True)
    shipped = read_shipped(shipped_path)
    sets = [(total, write_set(root, shipped, total)) for total in SET_SIZES]
    infected = planted(shipped)
    folders = [(name, make_folder(root, name, count, low, high, infected))
               for name, count, low, high in FOLDERS]
    empty = os.path.join(root, "empty")
    os.makedirs(empty, exist_ok=True)
    return folders, sets, empty, shipped
