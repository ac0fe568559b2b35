"""The `spooler` group of bench/run.py: labels through the real program and a private CUPS
scheduler (scripts/services/cups.sh) to its capture listener, with the scheduler's own figures
from the same run.

CPU figures are utime + stime from /proc/PID/stat, taken before and after each run, for the
service and for cupsd alone (its backends are children it reaps, and are not counted). A run ends
when the capture listener holds every label of it."""

import base64
import json
import os
import socket
import statistics
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOP = HERE.parent
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def label(n, tag):
    zpl = ["^XA", "^CI28", "^PW812", "^LL1218"]
    for line in range(16):
        zpl.append(f"^FO40,{40 + line * 48}^A0N,32,32^FDLine {line:02d}: 1Z999AA1012345678{line:02d} TARNWELL^FS")
    zpl.append(f"^FO60,1100^BY3^BCN,100,Y,N,N^FD{tag}-{n:06d}^FS")
    zpl.append("^XZ\n")
    return "\n".join(zpl).encode()


class Cups:
    """A private cupsd with one RAW queue to a capture listener, in a state folder of its own."""

    def __init__(self, work):
        self.state = Path(f"/tmp/tw-bench-cups-{os.getpid()}")
        out = subprocess.run(["bash", str(TOP / "scripts" / "services" / "cups.sh"), "start", str(self.state)],
                             check=True, capture_output=True, text=True).stdout
        self.env = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        if "CUPS_SERVER" not in self.env:
            raise RuntimeError("cups.sh started no scheduler (is cups installed?)")
        self.queue = self.env["TW_CUPS_QUEUE"]
        self.capture = Path(self.env["TW_CUPS_CAPTURE_DIR"])
        self.pid = int((self.state / "cupsd.pid").read_text())

    def stop(self):
        subprocess.run(["bash", str(TOP / "scripts" / "services" / "cups.sh"), "stop", str(self.state)],
                       capture_output=True)
        subprocess.run(["rm", "-rf", str(self.state)], capture_output=True)

    def captured(self):
        return {p for p in self.capture.iterdir() if p.name.endswith(".bin")}

    def wait_for(self, before, tag, count, timeout=600):
        """Seconds until `count` labels tagged `tag` arrived in files new since `before`; the
        count is of labels, so one job holding many counts each."""
        marker = f"^FD{tag}-".encode()
        seen, start = {}, time.perf_counter()
        while time.perf_counter() - start < timeout:
            for p in self.captured() - before:
                if p not in seen:
                    seen[p] = p.read_bytes().count(marker)
            if sum(seen.values()) >= count:
                return time.perf_counter() - start, len(seen), sum(seen.values())
            time.sleep(0.02)
        raise RuntimeError(f"only {sum(seen.values())} of {count} labels {tag} arrived")


def post(port, fields, timeout=120):
    body = urllib.parse.urlencode(fields, doseq=True).encode()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)
    reply = b""
    while chunk := s.recv(65536):
        reply += chunk
    s.close()
    head = reply.split(b"\r\n\r\n", 1)[0].decode(errors="replace")
    status = int(head.split(" ", 2)[1])
    ids = []
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "tarnwell-job":
            ids += [v.strip() for v in value.split(",") if v.strip()]
    return status, ids


