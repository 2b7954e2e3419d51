#!/usr/bin/python3
"""Documents of the office's own formats whose sections, spans, lists, groups of shapes, content controls
and rich-text groups nest deep, and what nests how deep in them, for the printer tests:

    nested_shapes.py make FOLDER
    nested_shapes.py shape DOCUMENT

"make" writes into FOLDER, each with 200 levels and a word "wN" of its own at each: sections.odt,
spans.odt, lists.odt (lists in list items), groups.odp (groups of drawings, each with a text frame),
groups.pptx (a slide's groups of shapes, each with a text box), controls.docx (content controls in
content controls), sections.fodt (the sections as one XML file), cell.ods (a spreadsheet cell whose
text nests spans 3 deep around 100 words) and groups.rtf (1,000 groups in groups, with a field and a
group of its own marked "\\*" deep inside: their text is no word of the document). "shape" prints, per
XML part that holds any of them (rich text: "document"), "PART ELEMENT depth D" for each kind of nested
element, its deepest nesting, then "PART words W...", the words "wN" in their order (a part that is no
well-formed XML fails; rich text: the words outside destinations, and "hidden" or "linked" where the text of
a destination is found outside one)."""
import io
import re
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, __file__.rpartition("/")[0])
import nested_tables  # noqa: E402

LEVELS = 200
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
DRAW = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
ODF_NS = ('xmlns:office="%s" xmlns:text="%s" xmlns:draw="%s" xmlns:table="%s" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"' % (OFFICE, TEXT, DRAW, TABLE))
# What is counted, per kind of nested element.
NESTED = {"{%s}section" % TEXT: "section", "{%s}span" % TEXT: "span", "{%s}list" % TEXT: "list",
          "{%s}g" % DRAW: "g", "{%s}grpSp" % P: "grpSp", "{%s}sdt" % W: "sdt"}
words = iter(range(1, 1 << 30))


def word():
    return "w%d" % next(words)


def odf(path, kind, body):
    media = "application/vnd.oasis.opendocument." + kind
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), media, zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
                   'opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path='
                   '"/" manifest:media-type="%s"/><manifest:file-entry manifest:full-path="content.xml" '
                   'manifest:media-type="text/xml"/></manifest:manifest>' % media)
        z.writestr("content.xml", '<?xml version="1.0" encoding="UTF-8"?><office:document-content %s '
                   'office:version="1.2"><office:body>%s</office:body></office:document-content>' % (ODF_NS, body))


def nested(opening, closing, levels=LEVELS):
    """`opening` (with %s for the level's word) `levels` times, then `closing` as often."""
    return "".join(opening % word() for _ in range(levels)) + closing * levels


def sections(levels=LEVELS):
    return nested('<text:section text:name="s"><text:section-source xlink:href="x" '
                  'xmlns:xlink="http://www.w3.org/1999/xlink"/><text:p>%s</text:p>', "</text:section>", levels)


