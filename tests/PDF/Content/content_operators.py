#!/usr/bin/env python3
"""Lists the operators of every page of a PDF file with their operand counts, read independently of
the library: qpdf finds the pages and decodes their content streams, and a small tokenizer here
(standard library only) splits the content into operands and operators.

    content_operators.py <file.pdf>

Output, one line each: "page N" before the operators of page N (counted from 0), then
"<operator> <operand count>". An array, a dictionary or a string is one operand. An inline image is
the line "ID <dictionary entries> <data bytes>". Comments are skipped.
"""
import json
import subprocess
import sys

WHITE = b"\x00\t\n\x0c\r "
DELIMITERS = b"()<>[]{}/%"


def qpdf(*args):
    return subprocess.run(["qpdf", *args], check=True, stdout=subprocess.PIPE).stdout


def page_contents(path):
    """The decoded content of each page: its streams in order, joined by a line end."""
    pages = json.loads(qpdf("--json", "--json-key=pages", path))["pages"]
    for page in pages:
        parts = []
        for ref in page["contents"]:
            number = ref.split()[0]
            parts.append(qpdf("--show-object=" + number, "--filtered-stream-data", path))
        yield b"\n".join(parts)


class Tokens:
    """Operand and operator tokens of one content stream."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def skip_white(self):
        data = self.data
        while self.pos < len(data):
            c = data[self.pos]
            if c in WHITE:
                self.pos += 1
            elif c == ord("%"):
                while self.pos < len(data) and data[self.pos] not in b"\r\n":
                    self.pos += 1
            else:
                return

    def literal(self):
        depth = 0
        data = self.data
        while self.pos < len(data):
            c = data[self.pos]
            self.pos += 1
            if c == ord("\\"):
                self.pos += 1
            elif c == ord("("):
                depth += 1
            elif c == ord(")"):
                depth -= 1
                if depth == 0:
                    return
        raise ValueError("unterminated string")

    def regular(self):
        start = self.pos
        data = self.data
        while self.pos < len(data) and data[self.pos] not in WHITE and data[self.pos] not in DELIMITERS:
            self.pos += 1
        return data[start:self.pos]

    def next(self):
        """("operand", None), ("operator", word), ("close", None) for "]" or ">>", or None at the end."""
        self.skip_white()
        data = self.data
        if self.pos >= len(data):
            return None
        c = data[self.pos]
        if c == ord("("):
            self.literal()
            return ("operand", None)
        if data.startswith(b"<<", self.pos):
            self.pos += 2
            self.container()
            return ("operand", None)
        if data.startswith(b">>", self.pos):
            self.pos += 2
            return ("close", None)
        if c == ord("<"):
            end = data.index(b">", self.pos)
            self.pos = end + 1
            return ("operand", None)
        if c == ord("["):
            self.pos += 1
            self.container()
            return ("operand", None)
        if c == ord("]"):
            self.pos += 1
            return ("close", None)
        if c == ord("/"):
            self.pos += 1
            self.regular()
            return ("operand", None)
        if c in b"{}":
            self.pos += 1
            return ("operand", None)
        word = self.regular()
        if not word:
            raise ValueError("unexpected byte %r at %d" % (chr(c), self.pos))
        if word in (b"true", b"false", b"null") or word[0] in b"+-.0123456789":
            return ("operand", None)
        return ("operator", word.decode("latin-1"))

    def container(self):
        """Skips the rest of an array or dictionary, nested ones included."""
        while True:
            token = self.next()
            if token is None:
                raise ValueError("unterminated array or dictionary")
            if token[0] == "close":
                return

    def inline_image(self):
        """After "BI": the number of dictionary entries and of data bytes; ends after "EI"."""
        values = 0
        while True:
            token = self.next()
            if token is None:
                raise ValueError("inline image without ID")
            if token[0] == "operator" and token[1] == "ID":
                break
            values += 1
        self.pos += 1  # the one white-space byte after "ID"
        data = self.data
        start = self.pos
        at = start
        while True:
            at = data.find(b"EI", at)
            if at < 0:
                raise ValueError("inline image without EI")
            after = at + 2
            if data[at - 1] in WHITE and (after == len(data) or data[after] in WHITE):
                break
            at += 1
        self.pos = at + 2
        return values // 2, at - start


def operators(data):
    tokens = Tokens(data)
    operands = 0
    while True:
        token = tokens.next()
        if token is None:
            return
        kind, word = token
        if kind == "operator":
            if word == "BI":
                entries, size = tokens.inline_image()
                yield "ID %d %d" % (entries, size)
            else:
                yield "%s %d" % (word, operands)
            operands = 0
        elif kind == "operand":
            operands += 1
        else:
            raise ValueError("unbalanced bracket at %d" % tokens.pos)


def main():
    out = []
    for index, data in enumerate(page_contents(sys.argv[1])):
        out.append("page %d" % index)
        out.extend(operators(data))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
