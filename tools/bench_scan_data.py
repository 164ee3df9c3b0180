"""The scan benchmark's folders and signature sets, made from the Linux side.

The real folders are copies, flat, of files of the machine's own packages:
Windows DLLs (Wine's) and shared objects, documentation and manual pages
(unpacked), and a few large files that join real binaries end to end. The
signatures are cut from other real files of the same kinds and checked,
with the native matcher, to match none of the folders' files; the ones that
do are cut again. Every folder gets the same planted files: copies of one
of its binaries with a signature put in (a binary, so that no scanner
treats it as text and normalises it before matching).

The generated folders (random bytes) stay for comparison. Everything is
deterministic for one machine (seeded choices, sorted file lists) and kept
between runs in BUILD/bench-scan/; a stamp file says which generator made
it, so a folder is made again only when this code changes what it holds.
"""
import glob
import gzip
import hashlib
import os
import random
import shutil
import subprocess

GENERATOR = "2"   # bump when the content below changes

# name, files, smallest and largest size in bytes
FOLDERS = [
    ("small", 10000, 1024, 4096),
    ("1mib", 200, 1 << 20, 1 << 20),
    ("50mib", 20, 50 << 20, 50 << 20),
]

# The real folders: name, what they are made of, limits.
REAL_FOLDERS = ["binaries", "documents", "large"]
BINARIES_LIMIT = 400 << 20      # bytes
DOCUMENTS_LIMIT = 10000         # files
LARGE_FILES, LARGE_SIZE = 4, 96 << 20

# Signature sets by their total count: the shipped signatures plus ones of
# 16 to 64 bytes cut from real files. The smaller set is a prefix of the
# larger, so a file infected for it is infected for both.
SET_SIZES = [1000, 10000]

# The run of one byte: a file of it, and a signature of that byte 1,023
# times and then another byte, where a matcher that starts afresh at every
# block it looks up would read the run again and again.
RUN_SIZE = 32 << 20
RUN_PATTERN = b"a" * 1023 + b"b"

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


def binary_sources():
    """The real binaries, Windows DLLs and shared objects, in a fixed order:
    every other one is for the folders, the rest to cut signatures from."""
    files = sorted(glob.glob("/usr/lib/i386-linux-gnu/wine/i386-windows/*"))
    files += sorted(glob.glob("/usr/lib/x86_64-linux-gnu/**/*.so*", recursive=True))
    return [f for f in files if os.path.isfile(f) and not os.path.islink(f)
            and os.path.getsize(f) >= 4096]


def document_sources():
    files = []
    for top in ("/usr/share/doc", "/usr/share/man"):
        for folder, _, names in sorted(os.walk(top)):
            files += [os.path.join(folder, n) for n in sorted(names)]
    return [f for f in files if os.path.isfile(f) and not os.path.islink(f)]


def looks_like_text(pattern):
    """A pattern of text alone: a scanner that normalises text before it
    matches would see it differently."""
    return sum(1 for b in pattern if b < 0x20 and b not in b"\t\r\n" or b > 0x7E) < 2


def cut_signature(rng, sources):
    while True:
        source = rng.choice(sources)
        size = os.path.getsize(source)
        length = rng.randint(16, 64)
        with open(source, "rb") as f:
            f.seek(rng.randrange(size - length))
            pattern = f.read(length)
        # A piece of padding or of a table would be no signature: at least
        # a third of its bytes differ.
        if (len(pattern) == length and not looks_like_text(pattern)
                and len(set(pattern)) * 3 >= length):
            return pattern


def cut_signatures(root, count, folders, checker):
    """count signatures of 16 to 64 bytes cut from the real binaries that
    the folders do not hold, none of them in any of the folders' files
    (checked with checker, the native matcher; those found are cut again).
    Kept in root/cut-signatures.txt."""
    path = os.path.join(root, "cut-signatures.txt")
    tag = "%s %d\n" % (GENERATOR, count)
    if os.path.exists(path + ".made-by") and open(path + ".made-by").read() == tag:
        return [bytes.fromhex(line) for line in open(path).read().split()]
    rng = random.Random(0x5167)
    sources = binary_sources()[1::2]
    patterns = [cut_signature(rng, sources) for _ in range(count)]
    check = os.path.join(root, "cut-signatures-check.txt")
    for _ in range(100):
        with open(check, "w") as out:
            out.write("MORL-SIGNATURES 1\n")
            for i, pattern in enumerate(patterns):
                out.write("Cut.%05d %s\n" % (i, pattern.hex()))
        found = subprocess.run([checker, check] + folders + ["--every"], stdout=subprocess.PIPE,
                               check=False).stdout.decode().split()
        if not found:
            break
        for index in found:
            patterns[int(index)] = cut_signature(rng, sources)
    else:
        raise RuntimeError("cannot cut signatures that match none of the folders' files")
    os.remove(check)
    with open(path, "w") as out:
        out.write("".join(p.hex() + "\n" for p in patterns))
    with open(path + ".made-by", "w") as out:
        out.write(tag)
    return patterns


