#!/usr/bin/python3
"""A stand-in for the printer server's office helper (vendrel-office), speaking its line protocol:

    fake_office.py BEHAVIOUR FOLDER [MEMORY_MB]
    fake_office.py --prepare DOCUMENT COPY web|any

The preparation of a document is the real helper's (printer/server/vendrel-office).

BEHAVIOUR (the configured office program) names a JSON file that says what to do:
  "failed": a text the start is answered with ("failed TEXT"), as when the office cannot start;
  "pdf":    a PDF copied to each request's output ("ok" answered);
  "record": a file each request line is appended to;
  "starts": a file each start of the helper appends its process id to, before it says it is ready;
  "start_ms": how long the helper takes to start, before it says it is ready, as a real office does;
  "error":  a text each request is answered with as its failure ("error TEXT"), as for a damaged
            document;
  "copy":   a file each request's input document is copied to;
  "pids":   a file the helper, a child it starts (standing for the office) and the server (its parent)
            are written to at the first request, one a line;
  "hang":   take the first request and never answer. What the office holds while it runs is made as it
            starts, before it says it is ready, and the pids file is written then, so that nothing a
            test looks at waits for the conversion, whose time limit begins with "ready": the child, a
            file "lu1.tmp" in FOLDER/tmp, where the office keeps its temporary files, and a local socket
            listened on in /tmp, as the office's own are (its path is written to the pids file's name +
            ".socket");
  "hang_on": a text: take each request whose input document's name holds it and never answer (the
            others are answered as the rest of the behaviour says), as the office does on a document it
            is slow on;
  "release": a file each request waits for (after it is recorded) before it is answered, so that a test
            acts while a conversion is under way."""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

if sys.argv[1] == "--prepare":
    real = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "printer", "server", "vendrel-office")
    os.execv(sys.executable, [sys.executable, real] + sys.argv[1:])
behaviour = json.load(open(sys.argv[1]))
folder = sys.argv[2]
if "failed" in behaviour:
    print("failed " + behaviour["failed"], flush=True)
    sys.exit(1)
child = listener = None


def start_office():
    global child, listener
    if behaviour.get("hang"):
        os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
        open(os.path.join(folder, "tmp", "lu1.tmp"), "w").close()
        path = "/tmp/OSL_PIPE_%d_kv-fake-%d" % (os.getuid(), os.getpid())
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        with open(behaviour["pids"] + ".socket", "w") as f:
            f.write(path)
    child = subprocess.Popen(["sleep", "300"])


def write_pids():
    """Writes the pids file unless it is there already (an earlier instance's)."""
    if "pids" not in behaviour or os.path.exists(behaviour["pids"]):
        return
    with open(behaviour["pids"] + ".part", "w") as f:
        f.write("%d\n%d\n%d\n" % (os.getpid(), child.pid, os.getppid()))
    os.rename(behaviour["pids"] + ".part", behaviour["pids"])


if "starts" in behaviour:
    with open(behaviour["starts"], "a") as f:
        f.write("%d\n" % os.getpid())
if behaviour.get("hang"):
    start_office()
    write_pids()
time.sleep(behaviour.get("start_ms", 0) / 1000)
print("ready", flush=True)
for line in sys.stdin:
    if "record" in behaviour:
        with open(behaviour["record"], "a") as f:
            f.write(line)
    request = json.loads(line)
    if "copy" in behaviour:
        shutil.copyfile(request["in"], behaviour["copy"])
    while "release" in behaviour and not os.path.exists(behaviour["release"]):
        time.sleep(0.05)
    if "pids" in behaviour and not os.path.exists(behaviour["pids"]) and child is None:
        start_office()
    write_pids()
    if behaviour.get("hang"):
        child.wait()
    if behaviour.get("hang_on") and behaviour["hang_on"] in os.path.basename(request["in"]):
        subprocess.Popen(["sleep", "300"]).wait()
    if "error" in behaviour:
        print("error " + behaviour["error"], flush=True)
        continue
    shutil.copyfile(behaviour["pdf"], request["out"])
    print("ok", flush=True)
