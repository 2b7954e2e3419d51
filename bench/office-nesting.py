#!/usr/bin/env python3
"""The office's time on documents whose shape it is slow on (lists, list items, tables and rows nested
deep or long, the text's own elements nested deep, tables nested in each of the office's formats), and
on documents it would print as something they are not, as they are and as the printer's office helper
prepares them for it (vendrel-office --prepare), through the helper's own office instance, as the
printer server converts:

    bench/office-nesting.py [--seconds N] [--helper PATH] [--keep FOLDER] [NAME ...]

For each document (all, or those NAMEd; --list names them) prints its name, its size, the office's
seconds on it as it is and on its prepared copy (">N" where the office ran out of N seconds, 60 unless
set: its instance is then ended and a new one started, as the server does; "failed in N" where it
could not convert it; "refused" where the preparation refused it as damaged), the words pdftotext finds
apart in each PDF, and what the preparation said of it. The office's start is not counted. --keep
writes the documents and their copies (and the PDFs) into FOLDER. Needs soffice, python3-uno and
pdftotext."""
import argparse
import importlib.util
import io
import json
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def page(body):
    return ("<html><body>" + body).encode()


def repeat(text, times):
    return text * times


# The office's own formats, written by the printer tests' maker of them.
_spec = importlib.util.spec_from_file_location("nested_tables",
                                               os.path.join(HERE, "..", "tests", "Printer", "nested_tables.py"))
nested_tables = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(nested_tables)
_spec = importlib.util.spec_from_file_location("nested_shapes",
                                               os.path.join(HERE, "..", "tests", "Printer", "nested_shapes.py"))
nested_shapes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(nested_shapes)
W_PARAGRAPH = "<w:p><w:r><w:t>w</w:t></w:r></w:p>"


def docx(body, numbering=None, main="document.xml"):
    out = io.BytesIO()
    nested_tables.docx(out, body, numbering=numbering, main=main)
    return out.getvalue()


def docx_nested_tables(depth, main="document.xml"):
    return docx(repeat("<w:tbl><w:tr><w:tc>" + W_PARAGRAPH, depth) + repeat("<w:p/></w:tc></w:tr></w:tbl>", depth) +
                "<w:p/>", main=main)


def docx_rows(rows):
    return docx("<w:tbl>" + repeat("<w:tr><w:tc>" + W_PARAGRAPH + "</w:tc></w:tr>", rows) + "</w:tbl><w:p/>")


def docx_numbered(paragraphs):
    numbering = ('<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt '
                 'w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl></w:abstractNum>'
                 '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>')
    item = '<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>w</w:t>' \
           '</w:r></w:p>'
    return docx(repeat(item, paragraphs), numbering)


def zipped(make, *args):
    """The bytes of a zip package that `make` writes into a file it is given first."""
    out = io.BytesIO()
    make(out, *args)
    return out.getvalue()


def odt(body):
    out = io.BytesIO()
    nested_tables.odt(out, body)
    return out.getvalue()


ODF_CELL_START = "<table:table><table:table-column/><table:table-row><table:table-cell><text:p>w</text:p>"
ODF_CELL_END = "</table:table-cell></table:table-row></table:table>"


