#!/usr/bin/python3
"""Documents of the office's own formats with tables nested deep and long, and the shape of their tables,
for the printer tests:

    nested_tables.py make FOLDER
    nested_tables.py shape DOCUMENT

"make" writes into FOLDER: deep.docx (40 tables nested in one another, and a table of 1,200 rows with
its properties, in the body and 40 nested in a header), main.docx (40 nested tables in a main part
named otherwise than the usual), deep.xml (the same in the word processor's older single XML file),
deep.odt (40 nested tables in its content), deep.fodt (the same as one XML file), comment.fodt (that one
with a comment of 70,000 blanks after its declaration), deep.rtf (40 nested tables in rich text), and
plain.docx (tables 3 deep and 400 rows long), each word of which is "wN" with a number of its own.
"shape" prints, for the parts of a document that hold tables, read with Python's own XML parser (rich
text: its paragraphs' nesting and its text): "PART depth D rows R words W", the deepest nesting of
tables, the most rows a table has, and the words "wN" in their order (a part that is no well-formed XML
fails)."""
import io
import re
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
W2003 = "http://schemas.microsoft.com/office/word/2003/wordml"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="%s"' % TABLE)
words = iter(range(1, 1 << 30))


def word():
    return "w%d" % next(words)


def word_paragraph():
    return "<w:p><w:r><w:t>%s</w:t></w:r></w:p>" % word()


def word_nested(depth):
    opening = "".join("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol/>"
                      "</w:tblGrid><w:tr><w:tc><w:tcPr/>" + word_paragraph() for _ in range(depth))
    return opening + "<w:p/></w:tc></w:tr></w:tbl>" * depth + "<w:p/>"


def word_rows(rows):
    return ("<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
            "<w:gridCol w:w=\"2000\"/></w:tblGrid>" +
            "".join("<w:tr><w:trPr/><w:tc>%s</w:tc><w:tc/></w:tr>" % word_paragraph() for _ in range(rows)) +
            "</w:tbl><w:p/>")


