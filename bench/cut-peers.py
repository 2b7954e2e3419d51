#!/usr/bin/env python3
"""Cut copies of the corpus, joined one by one by Tallowin, `mutool clean` and `qpdf`, page by page.

Every PDF of the corpus with pages, and files made from three of them (classic table, cross-reference
streams, linearized with either, an incremental update over a table and over a linearized file), is cut
at 33, 50 and 80 % of its length, as a download that stopped leaves it. Each cut is joined on its own by
Tallowin (the batch command line), `mutool clean` and `qpdf` (its recovery); pdftoppm at 15 dpi renders
every page. A page is kept whole when it renders as the uncut file's page (or as the same tool's output
of the uncut file). The script prints, per tool, the pages kept whole (an output page counts once for
one uncut page that renders alike), and of ours the pages not kept whole that no warning or error names
(a page number in a warning about the cut, or an error that refused the file): those must be none. Nothing in a
cut tells of the revisions it lost whole, nor of the changes of the revision it cut that lie after the
cut: a page of ours that shows the file as it was at the end of the revision the cut falls in, or of the
one before, is not counted as unnamed.

Usage: python3 bench/cut-peers.py BUILD_DIR [CORPUS_PDF_DIR]   (BUILD_DIR holds bin/Tallowin)
"""
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile

from peer_pages import arguments, renders

TIMEOUT = 120
CUTS = (33, 50, 80)
MADE_FROM = ("page-labels-and-outlines.pdf", "shared-images.pdf", "11-pages-with-labels.pdf")
# A warning or error that names pages: "page 3", "pages 2-4, 7", "Seite 3", "Seiten 2-4".
PAGE_LIST = re.compile(r"\b(?:[Pp]ages?|Seiten?) (\d+(?:-\d+)?(?:, \d+(?:-\d+)?)*)")


def run(command, env=None, capture=False):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                              stderr=subprocess.PIPE if capture else subprocess.DEVNULL, timeout=TIMEOUT, env=env)
        return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace") if capture else ""
    except subprocess.TimeoutExpired:
        return -1, ""