def pptx(path, tree):
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    ns = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="%s" xmlns:p="%s"' % (rel[:-1], P)
    empty = ('<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
             '<p:grpSpPr/>%s</p:spTree></p:cSld>')
    overrides = "".join('<Override PartName="/ppt/%s.xml" ContentType="application/vnd.openxmlformats-officedocument.'
                        'presentationml.%s+xml"/>' % pair for pair in
                        (("presentation", "presentation.main"), ("slides/slide1", "slide"),
                         ("slideLayouts/slideLayout1", "slideLayout"), ("slideMasters/slideMaster1", "slideMaster")))

    def relations(*items):
        return ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                'package/2006/relationships">' +
                "".join('<Relationship Id="rId%d" Type="%s%s" Target="%s"/>' % (n + 1, rel, kind, target)
                        for n, (kind, target) in enumerate(items)) + "</Relationships>")

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
                   'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>%s</Types>'
                   % overrides)
        z.writestr("_rels/.rels", relations(("officeDocument", "ppt/presentation.xml")))
        z.writestr("ppt/presentation.xml", '<?xml version="1.0" encoding="UTF-8"?><p:presentation %s>'
                   '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>'
                   '<p:sldId id="256" r:id="rId2"/></p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/><p:notesSz '
                   'cx="6858000" cy="9144000"/></p:presentation>' % ns)
        z.writestr("ppt/_rels/presentation.xml.rels",
                   relations(("slideMaster", "slideMasters/slideMaster1.xml"), ("slide", "slides/slide1.xml")))
        z.writestr("ppt/slideMasters/slideMaster1.xml", '<?xml version="1.0" encoding="UTF-8"?><p:sldMaster %s>%s'
                   '<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" '
                   'accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" '
                   'folHlink="folHlink"/><p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/>'
                   '</p:sldLayoutIdLst></p:sldMaster>' % (ns, empty % ""))
        z.writestr("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                   relations(("slideLayout", "../slideLayouts/slideLayout1.xml")))
        z.writestr("ppt/slideLayouts/slideLayout1.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><p:sldLayout %s>%s</p:sldLayout>' % (ns, empty % ""))
        z.writestr("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                   relations(("slideMaster", "../slideMasters/slideMaster1.xml")))
        z.writestr("ppt/slides/slide1.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><p:sld %s>%s</p:sld>' % (ns, empty % tree))
        z.writestr("ppt/slides/_rels/slide1.xml.rels", relations(("slideLayout", "../slideLayouts/slideLayout1.xml")))


def shape_group():
    box = ('<p:sp><p:nvSpPr><p:cNvPr id="2" name="t"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>'
           '<a:off x="100000" y="100000"/><a:ext cx="3000000" cy="400000"/></a:xfrm><a:prstGeom prst="rect">'
           '<a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>%s</a:t></a:r></a:p>'
           '</p:txBody></p:sp>')
    return ('<p:grpSp><p:nvGrpSpPr><p:cNvPr id="3" name="g"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>'
            '<a:xfrm><a:off x="0" y="0"/><a:ext cx="9144000" cy="6858000"/><a:chOff x="0" y="0"/><a:chExt '
            'cx="9144000" cy="6858000"/></a:xfrm></p:grpSpPr>' + box)


def cell_spans(count=100):
    """A cell whose text nests spans 3 deep around `count` words (100: which its row shows whole)."""
    inner = " ".join(word() for _ in range(count))
    return ('<office:spreadsheet><table:table table:name="S"><table:table-row><table:table-cell office:value-type='
            '"string"><text:p><text:span>%s <text:span>%s <text:span>%s</text:span></text:span></text:span>'
            '</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>'
            % (word(), word(), inner))


def rtf_groups(levels=1000):
    # Deep inside, a field (its instruction and result are destinations) and a group of its own marked "\*".
    deep = r"{\field{\*\fldinst HYPERLINK ""x""}{\fldrslt linked}}{\*\kvnote hidden}"
    return (r"{\rtf1\ansi\deff0{\fonttbl{\f0 Times;}}" + "\n" + "".join("{%s " % word() for _ in range(levels)) +
            deep + "}" * levels + r"\par}")


def spans(levels=LEVELS):
    return "<office:text><text:p>%s</text:p></office:text>" % nested("<text:span>%s ", "</text:span>", levels)


def lists(levels=LEVELS):
    return "<office:text>%s</office:text>" % nested("<text:list><text:list-item><text:p>%s</text:p>",
                                                    "</text:list-item></text:list>", levels)


def drawing_groups(levels=LEVELS):
    return ('<office:presentation><draw:page draw:name="p">%s</draw:page></office:presentation>' %
            nested('<draw:g><draw:frame svg:x="1cm" svg:y="1cm" svg:width="5cm" svg:height="1cm"><draw:text-box>'
                   '<text:p>%s</text:p></draw:text-box></draw:frame>', "</draw:g>", levels))


def content_controls(levels=LEVELS):
    return nested('<w:sdt><w:sdtPr><w:alias w:val="c"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>%s</w:t></w:r>'
                  '</w:p>', "</w:sdtContent></w:sdt>", levels) + "<w:p/>"


def make(folder):
    odf(folder + "/sections.odt", "text", "<office:text>%s</office:text>" % sections())
    odf(folder + "/spans.odt", "text", spans())
    odf(folder + "/lists.odt", "text", lists())
    odf(folder + "/groups.odp", "presentation", drawing_groups())
    odf(folder + "/cell.ods", "spreadsheet", cell_spans())
    pptx(folder + "/groups.pptx", nested(shape_group(), "</p:grpSp>"))
    nested_tables.docx(folder + "/controls.docx", content_controls())
    with open(folder + "/sections.fodt", "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?><office:document %s office:version="1.2" office:mimetype='
                '"application/vnd.oasis.opendocument.text"><office:body><office:text>%s</office:text></office:body>'
                '</office:document>' % (ODF_NS, sections()))
    with open(folder + "/groups.rtf", "w") as f:
        f.write(rtf_groups())


def xml_shape(name, data):
    root = ElementTree.parse(io.BytesIO(data)).getroot()
    deepest, found = {}, []

    def walk(element, depths):
        kind = NESTED.get(element.tag)
        if kind:
            depths = dict(depths, **{kind: depths.get(kind, 0) + 1})
            deepest[kind] = max(deepest.get(kind, 0), depths[kind])
        if element.text:
            found.extend(re.findall(r"w\d+", element.text))
        for child in element:
            walk(child, depths)
            if child.tail:
                found.extend(re.findall(r"w\d+", child.tail))

    walk(root, {})
    for kind in sorted(deepest):
        print("%s %s depth %d" % (name, kind, deepest[kind]))
    if deepest:
        print("%s words %s" % (name, " ".join(found)))


def rtf_shape(data):
    """The deepest nesting of groups that begin no destination, and the words outside destinations."""
    depth, deepest, stack, found = 0, 0, [], []
    for token in re.finditer(rb"\\[\\{}]|[{}]|\\\*|\\[a-z]+-?\d* ?|[^\\{}]+", data):
        text = token.group(0)
        if text == b"{":
            stack.append(False)
            following = re.match(rb"\\(\*|[a-z]+)", data[token.end():token.end() + 40])
            if following and following.group(1) in (b"*", b"field", b"fldinst", b"fldrslt", b"fonttbl"):
                stack[-1] = True
            if not any(stack):
                depth += 1
                deepest = max(deepest, depth)
        elif text == b"}":
            if stack and not any(stack):
                depth -= 1
            if stack:
                stack.pop()
        elif not text.startswith(b"\\") and not any(stack):
            found.extend(re.findall(rb"w\d+|hidden|linked", text))
    print("document group depth %d" % deepest)
    print("document words %s" % b" ".join(found).decode())


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    path = sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"{\\rtf"):
        rtf_shape(data)
        return 0
    for name, part in nested_tables.xml_parts(path):
        xml_shape(name, part)
    return 0


if __name__ == "__main__":
    sys.exit(main())