def generated_signatures(count, cut=None):
    """The signatures after the shipped ones: named, cut from real files."""
    return [("Morl.Bench.%05d" % i, cut[i]) for i in range(count)]


def signature_set(shipped, total, cut):
    return shipped + generated_signatures(total - len(shipped), cut)


def write_set(root, shipped, total, cut):
    """BUILD/bench-scan/sigs-<total>/: morl-signatures.txt for the reference
    engine and, in clamav/, a ClamAV database (morl.ndb, morl.hdb) with the
    same signatures."""
    folder = os.path.join(root, "sigs-%d" % total)
    os.makedirs(os.path.join(folder, "clamav"), exist_ok=True)
    signatures = signature_set(shipped, total, cut)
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


def write_tiny_sets(root, shipped):
    """BUILD/bench-scan/sigs-tiny-<n>/morl-signatures.txt with no signature
    and with the first shipped one, for the reference engine alone."""
    paths = {}
    for total in (0, 1):
        folder = os.path.join(root, "sigs-tiny-%d" % total)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "morl-signatures.txt"), "w") as out:
            out.write("MORL-SIGNATURES 1 a\n")
            for name, pattern in shipped[:total]:
                out.write("%s %s\n" % (name, pattern.hex().upper()))
        paths[total] = folder
    return paths


def tiny_expected(infected, total):
    """What the engine reports with a tiny set: the test file, which it knows
    without signatures, and the first shipped signature's file."""
    names = [TEST_FILE_NAME] + [infected["marker-alpha.bin"][0]][:total]
    return {file: name for file, (name, _, _) in infected.items() if name in names}


def planted(shipped, cut):
    """The infected files of every folder: file name -> (signature name,
    pattern, smallest set that holds it). None as pattern: the test file."""
    smallest, largest = SET_SIZES[0], SET_SIZES[-1]
    early = generated_signatures(smallest - len(shipped), cut)[-1]
    late = generated_signatures(largest - len(shipped), cut)[-1]
    return {
        "eicar.com": (TEST_FILE_NAME, None, smallest),
        "marker-alpha.bin": (shipped[0][0], shipped[0][1], smallest),
        "generated-early.bin": (early[0], early[1], smallest),
        "generated-late.bin": (late[0], late[1], largest),
    }


def expected_reports(infected, total):
    """file name -> signature name that every tool must report."""
    return {file: name for file, (name, _, smallest) in infected.items()
            if smallest <= total}


def make_folder(root, name, count, low, high, infected):
    folder = os.path.join(root, name)
    stamp = folder + ".made-by"
    planted_patterns = b"".join(p or b"" for _, p, _ in sorted(infected.values()))
    tag = "%s %d %d %d %s\n" % (GENERATOR, count, low, high,
                                hashlib.md5(planted_patterns).hexdigest())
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
        plant(body, pattern, k, len(infected))
        with open(path, "wb") as out:
            out.write(body)
    with open(stamp, "w") as out:
        out.write(tag)
    return folder


def plant(body, pattern, k, count):
    """Puts the k-th of count planted patterns into body: across a 64 KiB
    boundary where the body is large enough, else in the middle; the last
    one at the very end."""
    if k == count - 1:
        at = len(body) - len(pattern)
    elif len(body) > (1 << 16) * 3:
        at = (1 << 16) * (2 + k) - len(pattern) // 2
    else:
        at = (len(body) - len(pattern)) // 2
    body[at:at + len(pattern)] = pattern


def copy_flat(folder, files, limit_files=None, limit_bytes=None):
    """Copies files into folder under names of their own (a number and the
    original name), unpacking gzip'd ones, up to the limits."""
    total = 0
    for i, source in enumerate(files):
        if limit_files is not None and i >= limit_files:
            break
        if limit_bytes is not None and total >= limit_bytes:
            break
        name = "%05d-%s" % (i, os.path.basename(source))
        try:
            if source.endswith(".gz"):
                with gzip.open(source) as f:
                    content = f.read()
                name = name[:-3]
            else:
                with open(source, "rb") as f:
                    content = f.read()
        except (OSError, EOFError):
            continue
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)
        total += len(content)