def qpdf_text(*args):
    return subprocess.run(["qpdf", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode("latin-1")


def xref_stream(number, rows, trailer, offset):
    """A cross-reference stream object (uncompressed) for rows of (object, offset); offset is where it lies."""
    data = b"".join(bytes([1]) + o.to_bytes(4, "big") + b"\0\0" for _, o in rows)
    data += bytes([1]) + offset.to_bytes(4, "big") + b"\0\0"
    index = " ".join("%d 1" % n for n, _ in rows) + " %d 1" % number
    return (b"%d 0 obj\n<< /Type /XRef /W [1 4 2] /Index [%s] %s /Length %d >>\nstream\n" %
            (number, index.encode(), trailer, len(data))) + data + b"\nendstream\nendobj\n"


def with_update(path, stream_section):
    """path's bytes with an incremental update: every third page gets a blue box drawn over its content
    and the document a new information dictionary; its section a table or a cross-reference stream."""
    with open(path, "rb") as f:
        data = f.read()
    trailer = qpdf_text("--show-object=trailer", path)
    size = int(re.search(r"/Size (\d+)", trailer).group(1))
    root = re.search(r"/Root (\d+ \d+ R)", trailer).group(1)
    ident = re.search(r"/ID \[[^\]]*\]", trailer)
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    pages = [int(n) for n in re.findall(r"^page \d+: (\d+) 0 R", qpdf_text("--show-pages", path), re.M)]
    out = bytearray(data if data.endswith(b"\n") else data + b"\n")
    rows = []
    number = size
    for page in pages[::3]:
        content = b"q 0 0 1 rg 20 20 120 80 re f Q"
        rows.append((number, len(out)))
        out += b"%d 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\n" % (number, len(content), content)
        dictionary = qpdf_text("--show-object=%d" % page, path).strip()
        contents = re.search(r"/Contents (\d+ \d+ R|\[[^\]]*\])", dictionary)
        old = contents.group(1).strip("[] ") if contents else ""
        dictionary = (dictionary[: contents.start()] + dictionary[contents.end():] if contents else dictionary)
        dictionary = dictionary[:-2] + "/Contents [ %s %d 0 R ] >>" % (old, number)
        rows.append((page, len(out)))
        out += b"%d 0 obj\n%s\nendobj\n" % (page, dictionary.encode("latin-1"))
        number += 1
    rows.append((number, len(out)))
    out += b"%d 0 obj\n<< /Title (Updated) /Producer (cut-peers) >>\nendobj\n" % number
    info = number
    number += 1
    fields = b"/Size %d /Root %s /Info %d 0 R /Prev %d %s" % (number + (1 if stream_section else 0), root.encode(),
                                                             info, prev, ident.group(0).encode() if ident else b"")
    section = len(out)
    if stream_section:
        out += xref_stream(number, rows, fields, section)
    else:
        out += b"xref\n0 1\n0000000000 65535 f \n"
        for n, offset in sorted(rows):
            out += b"%d 1\n%010d 00000 n \n" % (n, offset)
        out += b"trailer\n<< " + fields + b" >>\n"
    out += b"startxref\n%d\n%%%%EOF\n" % section
    return bytes(out)


def made_files(corpus, work):
    """name -> path of the files made from MADE_FROM."""
    made = {}
    for source in MADE_FROM:
        path = os.path.join(corpus, source)
        if not os.path.exists(path):
            continue
        stem = source[:-4]
        for suffix, options in (("table", ["--object-streams=disable"]), ("streams", ["--object-streams=generate"]),
                                ("lin-table", ["--linearize", "--object-streams=disable"]),
                                ("lin-streams", ["--linearize", "--object-streams=generate"])):
            target = os.path.join(work, "%s~%s.pdf" % (stem, suffix))
            run(["qpdf", *options, path, target])
            if os.path.exists(target):
                made[os.path.basename(target)] = target
        for base, suffix, stream_section in (("table", "update", False), ("lin-streams", "lin-update", True)):
            base_path = made.get("%s~%s.pdf" % (stem, base))
            if base_path:
                target = os.path.join(work, "%s~%s.pdf" % (stem, suffix))
                with open(target, "wb") as f:
                    f.write(with_update(base_path, stream_section))
                made[os.path.basename(target)] = target
    return made


def page_numbers(text):
    numbers = set()
    for match in PAGE_LIST.finditer(text):
        for part in match.group(1).split(", "):
            first, _, last = part.partition("-")
            numbers.update(range(int(first), int(last or first) + 1))
    return numbers


def tallowin(program, source, output, folder):
    os.makedirs(folder, exist_ok=True)
    listing = os.path.join(folder, "list.txt")
    with open(listing, "w") as f:
        f.write(source + "\n")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["HOME"] = env["XDG_CONFIG_HOME"] = os.path.join(folder, "home")
    env["LANG"] = env["LC_ALL"] = "C.UTF-8"
    return run([program, "-Mode", "Merge", "-Input", listing, "-Output", output], env, capture=True)


def kept(pages, references):
    """How many output pages render as an uncut page, each uncut page counted once."""
    wanted = collections.Counter()
    for number, image in references[0].items():
        images = {image} | {reference[number] for reference in references[1:] if number in reference}
        wanted[frozenset(images)] += 1
    count = 0
    for image in pages.values():
        for images in wanted:
            if wanted[images] and image in images:
                wanted[images] -= 1
                count += 1
                break
    return count


def uncut_outputs(job):
    program, work, name, path = job
    folder = os.path.join(work, name + "-uncut")
    os.makedirs(folder, exist_ok=True)
    result = {"source": renders(path, os.path.join(folder, "r-source"))}
    outputs = {tool: os.path.join(folder, tool + ".pdf") for tool in ("ours", "mutool", "qpdf")}
    tallowin(program, path, outputs["ours"], folder)
    run(["mutool", "clean", path, outputs["mutool"]])
    run(["qpdf", path, outputs["qpdf"]])
    for tool, pdf in outputs.items():
        result[tool] = renders(pdf, os.path.join(folder, "r-" + tool))
    shutil.rmtree(folder, ignore_errors=True)
    return name, result


def revisions_around_cut(data, length):
    """The file as it was at the end of the revision before the one the cut falls in, and at the end of
    that one, where these are earlier revisions than the last: a page may show either without a reader
    telling. Nothing in the cut tells of revisions it lost whole, nor of the changes of the revision it
    cut that lie after the cut."""
    ends = []
    for found in re.finditer(rb"%%EOF[\r\n]*", data):
        if data[found.end():].strip():
            ends.append(found.end())
    before = [end for end in ends if end <= length]
    after = [end for end in ends if end > length]
    return [data[:end] for end in before[-1:] + after[:1]]


def judge(job):
    program, work, name, cut, uncut, revisions = job
    folder = os.path.join(work, os.path.basename(cut)[:-4])
    os.makedirs(folder, exist_ok=True)
    earlier = []
    for index, revision in enumerate(revisions):
        earlier_file = os.path.join(folder, "revision%d.pdf" % index)
        with open(earlier_file, "wb") as f:
            f.write(revision)
        earlier.append(renders(earlier_file, os.path.join(folder, "r-revision")))
    outputs = {tool: os.path.join(folder, tool + ".pdf") for tool in ("ours", "mutool", "qpdf")}
    code, said = tallowin(program, cut, outputs["ours"], folder)
    run(["mutool", "clean", cut, outputs["mutool"]])
    run(["qpdf", cut, outputs["qpdf"]])
    result = {}
    ours = {}
    for tool, pdf in outputs.items():
        pages = renders(pdf, os.path.join(folder, "r-" + tool))
        result[tool] = kept(pages, [uncut["source"], uncut[tool]])
        if tool == "ours":
            ours = pages
    # Ours keeps the pages in their places: page n is whole when it renders as page n did.
    refused = not os.path.exists(outputs["ours"])
    named = page_numbers(said)
    unnamed = []
    for number, image in uncut["source"].items():
        whole = number in ours and ours[number] in [image, uncut["ours"].get(number)] + [
            pages.get(number) for pages in earlier]
        if not whole and not refused and number not in named:
            unnamed.append(number)
    result["unnamed"] = len(unnamed)
    shutil.rmtree(folder, ignore_errors=True)
    return name, result, unnamed, said


def main():
    program, corpus = arguments(__doc__)
    work = tempfile.mkdtemp(prefix="cut-peers-")
    try:
        files = {f: os.path.join(corpus, f) for f in sorted(os.listdir(corpus)) if f.endswith(".pdf")}
        files.update(made_files(corpus, work))
        workers = int(os.environ.get("KV_BENCH_JOBS", os.cpu_count() or 2))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            uncut = {name: result for name, result in
                     pool.map(uncut_outputs, [(program, work, name, path) for name, path in files.items()])
                     if result["source"]}
            jobs = []
            for name in uncut:
                with open(files[name], "rb") as f:
                    data = f.read()
                for percent in CUTS:
                    cut = os.path.join(work, "%s@%d.pdf" % (name[:-4], percent))
                    length = len(data) * percent // 100
                    with open(cut, "wb") as f:
                        f.write(data[:length])
                    jobs.append((program, work, "%s at %d %%" % (name, percent), cut, uncut[name],
                                 revisions_around_cut(data, length)))
            totals = collections.Counter()
            lines = []
            for name, result, unnamed, said in pool.map(judge, jobs):
                totals.update(result)
                if unnamed:
                    lines.append("  %s: pages %s%s" % (name, ", ".join(map(str, unnamed)),
                                                       "".join("\n      " + line for line in said.splitlines())))
        print("%d cuts of %d files (%s)" % (len(jobs), len(uncut), os.path.abspath(corpus)))
        print("pages kept whole:  ours %d   mutool %d   qpdf %d" % (totals["ours"], totals["mutool"], totals["qpdf"]))
        print("pages of ours not kept whole and named nowhere: %d" % totals["unnamed"])
        for line in lines:
            print(line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