# The documents: name, and what it holds. The first ones are those of the office's time the printer's
# preparation was made to bound.
DOCUMENTS = {
    "lists-100000.html": lambda: page(repeat("<ol><li>w", 100000)),
    "lists-10000.html": lambda: page(repeat("<ol><li>w", 10000)),
    "lists-20000.html": lambda: page(repeat("<ol><li>w", 20000)),
    "tables-300.html": lambda: page(repeat("<table><tr><td>w", 300)),
    "tables-20000.html": lambda: page(repeat("<table><tr><td>w", 20000)),
    "tables-100000.html": lambda: page(repeat("<table><tr><td>w", 100000)),
    "tables-100.docx": lambda: docx_nested_tables(100),
    "items-10000.html": lambda: page("<ul>" + repeat("<li>w", 10000) + "</ul>"),
    "numbered-10000.html": lambda: page("<ol>" + repeat("<li>w", 10000) + "</ol>"),
    "rows-20000.html": lambda: page("<table>" + repeat("<tr><td>w", 20000) + "</table>"),
    "cells-20000.html": lambda: page("<table><tr>" + repeat("<td>w", 20000) + "</table>"),
    # Not bounded: the text of one cell that runs over many pages.
    "cell-100000-words.html": lambda: page("<table><tr><td>" + repeat("w ", 100000) + "</table>"),
    "rows-10000.docx": lambda: docx_rows(10000),
    "numbered-10000.docx": lambda: docx_numbered(10000),
    "tables-100.odt": lambda: odt(repeat(ODF_CELL_START, 100) + repeat(ODF_CELL_END, 100)),
    "lists-5000.odt": lambda: odt(repeat("<text:list><text:list-item><text:p>w</text:p>", 5000) +
                                  repeat("</text:list-item></text:list>", 5000)),
    "items-10000.odt": lambda: odt("<text:list>" + repeat("<text:list-item><text:p>w</text:p></text:list-item>",
                                                          10000) + "</text:list>"),
    "rows-10000.odt": lambda: odt("<table:table><table:table-column/>" +
                                  repeat("<table:table-row><table:table-cell><text:p>w</text:p></table:table-cell>"
                                         "</table:table-row>", 10000) + "</table:table>"),
    # The text's own elements nested deep (which the office keeps open to their end tags, through the
    # paragraphs after them too), and elements it does not know.
    "fonts-100000.html": lambda: page(repeat("<font size=2>f", 100000)),
    "centred-50000.html": lambda: page(repeat("<center>c", 50000)),
    "bold-italic-50000.html": lambda: page(repeat("<b><i>x", 50000)),
    "paragraph-fonts-30000.html": lambda: page(repeat("<p><font size=2>w", 30000)),
    "spans-100000.html": lambda: page(repeat("<span>s", 100000)),
    "sections-50000.html": lambda: page(repeat("<section>s", 50000)),
    # Tables nested in a word processor's package whose main part has a name of its own, in its older
    # single XML file, in rich text, and in an open-format text whose root a long comment puts far.
    "tables-120-main.docx": lambda: docx_nested_tables(120, main="main.xml"),
    "tables-100-2003.xml": lambda: nested_tables.word_2003(nested_tables.word_nested(100)).encode(),
    "tables-100.rtf": lambda: nested_tables.rtf_nested(100).encode(),
    "tables-200-comment.fodt": lambda: nested_tables.fodt(repeat(ODF_CELL_START, 200) + repeat(ODF_CELL_END, 200),
                                                         "<!--%s-->" % (" " * 70000)).encode(),
    # The other elements that nest in the office's own formats: sections, spans, lists, groups of drawings and
    # shapes, content controls, rich text's groups, and a spreadsheet cell whose spans nest (the office shows
    # no more of it than its first line).
    "sections-5000.odt": lambda: zipped(nested_shapes.odf, "text", "<office:text>%s</office:text>" %
                                        nested_shapes.sections(5000)),
    "spans-100000.odt": lambda: zipped(nested_shapes.odf, "text", nested_shapes.spans(100000)),
    "lists-2000.odt": lambda: zipped(nested_shapes.odf, "text", nested_shapes.lists(2000)),
    "groups-2000.odp": lambda: zipped(nested_shapes.odf, "presentation", nested_shapes.drawing_groups(2000)),
    "groups-2000.pptx": lambda: zipped(nested_shapes.pptx, nested_shapes.nested(nested_shapes.shape_group(),
                                                                               "</p:grpSp>", 2000)),
    "controls-2000.docx": lambda: docx(nested_shapes.content_controls(2000)),
    "cell-spans-1000.ods": lambda: zipped(nested_shapes.odf, "spreadsheet", nested_shapes.cell_spans(1000)),
    "groups-100000.rtf": lambda: nested_shapes.rtf_groups(100000).encode(),
    # Random bytes named as a word processor's package.
    "random.docx": lambda: random.Random(111).randbytes(5000),
}


