#!/usr/bin/python3
"""Saves a document again locked with a password, through an office of its own (a profile in FOLDER):

    make_locked.py FOLDER SOURCE TARGET PASSWORD

The target's format is the office's own for the source's kind (an open-format document)."""
import os
import secrets
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


folder, source, target, password = sys.argv[1:5]
pipe = "kv-locked-" + secrets.token_hex(8)
office = subprocess.Popen(["soffice", "-env:UserInstallation=" + uno.systemPathToFileUrl(os.path.join(folder, "profile")),
                           "--headless", "--norestore", "--nologo", "--accept=pipe,name=%s;urp;" % pipe],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for attempt in range(600):
        try:
            context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            if office.poll() is not None:
                sys.exit("the office ended")
            time.sleep(0.2)
    else:
        sys.exit("the office did not answer")
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                            (prop("Hidden", True),))
    document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(target)), (prop("Password", password),))
    document.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass
finally:
    try:
        office.wait(60)
    except subprocess.TimeoutExpired:
        office.kill()
        office.wait()