def docx(path, body, header=None, numbering=None, main="document.xml"):
    """A word processor's XML document (at a path, or into a file) of the body, in the main part
    word/MAIN, with a header and a numbering part when given."""
    kinds, relations, section = "", "", ""
    parts = {"header1.xml": (header, "header", '<w:hdr xmlns:w="%s">%s</w:hdr>'),
             "numbering.xml": (numbering, "numbering", '<w:numbering xmlns:w="%s">%s</w:numbering>')}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for number, (name, (content, kind, root)) in enumerate(parts.items()):
            if content is None:
                continue
            kinds += '<Override PartName="/word/%s" ContentType="application/vnd.openxmlformats-officedocument.' \
                     'wordprocessingml.%s+xml"/>' % (name, kind)
            relations += '<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/' \
                         'relationships/%s" Target="%s"/>' % (number + 7, kind, name)
            z.writestr("word/" + name, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' +
                       root % (W, content))
        if header is not None:
            section = '<w:sectPr><w:headerReference w:type="default" r:id="rId7"/></w:sectPr>'
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
                   'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/%s" ContentType="application/vnd.openxmlformats-'
                   'officedocument.wordprocessingml.document.main+xml"/>%s</Types>' % (main, kinds))
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
                   'officeDocument/2006/relationships/officeDocument" Target="word/%s"/></Relationships>' % main)
        z.writestr("word/_rels/%s.rels" % main,
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/relationships">%s</Relationships>' % relations)
        z.writestr("word/" + main, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document '
                   'xmlns:w="%s" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                   '<w:body>%s%s</w:body></w:document>' % (W, body, section))


def open_nested(depth):
    opening = "".join("<table:table><table:table-column/><table:table-row><table:table-cell>"
                      "<text:p>%s</text:p>" % word() for _ in range(depth))
    return opening + "</table:table-cell></table:table-row></table:table>" * depth


def odt(path, body):
    """An open-format text (at a path, or into a file) of the body."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
                   'opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path='
                   '"/" manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry '
                   'manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>')
        z.writestr("content.xml", '<?xml version="1.0" encoding="UTF-8"?><office:document-content %s '
                   'office:version="1.2"><office:body><office:text>%s</office:text></office:body>'
                   '</office:document-content>' % (ODF_NS, body))


def rtf_nested(depth):
    """Rich text of tables nested `depth` deep, a word in each cell before the table nested in it."""
    cell = r"\clbrdrt\brdrs\clbrdrl\brdrs\clbrdrb\brdrs\clbrdrr\brdrs\cellx%d"
    text = "".join(r"\pard\intbl\itap%d %s\par" % (level, word()) + "\n" for level in range(1, depth + 1))
    text += "".join((r"\pard\intbl\itap%d \nestcell{\*\nesttableprops\trowd" + cell + r"\nestrow}{\nonesttables\par}")
                    % (level, 9000 - 50 * level) + "\n" for level in range(depth, 1, -1))
    return (r"{\rtf1\ansi\deff0{\fonttbl{\f0 Times;}}" + "\n" + text + r"\pard\intbl\itap1 \cell\trowd" +
            cell % 9000 + r"\row" + "\n" + r"\pard\par}")


def fodt(body, comment=""):
    """An open-format text as one XML file, of the body, with a comment after its declaration."""
    return ('<?xml version="1.0" encoding="UTF-8"?>%s<office:document %s office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>%s'
            '</office:text></office:body></office:document>' % (comment, ODF_NS, body))


def word_2003(body):
    """A word processor's older single XML file of the body."""
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<?mso-application progid="Word.Document"?>'
            '\n<w:wordDocument xmlns:w="%s"><w:body>%s</w:body></w:wordDocument>' % (W2003, body))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def make(folder):
    docx(folder + "/deep.docx", word_nested(40) + word_rows(1200), header=word_nested(40))
    docx(folder + "/main.docx", word_nested(40), main="main.xml")
    write(folder + "/deep.xml", word_2003(word_nested(40)))
    odt(folder + "/deep.odt", open_nested(40))
    write(folder + "/deep.fodt", fodt(open_nested(40)))
    write(folder + "/comment.fodt", fodt(open_nested(40), "<!--%s-->" % (" " * 70000)))
    write(folder + "/deep.rtf", rtf_nested(40))
    docx(folder + "/plain.docx", word_nested(3) + word_rows(400))


def shape(data, table, row):
    """The deepest nesting of tables, the most rows of one, and the words, of one XML part."""
    root = ElementTree.parse(io.BytesIO(data)).getroot()
    deepest, rows, found = 0, 0, []

    def walk(element, depth):
        nonlocal deepest, rows
        if element.tag == table:
            depth += 1
            deepest = max(deepest, depth)
            rows = max(rows, sum(1 for child in element if child.tag == row))
        if element.text:
            found.extend(re.findall(r"w\d+", element.text))
        for child in element:
            walk(child, depth)

    walk(root, 0)
    return deepest, rows, found


def xml_parts(path):
    """The XML parts of a zip package, or the document itself as "document": (name, bytes) pairs."""
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            return [(name, z.read(name)) for name in z.namelist() if name.endswith(".xml")]
    with open(path, "rb") as f:
        return [("document", f.read())]


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    path = sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"{\\rtf"):
        nesting = [int(n) for n in re.findall(rb"\\itap(\d+)", data)]
        words = re.findall(rb"(?<![\\a-z])w\d+", data)
        print("document depth %d rows 1 words %s" % (max(nesting), b" ".join(words).decode()))
        return 0
    for name, data in xml_parts(path):
        if b"tbl" not in data and b"table:table" not in data:
            continue
        word = next((ns for ns in (W, W2003) if ns.encode() in data), None)
        deepest, rows, found = shape(data, "{%s}tbl" % word if word else "{%s}table" % TABLE,
                                     "{%s}tr" % word if word else "{%s}table-row" % TABLE)
        print("%s depth %d rows %d words %s" % (name, deepest, rows, " ".join(found)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
