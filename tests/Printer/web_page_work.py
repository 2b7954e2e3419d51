#!/usr/bin/python3
"""What the office helper's preparation of web pages costs, for the printer tests:

    web_page_work.py HELPER FOLDER

For each shape of hostile page, at two sizes, prints "work SHAPE CHARACTERS SCANNED": the page's length
and how many characters the helper's searches went over while it took out what the page would load
(every pattern it searches with is counted: from where a search starts to where it stops, the end of the
page when it finds nothing; a substitution over a style sheet counts the whole sheet). Then runs the
preparation of documents in FOLDER as the server does, one child each, and prints "memory NAME SIZE KB":
the document's size and the child's peak resident memory. Last, hands each prepared copy to the helper's
conversion with a stand-in for the office, and prints "office NAME SIZE BLOCKS": the size of the file the
office was given and the blocks it takes on the disk."""
import importlib.machinery
import importlib.util
import os
import sys

loader = importlib.machinery.SourceFileLoader("vendrel_office_measured", sys.argv[1])
helper = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
loader.exec_module(helper)
scanned = [0]


class Counted:
    def __init__(self, pattern):
        self.pattern = pattern

    def search(self, text, pos=0):
        found = self.pattern.search(text, pos)
        scanned[0] += (found.end() if found else len(text)) - pos
        return found

    def match(self, text, pos=0):
        found = self.pattern.match(text, pos)
        scanned[0] += (found.end() - pos if found else 0) + 1
        return found

    def sub(self, replacement, text):
        scanned[0] += len(text)
        return self.pattern.sub(replacement, text)


for name in ("MARKUP_START", "TAG_NAME", "TAG_STEP", "CSS_IMPORT", "CSS_URL"):
    setattr(helper, name, Counted(getattr(helper, name)))
helper.RAW_TEXT_END = {tag: Counted(pattern) for tag, pattern in helper.RAW_TEXT_END.items()}

SHAPES = {
    "unclosed-tags": lambda n: "<html><body><p>q</p>" + "<a " * n,
    "unclosed-quotes": lambda n: "<p>" + '<img alt="x" src="' * n,
    "unclosed-comment": lambda n: "<!--" + "<p>" * n,
    "brackets": lambda n: "<" * n,
    "end-tags": lambda n: "</" * n,
    "declarations": lambda n: "<!" * n + "<?" * n,
    "sheet-urls": lambda n: "<style>" + "url(" * n,
    "sheet-imports": lambda n: "<style>" + "@import url(" * n,
    "style-attribute": lambda n: '<p style="' + "url( " * n + '">',
    "script": lambda n: "<script>" + "<a " * n,
    "attributes": lambda n: "<img " + "src=x " * n + ">",
    "tags": lambda n: '<img src="x.png">' * n,
}
for shape, make in SHAPES.items():
    for count in (20000, 80000):
        page = make(count)
        scanned[0] = 0
        helper.neutral_html(page)
        print("work %s %d %d" % (shape, len(page), scanned[0]), flush=True)

folder = sys.argv[2]
for name in sorted(os.listdir(folder)):
    source = os.path.join(folder, name)
    if not os.path.isfile(source):
        continue
    target = os.path.join(folder, "copies", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    child = os.fork()
    if child == 0:
        os.execv(sys.executable, [sys.executable, sys.argv[1], "--prepare", source, target, "any"])
    _, status, usage = os.wait4(child, 0)
    print("memory %s %d %d %d" % (name, os.path.getsize(source), usage.ru_maxrss, os.waitstatus_to_exitcode(status)),
          flush=True)


class StandIn:
    """The office's side of a conversion: what it is given to load, and a document that stores nothing."""

    def __init__(self):
        self.loaded = None

    def loadComponentFromURL(self, url, frame, flags, properties):
        self.loaded = os.stat(url)
        return self

    def supportsService(self, name):
        return False

    def close(self, deliver):
        pass


class Uno:
    systemPathToFileUrl = staticmethod(lambda path: path)
    Any = staticmethod(lambda kind, value: value)
    invoke = staticmethod(lambda target, method, arguments: open(arguments[0], "wb").close())


helper.uno, helper.PropertyValue = Uno, type("PropertyValue", (), {})
for name in sorted(os.listdir(os.path.join(folder, "copies"))):
    office = helper.Office.__new__(helper.Office)
    office.folder, office.desktop = os.path.join(folder, "office"), StandIn()
    os.makedirs(os.path.join(office.folder, "tmp"), exist_ok=True)
    request = {"in": os.path.join(folder, "copies", name), "out": os.path.join(folder, "office", "out.pdf")}
    office._convert(request, [], os.path.join(office.folder, "tmp", name))
    print("office %s %d %d" % (name, office.desktop.loaded.st_size, office.desktop.loaded.st_blocks), flush=True)
