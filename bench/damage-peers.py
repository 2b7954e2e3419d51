#!/usr/bin/env python3
"""Damaged copies of the corpus, joined one by one by Tallowin, `mutool clean` and `qpdf`.

Each PDF of the corpus is damaged in several ways (cut at 50, 80 and 97 %, ten random bit flips three
times over, the last table blanked, the last cross-reference stream cut out, the startxref value
changed, a 4 KB block zeroed). For every output page, pdftoppm at 15 dpi tells whether it renders
exactly as the source page at the same place; the table gives those pages per tool, and the copies on
which each tool is ahead of or behind the others.

Usage: python3 bench/damage-peers.py BUILD_DIR [CORPUS_PDF_DIR]   (BUILD_DIR holds bin/Tallowin)
"""
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import tempfile

from peer_pages import arguments, renders

TIMEOUT = 60


def damaged_copies(data, seed):
    """name suffix -> damaged bytes"""
    copies = {}
    for fraction in (0.5, 0.8, 0.97):
        copies["cut%d" % int(fraction * 100)] = data[: int(len(data) * fraction)]
    for round_ in range(3):
        rng = random.Random(seed * 10 + round_)
        flipped = bytearray(data)
        for _ in range(10):
            at = rng.randrange(len(flipped))
            flipped[at] ^= 1 << rng.randrange(8)
        copies["flip%d" % round_] = bytes(flipped)
    found = list(re.finditer(rb"startxref\s+(\d+)", data))
    if found:
        offset = int(found[-1].group(1))
        if 0 < offset < len(data):
            trailer = data.find(b"trailer", offset)
            if data[offset : offset + 4] == b"xref" and trailer > 0:
                copies["table"] = data[:offset] + b" " * (trailer - offset) + data[trailer:]
            end = data.find(b"endobj", offset)
            if data[offset : offset + 4] != b"xref" and end > 0:
                copies["xrefstream"] = data[:offset] + data[end + 6 :]
        copies["startxref"] = data[: found[-1].start(1)] + b"9" + data[found[-1].start(1) :]
    middle = len(data) // 2
    copies["zeroed"] = data[:middle] + b"\0" * min(4096, len(data) - middle) + data[middle + 4096 :]
    return copies


def run(command, env=None):
    try:
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        pass


def judge(job):
    tallowin, work, name, source_pages = job
    folder = os.path.join(work, name)
    damaged = os.path.join(work, name + ".pdf")
    outputs = {"ours": os.path.join(folder, "ours.pdf"), "mutool": os.path.join(folder, "mutool.pdf"),
               "qpdf": os.path.join(folder, "qpdf.pdf")}
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "list.txt"), "w") as f:
        f.write(damaged + "\n")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["HOME"] = env["XDG_CONFIG_HOME"] = os.path.join(folder, "home")
    run([tallowin, "-Mode", "Merge", "-Input", os.path.join(folder, "list.txt"), "-Output", outputs["ours"]], env)
    run(["mutool", "clean", damaged, outputs["mutool"]])
    run(["qpdf", damaged, outputs["qpdf"]])
    result = {}
    for tool, pdf in outputs.items():
        pages = renders(pdf, os.path.join(folder, "r-" + tool))
        result[tool] = sum(1 for number, image in pages.items() if source_pages.get(number) == image)
    shutil.rmtree(folder, ignore_errors=True)
    return name, result


def main():
    tallowin, corpus = arguments(__doc__)
    work = tempfile.mkdtemp(prefix="damage-peers-")
    try:
        jobs = []
        for index, file in enumerate(sorted(f for f in os.listdir(corpus) if f.endswith(".pdf"))):
            with open(os.path.join(corpus, file), "rb") as f:
                data = f.read()
            if not data:
                continue
            source_pages = renders(os.path.join(corpus, file), os.path.join(work, "source"))
            for suffix, damaged in damaged_copies(data, index).items():
                name = file[:-4] + "~" + suffix
                with open(os.path.join(work, name + ".pdf"), "wb") as f:
                    f.write(damaged)
                jobs.append((tallowin, work, name, source_pages))
        totals = {"ours": 0, "mutool": 0, "qpdf": 0}
        ahead = 0
        behind = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for name, result in pool.map(judge, jobs):
                for tool in totals:
                    totals[tool] += result[tool]
                best_peer = max(result["mutool"], result["qpdf"])
                ahead += result["ours"] > best_peer
                if result["ours"] < best_peer:
                    behind.append("%s (%d; qpdf %d, mutool %d)" % (name, result["ours"], result["qpdf"], result["mutool"]))
        print("%d damaged copies of %s" % (len(jobs), os.path.abspath(corpus)))
        print("pages rendering as the source page:  ours %d   qpdf %d   mutool %d" %
              (totals["ours"], totals["qpdf"], totals["mutool"]))
        print("copies where ours is ahead of both peers: %d, behind one of them: %d" % (ahead, len(behind)))
        for line in behind:
            print("  behind: " + line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
