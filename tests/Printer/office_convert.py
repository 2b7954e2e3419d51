#!/usr/bin/python3
"""Converts documents with the printer's office helper directly, one instance for all of them:

    office_convert.py HELPER SOFFICE FOLDER IN OUT [IN OUT ...]

Prints the helper's answer for each document on a line; exits 1 when any is not "ok"."""
import json
import subprocess
import sys

helper, soffice, folder, pairs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
process = subprocess.Popen([helper, soffice, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
answers = [process.stdout.readline().strip()]
if answers[0] == "ready":
    for source, target in zip(pairs[::2], pairs[1::2]):
        process.stdin.write(json.dumps({"in": source, "out": target, "import": "", "options": {}}) + "\n")
        process.stdin.flush()
        answers.append(process.stdout.readline().strip())
process.stdin.close()
process.wait()
print("\n".join(answers))
sys.exit(0 if all(a in ("ready", "ok") for a in answers) and len(answers) == 1 + len(pairs) // 2 else 1)
