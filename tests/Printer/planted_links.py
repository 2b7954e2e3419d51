#!/usr/bin/python3
"""Starts the printer's office helper as another local user's watcher would meet it, and converts one
document with it:

    planted_links.py HELPER SOFFICE FOLDER IN OUT

The helper's process id is known before it runs (it is this program's child, which waits until the
watcher is at work), and the watcher plants links in /tmp at every name of the office's socket that a
helper of that id could take from a second before its start to two seconds ahead of the clock
("OSL_PIPE_<uid>_kv-office-<pid>-<milliseconds>"), until the helper has answered its start. Prints the
helper's answers, to its start and to the document, and whether links were planted; removes them."""
import json
import os
import sys
import threading
import time

helper, soffice, folder, source, target = sys.argv[1:6]
requests_read, requests_write = os.pipe()
answers_read, answers_write = os.pipe()
go_read, go_write = os.pipe()
child = os.fork()
if child == 0:
    os.dup2(requests_read, 0)
    os.dup2(answers_write, 1)
    for fd in (requests_read, requests_write, answers_read, answers_write, go_write):
        os.close(fd)
    os.read(go_read, 1)
    os.close(go_read)
    os.execv(sys.executable, [sys.executable, helper, soffice, folder])
for fd in (requests_read, answers_write, go_read):
    os.close(fd)
planted, answered = [], threading.Event()


def plant():
    """Keeps links planted at the names the helper could take, until it answered its start."""
    prefix = "/tmp/OSL_PIPE_%d_kv-office-%d-" % (os.getuid(), child)
    next_ms = int(time.time() * 1000) - 1000
    while not answered.is_set():
        ahead = int(time.time() * 1000) + 2000
        for ms in range(next_ms, ahead):
            try:
                os.symlink("/nonexistent", prefix + str(ms))
                planted.append(prefix + str(ms))
            except FileExistsError:
                pass
        next_ms = ahead
        time.sleep(0.05)


watcher = threading.Thread(target=plant)
watcher.start()
while not planted:
    time.sleep(0.01)
os.write(go_write, b"g")
os.close(go_write)
answers = os.fdopen(answers_read, "r")
requests = os.fdopen(requests_write, "w")
said = [answers.readline().strip()]
answered.set()
watcher.join()
if said[0] == "ready":
    requests.write(json.dumps({"in": source, "out": target, "import": "", "options": {}}) + "\n")
    requests.flush()
    said.append(answers.readline().strip())
requests.close()
os.waitpid(child, 0)
for link in planted:
    os.unlink(link)
print("\n".join(said))
print("planted" if planted else "none planted")
