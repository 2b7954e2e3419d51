#!/usr/bin/python3
"""A stand-in for the printer server's document reader (vendrel-printer --read-message / --finish-pdf),
for readers that misbehave:

    fake_reader.py BEHAVIOUR --read-message MESSAGE TEXT
    fake_reader.py BEHAVIOUR --finish-pdf PDF EMBEDDING

BEHAVIOUR names a JSON file whose "message" says what reading a message does:
  "crash": the process ends by SIGSEGV;
  "spin":  it spins on the processor;
  "hog":   it takes memory 16 MB at a time, up to 1 GB; when its memory limit stops it, it writes
           "limited" to the file "mark" names and exits as a reader out of memory does (3), else it
           writes "unlimited";
  "hang":  it writes its process id to the file "pid" names and sleeps.
Otherwise the message's bytes are its text. A PDF is finished as one page."""
import json
import os
import shutil
import signal
import sys
import time

behaviour = json.load(open(sys.argv[1]))
mode, source, target = sys.argv[2:5]
if mode == "--finish-pdf":
    print("pages 1")
    sys.exit(0)
what = behaviour.get("message")
if what == "crash":
    os.kill(os.getpid(), signal.SIGSEGV)
elif what == "spin":
    while True:
        pass
elif what == "hog":
    held = []
    try:
        while len(held) < 64:
            held.append(bytearray(16 << 20))
    except MemoryError:
        held.clear()
        open(behaviour["mark"], "w").write("limited")
        sys.exit(3)
    open(behaviour["mark"], "w").write("unlimited")
elif what == "hang":
    with open(behaviour["pid"] + ".part", "w") as f:
        f.write(str(os.getpid()))
    os.rename(behaviour["pid"] + ".part", behaviour["pid"])
    time.sleep(3600)
shutil.copyfile(source, target)