def make_real_folder(root, name):
    """A real folder's clean files, made once."""
    folder = os.path.join(root, name)
    stamp = folder + ".made-by"
    tag = "%s real\n" % GENERATOR
    if os.path.exists(stamp) and open(stamp).read() == tag:
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if name == "binaries":
        copy_flat(folder, binary_sources()[0::2], limit_bytes=BINARIES_LIMIT)
    elif name == "documents":
        copy_flat(folder, document_sources()[0::2], limit_files=DOCUMENTS_LIMIT)
    else:
        binaries = binary_sources()[0::2]
        at = 0
        for i in range(LARGE_FILES):
            with open(os.path.join(folder, "joined-%d.bin" % i), "wb") as out:
                written = 0
                while written < LARGE_SIZE:
                    with open(binaries[at % len(binaries)], "rb") as f:
                        content = f.read()
                    at += 1
                    out.write(content)
                    written += len(content)
    with open(stamp, "w") as out:
        out.write(tag)
    return folder


def plant_real(folder, carrier, infected):
    """Copies of carrier, a clean binary, with the patterns put in."""
    for k, (file, (_, pattern, _)) in enumerate(sorted(infected.items())):
        path = os.path.join(folder, file)
        if pattern is None:
            content = TEST_FILE
        else:
            with open(carrier, "rb") as f:
                body = bytearray(f.read())
            plant(body, pattern, k, len(infected))
            content = bytes(body)
        if not os.path.exists(path) or open(path, "rb").read() != content:
            with open(path, "wb") as out:
                out.write(content)


def make_run(root):
    """The run of one byte: a folder with one file of it, and a signature
    set of the shipped signatures' first and the run's pattern."""
    folder = os.path.join(root, "run")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "run.bin")
    if not os.path.exists(path) or os.path.getsize(path) != RUN_SIZE:
        with open(path, "wb") as out:
            out.write(RUN_PATTERN[:1] * RUN_SIZE)
    signatures = os.path.join(root, "sigs-run.txt")
    with open(signatures, "w") as out:
        out.write("MORL-SIGNATURES 1 a\nMorl.Bench.Run %s\n" % RUN_PATTERN.hex())
    return folder, signatures


def make_all(root, shipped_path, checker):
    """Makes what is missing; returns the folders as (name, path), the
    signature sets as (total, path), an empty folder, the planted files
    (file name -> (signature name, pattern, smallest set)) and the run of
    one byte (folder, signature file)."""
    os.makedirs(root, exist_ok=True)
    shipped = read_shipped(shipped_path)
    real = [(name, make_real_folder(root, name)) for name in REAL_FOLDERS]
    # The large files join the binaries' files: checking those covers them.
    cut = cut_signatures(root, SET_SIZES[-1] - len(shipped),
                         [f for n, f in real if n != "large"], checker)
    sets = [(total, write_set(root, shipped, total, cut)) for total in SET_SIZES]
    infected = planted(shipped, cut)
    binaries = dict(real)["binaries"]
    carrier = sorted(f for f in os.listdir(binaries) if f[0].isdigit() and
                     os.path.getsize(os.path.join(binaries, f)) > 1 << 20)[0]
    for _, folder in real:
        plant_real(folder, os.path.join(binaries, carrier), infected)
    generated = [(name, make_folder(root, name, count, low, high, infected))
                 for name, count, low, high in FOLDERS]
    empty = os.path.join(root, "empty")
    os.makedirs(empty, exist_ok=True)
    return real + generated, sets, empty, infected, make_run(root)


# The folders of small real files in which the clamd engine's cost per file
# is followed as the folder grows: the documents' files, linked again under
# new names as often as a count needs, with the planted files.
FLAT_COUNTS = [1250, 5000, 20000]


def make_flat_folders(root, documents, infected):
    """(name, path) of a folder for each of FLAT_COUNTS, made once."""
    sources = sorted(f for f in os.listdir(documents) if f not in infected)
    folders = []
    for count in FLAT_COUNTS:
        name = "flat-%d" % count
        folder = os.path.join(root, name)
        stamp = folder + ".made-by"
        tag = "%s flat %d %d\n" % (GENERATOR, count, len(sources))
        if not (os.path.exists(stamp) and open(stamp).read() == tag):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            for k in range(count - len(infected)):
                source = os.path.join(documents, sources[k % len(sources)])
                target = os.path.join(folder, "%05d-%s" % (k, sources[k % len(sources)]))
                try:
                    os.link(source, target)
                except OSError:
                    shutil.copyfile(source, target)
            for file in infected:
                shutil.copyfile(os.path.join(documents, file), os.path.join(folder, file))
            with open(stamp, "w") as out:
                out.write(tag)
        folders.append((name, folder))
    return folders
