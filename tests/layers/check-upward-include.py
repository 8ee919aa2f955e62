#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""check-upward-include.py BUILD_DIR

Compiles small sources with exactly the command line that the build gives a
source of each layer (from compile_commands.json) and checks which includes
compile: a layer reaches the layers below it and none above. Every row names
the layer whose command is borrowed, the header included, and whether it must
compile."""
import json
import shlex
import os
import subprocess
import sys
import tempfile

CASES = [
    # layer of the source, header it includes, compiles?
    ("direct", "zorvel/client/ICQClient.h", False),
    ("direct", "zorvel/client/ClientEvents.h", False),
    ("transport", "zorvel/direct/DirectControl.h", False),
    ("protocol", "zorvel/transport/ProxySocket.h", False),
    ("platform", "zorvel/protocol/PacketBuf.h", False),
    ("db", "zorvel/client/ICQClient.h", False),
    ("direct", "zorvel/direct/DirectControl.h", True),
    ("direct", "zorvel/transport/ProxySocket.h", True),
    ("client", "zorvel/direct/DirectControl.h", True),
    ("client", "zorvel/Version.h", True),
    ("platform", "zorvel/platform/Raise.h", True),
]


def layer_commands(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    found = {}
    for e in entries:
        parts = e["file"].replace("\\", "/").split("/src/zorvel/")
        if len(parts) == 2:
            found.setdefault(parts[1].split("/")[0], e)
    return found


def main():
    build = sys.argv[1]
    commands = layer_commands(build)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for layer, header, must_compile in CASES:
            entry = commands[layer]
            probe = os.path.join(tmp, f"{layer}_probe.cpp")
            with open(probe, "w") as f:
                f.write(f'#include "{header}"\nint zorvel_probe;\n')
            cmd = shlex.split(entry["command"])
            # The borrowed command compiles its own source into its own
            # object: the probe goes in its place and only its syntax counts.
            src = entry["file"]
            cmd = [probe if a == src or a.endswith(os.path.relpath(src, entry["directory"])) and a.endswith(".cpp") else a for a in cmd]
            if "-o" in cmd:
                i = cmd.index("-o")
                del cmd[i:i + 2]
            cmd = [a for a in cmd if a not in ("-MD", "-MMD") and not a.startswith("-MF") and not a.startswith("-MT")]
            cmd += ["-fsyntax-only"]
            r = subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True)
            compiled = r.returncode == 0
            ok = compiled == must_compile
            if not compiled and ok and header not in r.stderr:
                ok = False  # it failed for another reason than the include
            print(f"{'ok' if ok else 'FAIL'}: a {layer}/ source including {header} "
                  f"{'compiles' if compiled else 'does not compile'}")
            if not ok:
                failures += 1
                print(r.stderr[-2000:])
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