class Office:
    """One office instance of the helper, started again when a document ran out of its time."""

    def __init__(self, helper, folder):
        self.helper, self.folder, self.process, self.starts = helper, folder, None, 0

    def start(self):
        self.starts += 1
        folder = os.path.join(self.folder, "office-%d" % self.starts)
        self.process = subprocess.Popen([sys.executable, self.helper, "soffice", folder], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        answer = self.process.stdout.readline().strip()
        if answer != "ready":
            sys.exit("the office did not start: " + answer)

    def stop(self):
        if self.process:
            self.process.stdin.close()
            self.process.wait()
            self.process = None

    def convert(self, document, web_page, seconds):
        """The office's seconds on the document as a text: ">N" when it ran out of them, "failed" (in N s)
        when it could not convert it."""
        if not self.process:
            self.start()
        request = {"in": document, "out": document + ".pdf", "import": "HTML (StarWriter)" if web_page else "",
                   "options": {}}
        began = time.monotonic()
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        if not select.select([self.process.stdout], [], [], seconds)[0]:
            self.stop()
            return ">%g" % seconds
        answer = self.process.stdout.readline().strip()
        if answer.startswith("died"):
            self.stop()
        return ("%.1f" if answer == "ok" else "failed in %.1f") % (time.monotonic() - began)


def prepare(helper, document, copy):
    """The helper's preparation of the document: whether the copy is a web page (None where it was refused
    as damaged), and what it said."""
    answer = subprocess.run([sys.executable, helper, "--prepare", document, copy,
                             "web" if document.endswith(".html") else "any"],
                            capture_output=True, text=True).stdout.split("\n")
    if not any(line.startswith(("prepared ", "damaged ")) for line in answer):
        sys.exit("%s: %s" % (os.path.basename(document), " ".join(answer)))
    said = "; ".join(line for line in answer if line and not line.startswith("prepared"))
    return (None if any(line.startswith("damaged ") for line in answer) else "prepared html" in answer), said


def words(pdf):
    """The words pdftotext finds in the PDF ("-" where there is none)."""
    if not os.path.exists(pdf):
        return "-"
    text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, errors="replace").stdout
    return str(len(text.split()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--helper", default=os.path.join(HERE, "..", "printer", "server", "vendrel-office"))
    parser.add_argument("--keep")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("names", nargs="*")
    options = parser.parse_args()
    if options.list:
        print("\n".join(DOCUMENTS))
        return 0
    unknown = [name for name in options.names if name not in DOCUMENTS]
    if unknown:
        parser.error("no such document: " + " ".join(unknown))
    if not shutil.which("soffice"):
        sys.exit("soffice is needed")
    helper = os.path.abspath(options.helper)
    work = options.keep or tempfile.mkdtemp(prefix="office-nesting-")
    os.makedirs(work, exist_ok=True)
    office = Office(helper, os.path.join(work, "instances"))
    print("%-26s %9s %10s %10s %15s  %s" % ("document", "bytes", "as it is", "prepared", "words", "preparation"),
          flush=True)
    try:
        for name in options.names or DOCUMENTS:
            document = os.path.join(work, name)
            with open(document, "wb") as f:
                f.write(DOCUMENTS[name]())
            copy = os.path.join(work, "prepared-" + name)
            for path in (copy, document + ".pdf", copy + ".pdf"):
                if os.path.exists(path):
                    os.unlink(path)
            web_page, said = prepare(helper, document, copy)
            seconds = [office.convert(document, bool(web_page) or name.endswith(".html"), options.seconds),
                       "refused" if web_page is None else office.convert(copy, web_page, options.seconds)]
            found = "%s/%s" % (words(document + ".pdf"), words(copy + ".pdf"))
            print("%-26s %9d %10s %10s %15s  %s" % (name, os.path.getsize(document), *seconds, found, said),
                  flush=True)
    finally:
        office.stop()
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