def run_requests(port, requests, clients):
    """Sends the requests (lists of form fields) over `clients` threads; returns the statuses."""
    statuses, lock, queue = [], threading.Lock(), list(requests)

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                fields = queue.pop()
            status, _ = post(port, fields)
            with lock:
                statuses.append(status)

    threads = [threading.Thread(target=worker) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses


def measured(service_pid, cups, fn, tag, count):
    before = cups.captured()
    s0, c0, t0 = cpu_seconds(service_pid), cpu_seconds(cups.pid), time.perf_counter()
    extra = fn()
    _, files, _ = cups.wait_for(before, tag, count)
    wall = time.perf_counter() - t0
    s1, c1 = cpu_seconds(service_pid), cpu_seconds(cups.pid)
    return {"labels": count, "jobs": files, "seconds": wall, "labels_per_s": count / wall,
            "service_cpu_ms_per_label": (s1 - s0) * 1000 / count, "cupsd_cpu_ms_per_job": (c1 - c0) * 1000 / files,
            "extra": extra}


def beanstalk_put(endpoint, tube, bodies):
    host, port = endpoint.rsplit(":", 1)
    with socket.create_connection((host, int(port))) as s:
        s.sendall(f"use {tube}\r\n".encode())
        data = b""
        for b in bodies:
            s.sendall(f"put 0 0 120 {len(b)}\r\n".encode() + b + b"\r\n")
        want = 1 + len(bodies)
        while data.count(b"\r\n") < want:
            data += s.recv(65536)


def lp_rate(cups, tag, count, files_dir):
    """The scheduler alone: `lp -o raw`, one job per label, then one job holding them all."""
    env = dict(os.environ, CUPS_SERVER=cups.env["CUPS_SERVER"])
    paths = []
    for n in range(count):
        p = files_dir / f"{tag}-{n}.zpl"
        p.write_bytes(label(n, tag))
        paths.append(p)

    def each():
        # A few lp processes at a time, as several callers would.
        procs = []
        for p in paths:
            procs.append(subprocess.Popen(["lp", "-d", cups.queue, "-o", "raw", str(p)], env=env,
                                          stdout=subprocess.DEVNULL))
            if len(procs) >= 4:
                procs.pop(0).wait()
        for proc in procs:
            proc.wait()

    per_label = measured_lp(cups, each, tag, count)
    whole = files_dir / f"{tag}-all.zpl"
    whole.write_bytes(b"".join(label(n, tag + "w") for n in range(count)))
    one_job = measured_lp(cups, lambda: subprocess.run(["lp", "-d", cups.queue, "-o", "raw", str(whole)], env=env,
                                                        stdout=subprocess.DEVNULL, check=True), tag + "w", count)
    return per_label, one_job


def measured_lp(cups, fn, tag, count):
    before = cups.captured()
    c0, t0 = cpu_seconds(cups.pid), time.perf_counter()
    fn()
    _, files, _ = cups.wait_for(before, tag, count)
    wall = time.perf_counter() - t0
    return {"labels": count, "jobs": files, "seconds": wall, "labels_per_s": count / wall,
            "cupsd_cpu_ms_per_job": (cpu_seconds(cups.pid) - c0) * 1000 / files}


def spooler_group(build, quick, results, work, binary, helpers):
    labels = 100 if quick else 400
    batch = 100
    cups = Cups(work)
    service = bs = None
    try:
        port = helpers["free_port"]()
        exe = helpers["service_dir"](work / "spooler-service", binary, port)
        config = json.loads((exe.parent / "config.json").read_text())
        config["printer"] = cups.queue
        bs_port = helpers["free_port"]()
        bs = subprocess.Popen(["beanstalkd", "-l", "127.0.0.1", "-p", str(bs_port)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        helpers["wait_listening"](bs_port, bs)
        tube = "bench"
        config["queues"] = [{"type": "beanstalkd", "endpoint": f"127.0.0.1:{bs_port}", "tube": tube}]
        (exe.parent / "config.json").write_text(json.dumps(config, indent=4))
        env = dict(os.environ, CUPS_SERVER=cups.env["CUPS_SERVER"])
        service = subprocess.Popen([str(exe)], cwd=exe.parent, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        helpers["wait_listening"](port, service)
        b64 = lambda n, tag: base64.b64encode(label(n, tag)).decode()

        # Warm-up: the first jobs start the scheduler's backend for the queue.
        run_requests(port, [{"label": b64(n, "warm")} for n in range(10)], 1)
        cups.wait_for(set(), "warm", 10)

        rows = {}
        # Latency: one client, one label per request, one after another.
        lat = []

        def one_by_one():
            for n in range(min(labels, 100)):
                t = time.perf_counter()
                status, _ = post(port, {"label": b64(n, "lat")})
                lat.append((time.perf_counter() - t) * 1000)
                assert status == 200, status

        rows["one per request, 1 client"] = measured(service.pid, cups, one_by_one, "lat", min(labels, 100))
        rows["one per request, 1 client"]["latency_ms_median"] = statistics.median(lat)
        rows["one per request, 1 client"]["latency_ms_p90"] = sorted(lat)[int(len(lat) * 0.9)]
        rows["one per request, 8 clients"] = measured(
            service.pid, cups, lambda: run_requests(port, [{"label": b64(n, "one")} for n in range(labels)], 8),
            "one", labels)
        rows[f"{batch} per request"] = measured(
            service.pid, cups,
            lambda: run_requests(port, [{"label[]": [b64(r * batch + n, "many") for n in range(batch)]}
                                        for r in range(labels // batch)], 2),
            "many", labels // batch * batch)
        # The batch form: all labels of the request as one spooler job.
        together_ids = []

        def together():
            for r in range(labels // batch):
                status, ids = post(port, {"together": "1", "label[]": [b64(r * batch + n, "tog") for n in range(batch)]})
                together_ids.append(len(ids))

        rows[f"{batch} per request, together"] = measured(service.pid, cups, together, "tog", labels // batch * batch)
        rows[f"{batch} per request, together"]["batched"] = all(n == 1 for n in together_ids)
        # Queue-fed: every label waiting in a beanstalkd tube (fewer: a build that pauses a second
        # after each message would take minutes).
        queued = min(labels, 200)
        rows["queue-fed (beanstalkd)"] = measured(
            service.pid, cups,
            lambda: beanstalk_put(f"127.0.0.1:{bs_port}", tube, [b64(n, "queue").encode() for n in range(queued)]),
            "queue", queued)
        lp_each, lp_one = lp_rate(cups, "lp", labels, work)
        rows["scheduler alone: lp -o raw, one job per label"] = lp_each
        rows["scheduler alone: lp -o raw, one job for all"] = lp_one
        results["spooler"] = {"binary": str(binary), "rows": rows}
        return rows
    finally:
        if service:
            helpers["stop"](service)
        if bs:
            helpers["stop"](bs)
        cups.stop()
