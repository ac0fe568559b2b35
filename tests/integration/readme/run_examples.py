#!/usr/bin/env python3
"""Runs the README's shell examples that need only the service and a printer, as written.

Usage: run_examples.py README.md SERVICE_BINARY VIRTUAL_PRINTER_BINARY

A code block is run when the line before it is the marker comment
    <!-- example: runs against the service and a printer -->
The service is started in a folder of its own on the test cupsd (CUPS_SERVER), printing to the
virtual label printer behind a queue of its own. Only the two things a reader puts in for their
own station change: the address "localhost:8080" (the service here listens on a free port) and
the printer name "Zebra" (the queue made here). Every command must end with status 0 and every
HTTP answer it gets must be 2xx or a redirect, unless the comment line right after it says otherwise
("# HTTP/1.1 502 ..."); every label printed must reach the printer exactly once.
Exit status 77 when there is no test cupsd.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

MARKER = "<!-- example: runs against the service and a printer -->"


def blocks(readme):
    """(line number, text) of each marked code block, fenced or indented."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        if line.strip() != MARKER:
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        body = []
        if lines[j].startswith("```"):
            j += 1
            while not lines[j].startswith("```"):
                body.append(lines[j])
                j += 1
        else:
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                body.append(lines[j][4:])
                j += 1
        found.append((i + 2, "\n".join(body).strip("\n")))
    return found


def commands(text):
    """Each command of a block (continuation lines joined) with the status its comment expects."""
    out = []
    pending = ""
    for line in text.split("\n"):
        if not pending and line.lstrip().startswith("#"):
            m = re.match(r"\s*# HTTP/1\.1 (\d{3})", line)
            if m and out:
                out[-1][1] = int(m.group(1))
            continue
        if not line.strip():
            continue
        pending += line + "\n"
        if line.rstrip().endswith("\\"):
            continue
        out.append([pending.rstrip("\n"), None])
        pending = ""
    return out


def start(argv, cwd, announce, env=None):
    """Starts a program and waits for the first line matching `announce`; returns (process, match)."""
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    deadline = time.time() + 20
    seen = []
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        seen.append(line)
        m = re.search(announce, line)
        if m:
            # The rest of its output is read away, so that a full pipe never stops it.
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc, m
    proc.kill()
    sys.exit("FAIL %s did not start:\n%s" % (argv[0], "".join(seen)))


def main():
    readme, service, printer_binary = sys.argv[1:4]
    if not os.environ.get("CUPS_SERVER"):
        print("no test cupsd (make services-up, then the variables of build/test-services.env)")
        return 1 if os.environ.get("CI") else 77
    work = tempfile.mkdtemp(prefix="tw-readme-")
    jobs = os.path.join(work, "jobs")
    procs = []
    queue = None
    try:
        printer, m = start([printer_binary, "--port", "0", "--control-port", "0", "--dir", jobs], work,
                           r"virtual printer on 127\.0\.0\.1:(\d+)")
        procs.append(printer)
        queue = "tw_readme_%s" % m.group(1)
        subprocess.run(["lpadmin", "-p", queue, "-E", "-v", "socket://127.0.0.1:" + m.group(1)], check=True)
        station = os.path.join(work, "station")
        os.makedirs(station)
        shutil.copy(service, station)
        with open(os.path.join(station, "config.json"), "w") as f:
            f.write('{"host":"127.0.0.1","port":"0","printer":"%s","open_browser":false,"use_ssl":false}' % queue)
        server, m = start([os.path.join(station, os.path.basename(service))], station, r"http://[^:/\s]+:(\d+)")
        procs.append(server)
        url = "127.0.0.1:" + m.group(1)

        failures = []
        printed = 0
        shell = os.path.join(work, "shell")
        os.makedirs(shell)
        for line, text in blocks(readme):
            script = ['curl() { command curl -w "%{stderr}@@answer %{http_code} %{method} %{url_effective}\\n" "$@"; }']
            cmds = commands(text)
            failed_before = len(failures)
            for n, (cmd, _) in enumerate(cmds):
                run = cmd.replace("localhost:8080", url).replace("printer=Zebra", "printer=" + queue)
                script += ['echo "@@command %d" >&2' % n, run, 'echo "@@exit $?" >&2']
            result = subprocess.run(["bash", "-c", "\n".join(script)], cwd=shell, capture_output=True, text=True,
                                    timeout=300)
            current = None
            answers = {}
            exits = {}
            for out in result.stderr.split("\n"):
                if out.startswith("@@command "):
                    current = int(out.split()[1])
                    answers[current] = []
                elif out.startswith("@@exit ") and current is not None:
                    exits[current] = int(out.split()[1])
                elif "@@answer " in out and current is not None:
                    code, method, where = out[out.index("@@answer ") + 9:].split(" ", 2)
                    answers[current].append((int(code), method, where))
            for n, (cmd, expected) in enumerate(cmds):
                first = cmd.split("\n")[0]
                got = answers.get(n, [])
                wrong = []
                if exits.get(n) != 0 and expected is None:
                    wrong.append("exit status %s" % exits.get(n))
                if not got:
                    wrong.append("no HTTP answer")
                for code, method, where in got:
                    # A redirect is an answer too: form routes send a browser back to a page.
                    if not (code == expected if expected else 200 <= code < 400):
                        wrong.append("answered %d%s" % (code, " (the README says %d)" % expected if expected else ""))
                    path = re.sub(r"^https?://[^/]+", "", where).split("?")[0]
                    if method == "POST" and code == 200 and (path in ("/", "/packlist") or path.endswith("/reprint")):
                        printed += 1
                print("%s README line %d: %s %s" % ("FAIL" if wrong else "ok  ", line, first[:100], [g[0] for g in got]))
                failures += ["README line %d: %s\n  %s" % (line, first, w) for w in wrong]
            if result.returncode != 0 and not failures:
                failures.append("README line %d: the block ended with status %d" % (line, result.returncode))
            if failed_before != len(failures):
                sys.stdout.write(result.stderr[-3000:])

        # Each label printed arrives at the printer once: one job per print.
        deadline = time.time() + 30
        arrived = 0
        while time.time() < deadline:
            arrived = len([f for f in os.listdir(jobs) if f.endswith(".zpl")]) if os.path.isdir(jobs) else 0
            if arrived >= printed:
                time.sleep(1)
                arrived = len([f for f in os.listdir(jobs) if f.endswith(".zpl")])
                break
            time.sleep(0.2)
        print("%d prints answered 200, %d jobs at the printer" % (printed, arrived))
        if printed == 0 or arrived != printed:
            failures.append("%d prints answered 200 but %d jobs reached the printer" % (printed, arrived))
        for f in failures:
            print("FAIL " + f)
        return 1 if failures else 0
    finally:
        for p in reversed(procs):
            p.kill()
            p.wait()
        if queue:
            subprocess.run(["lpadmin", "-x", queue], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
