#!/usr/bin/env python3
"""Writes a one-page PDF with signature fields and signs each with the openssl command line.

    sign_pdf.py OUT KEY CERT [FIELD ...]

Every FIELD (default: "Approval") becomes a signature field on the page whose signature dictionary
(/Filter /Korvalen.Test, /SubFilter /adbe.pkcs7.detached) carries /Name "Test Signer", /Reason
"Freigabe <FIELD>", /Location "Berlin" and /M D:20261214120000Z. The fields are signed one after the
other, each in its own incremental update, so the file has one signed revision per field, as real
signed files do. Only the standard library and `openssl cms` are used.
"""
import re
import subprocess
import sys
import tempfile

CONTENTS_BYTES = 8192  # room for the DER signature


def xref_table(offsets, first, count):
    lines = ['xref', f'{first} {count}']
    for number in range(first, first + count):
        lines.append(f'{offsets[number]:010d} 00000 n ' if number in offsets else '0000000000 65535 f ')
    return '\n'.join(lines) + '\n'


def write_objects(out, objects):
    offsets = {}
    for number, body in objects:
        offsets[number] = len(out)
        out += f'{number} 0 obj\n{body}\nendobj\n'.encode('latin-1')
    return out, offsets


def sign(data, key, cert):
    """Fills /ByteRange and /Contents of the one placeholder the data holds."""
    contents = data.rindex(b'/Contents <') + len(b'/Contents ')
    end = data.index(b'>', contents) + 1
    byte_range = [0, contents, end, len(data) - end]
    text = '[%d %d %d %d]' % tuple(byte_range)
    placeholder = list(re.finditer(rb'/ByteRange \[[^\]]*\]', data[:contents]))[-1]
    start = placeholder.start() + len(b'/ByteRange ')
    width = placeholder.end() - start
    data = data[:start] + text.ljust(width).encode() + data[start + width:]
    with tempfile.NamedTemporaryFile() as signed_part, tempfile.NamedTemporaryFile() as signature:
        signed_part.write(data[:contents] + data[end:])
        signed_part.flush()
        subprocess.run(['openssl', 'cms', '-sign', '-binary', '-outform', 'DER', '-md', 'sha256',
                        '-in', signed_part.name, '-signer', cert, '-inkey', key, '-out', signature.name],
                       check=True)
        der = open(signature.name, 'rb').read()
    hexed = der.hex().encode().ljust(CONTENTS_BYTES * 2, b'0')
    return data[:contents + 1] + hexed + data[end - 1:]


def main():
    out_name, key, cert = sys.argv[1:4]
    fields = sys.argv[4:] or ['Approval']
    objects = [
        (1, '<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>'),
        (2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>'),
        (3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [] >>'),
        (4, '<< /Fields [] /SigFlags 3 >>'),
    ]
    data, offsets = write_objects(bytearray(b'%PDF-1.7\n%\xe2\xe3\xcf\xd3\n'), objects)
    xref = len(data)
    data += xref_table(offsets, 0, 5).encode()
    data += f'trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n'.encode()
    size = 5
    annots = []
    for field in fields:
        widget, value = size, size + 1
        annots.append(f'{widget} 0 R')
        refs = ' '.join(annots)
        update = [
            (3, f'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [{refs}] >>'),
            (4, f'<< /Fields [{refs}] /SigFlags 3 >>'),
            (widget, f'<< /Type /Annot /Subtype /Widget /FT /Sig /T ({field}) /Rect [0 0 0 0] /F 132 '
                     f'/P 3 0 R /V {value} 0 R >>'),
            (value, '<< /Type /Sig /Filter /Korvalen.Test /SubFilter /adbe.pkcs7.detached '
                    f'/Name (Test Signer) /Reason (Freigabe {field}) /Location (Berlin) '
                    '/M (D:20261214120000Z) /ByteRange [0 0000000000 0000000000 0000000000] '
                    '/Contents <' + '0' * (CONTENTS_BYTES * 2) + '> >>'),
        ]
        previous = xref
        data, offsets = write_objects(data, update)
        xref = len(data)
        size += 2
        table = xref_table({3: offsets[3], 4: offsets[4]}, 3, 2)
        table += xref_table(offsets, widget, 2).split('\n', 1)[1]
        data += table.encode()
        data += (f'trailer\n<< /Size {size} /Root 1 0 R /Prev {previous} >>\n'
                 f'startxref\n{xref}\n%%EOF\n').encode()
        data = bytearray(sign(bytes(data), key, cert))
    with open(out_name, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
