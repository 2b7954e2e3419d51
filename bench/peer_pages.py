"""What the scripts that set our joins next to the peers' share: the pages of a file as pdftoppm renders them."""
import os
import re
import shutil
import subprocess
import sys

TIMEOUT = 120


def renders(pdf, folder):
    """The page images of pdf at 15 dpi in gray, by page number from 1 (empty when it has none or cannot be
    read); folder is scratch space, removed afterwards."""
    if not os.path.exists(pdf) or os.path.getsize(pdf) == 0:
        return {}
    os.makedirs(folder, exist_ok=True)
    try:
        subprocess.run(["pdftoppm", "-r", "15", "-gray", pdf, os.path.join(folder, "p")], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        pass
    pages = {}
    for name in os.listdir(folder):
        match = re.fullmatch(r"p-0*(\d+)\.pgm", name)
        if match:
            with open(os.path.join(folder, name), "rb") as f:
                pages[int(match.group(1))] = f.read()
    shutil.rmtree(folder, ignore_errors=True)
    return pages


def arguments(usage):
    """The Tallowin program and the folder of PDF files the command line names (the shared corpus by
    default); exits with usage when it names none, and when a peer or pdftoppm is missing."""
    if len(sys.argv) < 2:
        sys.exit(usage)
    program = os.path.abspath(os.path.join(sys.argv[1], "bin", "Tallowin"))
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                                  "..", "shared", "corpus", "pdf")
    for needed in ("mutool", "qpdf", "pdftoppm"):
        if not shutil.which(needed):
            sys.exit(needed + " is needed")
    return program, corpus
