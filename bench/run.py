#!/usr/bin/env python3
"""Runs every benchmark of `make bench` in one go and prints one table per group, each figure set
against its target.

    bench/run.py BUILD_DIR [--quick] [--only images,rates,http,memory,documents,spooler,preview]
                 [--json FILE] [--service BINARY]

Groups:
  images  our picture-to-label path against decoding alone and against the npm peers in node
  rates   packing slips per second; graphic-field encoding against a plain scan of the same bytes
  http    wrk against the bench server (printing discarded) and against nginx, in the same run
  memory  resident memory idle and after 64 concurrent picture uploads; exec to listening
  documents  PDF pages to ZPL labels against Ghostscript's own render of the same pages
  spooler  labels through the program and a private CUPS scheduler: service and scheduler CPU per
           label, per-label latency, labels/s one and 100 per request, `together`, queue-fed, and
           the scheduler's own rate with `lp -o raw` (bench/spooler.py); --service runs another
           build of the program (an older one, for a before-and-after)
  preview  ZPL drawn as pictures: a picture label against making its ZPL; a shipping label

Medians throughout. Nothing here is a test: figures that miss a target are marked, not failed.
"""

import argparse
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Seconds per wrk run; each group runs a few.
WRK_SECONDS = 5
# Connections and threads of wrk: enough to keep the server busy on two cores without the load
# generator taking the cores it measures.
WRK_CONNECTIONS = 32
WRK_THREADS = 1
UPLOADS = 64
STARTS = 20


# ---------------------------------------------------------------------------------------------
# Printing


def table(title, header, rows, note=None):
    cells = [header] + [[str(c) for c in row] for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    print(f"\n{title}")
    line = "  ".join(h.ljust(w) for h, w in zip(header, widths))
    print(line)
    print("  ".join("-" * w for w in widths))
    for row in cells[1:]:
        print("  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(row, widths))))
    if note:
        print(note)
    sys.stdout.flush()


def ms(us):
    return "n/a" if us is None else f"{us / 1000:.2f}"


def verdict(ok):
    return "yes" if ok else "MISSED"


# ---------------------------------------------------------------------------------------------
# Processes and ports


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=10.0):
    """Seconds until a connection to the port succeeds, polled as fast as the loop goes."""
    start = time.perf_counter()
    deadline = start + timeout
    while time.perf_counter() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"process exited with {proc.returncode} before listening on {port}")
        with socket.socket() as s:
            try:
                s.connect(("127.0.0.1", port))
                return time.perf_counter() - start
            except OSError:
                time.sleep(0.0005)
    raise RuntimeError(f"nothing listening on {port} after {timeout} s")


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def service_dir(root, binary, port):
    """A folder holding a copy of `binary` and a config.json for a loopback port; the program
    keeps its files beside its executable."""
    root.mkdir(parents=True, exist_ok=True)
    exe = root / binary.name
    shutil.copy2(binary, exe)
    config = {"host": "127.0.0.1", "port": str(port), "printer": "bench", "open_browser": False, "use_ssl": False}
    (root / "config.json").write_text(json.dumps(config, indent=4))
    return exe


def service_env():
    env = dict(os.environ)
    # The real program prints through CUPS: point it at a closed port so a print fails at once
    # instead of reaching whatever cupsd this machine runs.
    env["CUPS_SERVER"] = "127.0.0.1:9"
    return env


def start_service(exe, port):
    proc = subprocess.Popen([str(exe)], cwd=exe.parent, env=service_env(), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return proc, wait_listening(port, proc)


def rss_kb(pid, field="VmRSS"):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return None


# ---------------------------------------------------------------------------------------------
# Group: images and rates (Google Benchmark and node)


def google_benchmark(program, pattern, repetitions):
    # Repetitions of the cases in a random order, so that a change in the machine's other load
    # falls on a case and its yardstick alike.
    out = subprocess.run([str(program), f"--benchmark_filter={pattern}", "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
                          "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.1"],
                         check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            # Cases timed by the clock on the wall carry a "/real_time" suffix.
            medians[b["run_name"].removesuffix("/real_time")] = b
    return medians


def to_us(b):
    """CPU time: the machine is shared, and every case here runs on one thread."""
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
    return b["cpu_time"] * scale


def peer_cell(v):
    if "error" in v:
        return "failed"
    if "median_us" not in v:
        return "n/a"
    return ms(v["median_us"]) if v.get("whole") else f"({ms(v['median_us'])} wrong)"


def images_group(build, quick, results):
    pictures = build / "bench" / "pictures"
    subprocess.run([str(build / "bench" / "bench_pictures"), str(pictures)], check=True)
    ours = google_benchmark(build / "bench" / "zpl_bench", "BM_(Decode|DecodeLibrary|ImageLabel)/", 3 if quick else 11)
    order = ["png-1bit", "png-rgba", "png-gray8", "jpeg", "gif", "tiff", "bmp-24bit"]
    peers_out = subprocess.run(["node", str(HERE / "peers" / "peers.js"), str(pictures), "5" if quick else "15"],
                               check=True, capture_output=True, text=True).stdout
    peers = json.loads(peers_out)
    results["images"] = {"ours": {}, "peers": peers}

    rows, peer_rows, sizes = [], [], []
    by_label = {}
    for key, b in ours.items():
        by_label[(key.split("/")[0], b.get("label"))] = b
    for name in order:
        label = by_label.get(("BM_ImageLabel", name))
        decode = by_label.get(("BM_Decode", name))
        if not label or not decode:
            continue
        library = by_label.get(("BM_DecodeLibrary", name))
        ours_us, decode_us = to_us(label), to_us(decode)
        library_us = to_us(library) if library else None
        # The yardstick is the fastest decode we have of the same bytes.
        fastest_decode_us = min(decode_us, library_us) if library_us else decode_us
        peer = {p: v.get(name) or {} for p, v in peers["peers"].items()}
        peer_us = {p: v.get("median_us") for p, v in peer.items()}
        timed = {p: v["median_us"] for p, v in peer.items() if v.get("whole")}
        fastest = min(timed, key=timed.get) if timed else None
        over_decode = ours_us / fastest_decode_us
        speedup = timed[fastest] / ours_us if fastest else None
        results["images"]["ours"][name] = {"label_us": ours_us, "decode_us": decode_us, "library_decode_us": library_us,
                                          "zpl_bytes": label["zpl_bytes"], "file_bytes": label["file_bytes"]}
        rows.append([name, int(label["file_bytes"]), ms(ours_us), ms(decode_us),
                     ms(library_us) if library_us else "-", f"{over_decode:.2f}",
                     verdict(over_decode <= 1.2), fastest or "none",
                     ms(timed[fastest]) if fastest else "n/a",
                     f"{speedup:.1f}" if speedup else "n/a",
                     verdict(speedup >= 10) if speedup else "n/a"])
        peer_rows.append([name, ms(ours_us)] + [peer_cell(peer[p]) for p in peers["peers"]])
        sizes.append([name, int(label["zpl_bytes"])] +
                     [(peers["peers"][p].get(name) or {}).get("zpl_bytes", "n/a") for p in peers["peers"]])

    table("Image labels: 800 x 1200 carrier label to ZPL, CPU ms per picture (median)",
          ["format", "file B", "ours", "decode", "library decode", "ours/decode", "<= 1.2", "fastest peer", "peer",
           "peer/ours", ">= 10"], rows,
          "decode: what the service decodes with (the fast paths for PNG and GIF); library decode: libpng or "
          "giflib alone; ours/decode: against the faster of the two.")
    table(f"Image labels against each peer, CPU ms (node {peers['node']}, decode included, start-up excluded)",
          ["format", "ours"] + list(peers["peers"]), peer_rows,
          "n/a: the peer takes no such file; failed: it threw; (wrong): it converted a misread picture, "
          "so the time is not compared.")
    table("ZPL size in bytes", ["format", "ours"] + list(peers["peers"]), sizes)
    odd = [f"{p} {n}: {v['width']} x {v['height']}" for p, per in peers["peers"].items() for n, v in per.items()
           if v and "whole" in v and not v["whole"]]
    errors = [f"{p} {n}: {v['error']}" for p, per in peers["peers"].items() for n, v in per.items() if v and "error" in v]
    for line in odd:
        print(f"note: peer output is not a whole label ({line})")
    for line in errors:
        print(f"note: peer failed ({line})")


def rates_group(build, quick, results):
    b = google_benchmark(build / "bench" / "zpl_bench", "BM_(PackingSlip|PackingSlipFromJson|GraphicField|PlainScan)$",
                         3 if quick else 7)
    slip = b["BM_PackingSlip"]["items_per_second"]
    slip_json = b["BM_PackingSlipFromJson"]["items_per_second"]
    gf = b["BM_GraphicField"]["bytes_per_second"] / 1e6
    scan = b["BM_PlainScan"]["bytes_per_second"] / 1e6
    results["rates"] = {"slips_per_s": slip, "slips_from_json_per_s": slip_json, "gf_mb_s": gf, "scan_mb_s": scan}
    table("Packing slips and graphic fields (median)", ["what", "rate", "against", "ratio"], [
        ["packing slip, 20 items, record to ZPL", f"{slip:,.0f} slips/s", "", ""],
        ["packing slip, 20 items, JSON to ZPL", f"{slip_json:,.0f} slips/s", "", ""],
        ["graphic-field encoding, 800 x 1200 bitmap", f"{gf:,.0f} MB/s", f"plain scan {scan:,.0f} MB/s",
         f"{gf / scan:.2f}"],
    ], "MB/s of bitmap bytes in (120,000 per label); the plain scan reads and sums every byte, eight at a time.")


# ---------------------------------------------------------------------------------------------
# Group: HTTP (wrk against the bench server and nginx)


def label_form():
    """A urlencoded form with one base64 ZPL label of about 1.5 KB, like a carrier's label."""
    import base64
    import urllib.parse
    zpl = ["^XA", "^CI28", "^PW812", "^LL1218"]
    for n in range(16):
        zpl.append(f"^FO40,{40 + n * 48}^A0N,32,32^FDLine {n:02d}: 1Z999AA1012345678{n:02d} TARNWELL^FS")
    zpl.append("^FO60,1100^BY3^BCN,100,Y,N,N^FD1Z999AA10123456784^FS")
    zpl.append("^XZ")
    label = base64.b64encode("\n".join(zpl).encode()).decode()
    return label, urllib.parse.urlencode({"label": label})


def wrk(url, seconds, extra=()):
    out = subprocess.run(["wrk", f"-t{WRK_THREADS}", f"-c{WRK_CONNECTIONS}", f"-d{seconds}s", "--latency",
                          *extra[:2], url, *extra[2:]], check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    p99_ms = float(p99.group(1)) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    bad = (int(errors.group(1)) if errors else 0)
    return {"rps": rate, "p99_ms": p99_ms, "non_2xx": bad, "socket_errors": socket_errors.group(1) if socket_errors else ""}


def http_group(build, quick, results, work):
    server_port, nginx_port = free_port(), free_port()
    exe = service_dir(work / "http-server", build / "bench" / "bench_server", server_port)
    server, _ = start_service(exe, server_port)
    nginx = None
    try:
        info = urllib.request.urlopen(f"http://127.0.0.1:{server_port}/info").read().decode()
        prefix = work / "nginx"
        prefix.mkdir(parents=True, exist_ok=True)
        conf = (HERE / "wrk" / "nginx.conf.in").read_text()
        conf = conf.replace("@PREFIX@", str(prefix)).replace("@PORT@", str(nginx_port)).replace("@INFO@", info)
        (prefix / "nginx.conf").write_text(conf)
        nginx = subprocess.Popen(["nginx", "-p", str(prefix), "-c", str(prefix / "nginx.conf"), "-g", "daemon off;"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_listening(nginx_port, nginx)
        except RuntimeError:
            sys.stderr.write(nginx.stderr.read().decode() + (prefix / "error.log").read_text())
            raise

        seconds = 2 if quick else WRK_SECONDS
        label, form = label_form()
        body = work / "label-form.txt"
        body.write_text(form)
        post = ("-s", str(HERE / "wrk" / "post.lua"), "--", str(body))
        runs = {}
        # Interleaved, so a change in the machine's other load hits both sides alike.
        for name, path, extra in [("GET /info", "/info", ()), ("POST / label", "/", post)]:
            for who, port in [("ours", server_port), ("nginx", nginx_port)]:
                runs[(name, who)] = wrk(f"http://127.0.0.1:{port}{path}", seconds, extra)
        rows = []
        results["http"] = {"info_bytes": len(info), "label_base64_bytes": len(label), "form_bytes": len(form),
                           "connections": WRK_CONNECTIONS, "threads": WRK_THREADS, "seconds": seconds}
        for name in ["GET /info", "POST / label"]:
            o, n = runs[(name, "ours")], runs[(name, "nginx")]
            ratio = o["rps"] / n["rps"]
            results["http"][name] = {"ours": o, "nginx": n, "ratio": ratio}
            rows.append([name, f"{o['rps']:,.0f}", f"{o['p99_ms']:.2f}", f"{n['rps']:,.0f}", f"{n['p99_ms']:.2f}",
                         f"{ratio:.2f}", verdict(ratio >= 0.5)])
            for who, r in [("ours", o), ("nginx", n)]:
                if r["non_2xx"] or r["socket_errors"]:
                    print(f"note: {name} {who}: {r['non_2xx']} non-2xx answers, socket errors {r['socket_errors']}")
        table(f"HTTP on loopback: wrk -t{WRK_THREADS} -c{WRK_CONNECTIONS} -d{seconds}s, printing discarded",
              ["request", "ours req/s", "ours p99 ms", "nginx req/s", "nginx p99 ms", "ours/nginx", ">= 0.5"], rows,
              f"/info body {len(info)} B (nginx returns the same bytes); label {len(label)} B of base64 in a "
              f"{len(form)} B form.")
    finally:
        stop(server)
        if nginx:
            stop(nginx)


# ---------------------------------------------------------------------------------------------
# Group: memory and start-up (the real program)


def multipart(picture, boundary):
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"label.png\"\r\n"
            "Content-Type: image/png\r\n\r\n").encode()
    return head + picture + f"\r\n--{boundary}--\r\n".encode()


def upload_all(port, picture, count):
    """Posts the picture `count` times at once (each on its own connection) and returns the
    statuses."""
    boundary = "tarnwellbench"
    body = multipart(picture, boundary)
    request = (f"POST / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: multipart/form-data; boundary={boundary}\r\n"
               f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body
    sockets = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
    statuses = [None] * count
    go = threading.Barrier(count)

    def send(n):
        s = sockets[n]
        go.wait()
        s.sendall(request)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
        statuses[n] = reply.split(b" ", 2)[1].decode() if reply else "none"
        s.close()

    threads = [threading.Thread(target=send, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses


def pss_kb(pid):
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return None


def memory_group(build, quick, results, work):
    binary = build / "tarnwell-print-server"
    port = free_port()
    exe = service_dir(work / "service", binary, port)
    # The first start writes the key file; the measured starts are ordinary ones.
    proc, _ = start_service(exe, port)
    stop(proc)

    # Beside each start, the floor under it: a program that does nothing, linked to the same
    # libraries. Taken in turns, so the machine's other load falls on both alike.
    times, floor = [], []
    loader = build / "bench" / "bench_loader"
    for _ in range(5 if quick else STARTS):
        proc, seconds = start_service(exe, port)
        times.append(seconds * 1000)
        stop(proc)
        t0 = time.perf_counter()
        subprocess.run([str(loader)], check=True)
        floor.append((time.perf_counter() - t0) * 1000)

    proc, _ = start_service(exe, port)
    try:
        time.sleep(1.0)
        idle = rss_kb(proc.pid)
        idle_anon = rss_kb(proc.pid, "RssAnon")
        idle_pss = pss_kb(proc.pid)
        picture = (build / "bench" / "pictures" / "png-rgba.png").read_bytes()
        statuses = upload_all(port, picture, UPLOADS)
        loaded, peak = rss_kb(proc.pid), rss_kb(proc.pid, "VmHWM")
        threads = int(rss_kb(proc.pid, "Threads") or 0)
    finally:
        stop(proc)
    start_ms, floor_ms = statistics.median(times), statistics.median(floor)
    results["memory"] = {"loader_floor_ms_all": floor, "idle_kb": idle, "idle_anon_kb": idle_anon, "idle_pss_kb": idle_pss,
                         "after_uploads_kb": loaded, "peak_kb": peak, "start_ms": start_ms, "start_ms_all": times,
                         "loader_floor_ms": floor_ms, "statuses": sorted(set(statuses)), "threads_after": threads}
    table("Memory and start-up of tarnwell-print-server", ["what", "measured", "target", "met"], [
        ["resident memory idle (VmRSS, 1 s after start)", f"{idle / 1024:.1f} MB", "<= 10 MB",
         verdict(idle <= 10 * 1024)],
        ["  of it the process's own (RssAnon)", f"{idle_anon / 1024:.1f} MB", "", ""],
        ["  proportional share (Pss)", f"{idle_pss / 1024:.1f} MB", "", ""],
        [f"resident memory after {UPLOADS} concurrent picture uploads", f"{loaded / 1024:.1f} MB", "<= 200 MB",
         verdict(loaded <= 200 * 1024)],
        ["  peak during them (VmHWM)", f"{peak / 1024:.1f} MB", "<= 200 MB", verdict(peak <= 200 * 1024)],
        [f"exec to port accepting, median of {len(times)}", f"{start_ms:.1f} ms", "<= 50 ms", verdict(start_ms <= 50)],
        ["  fastest of them", f"{min(times):.1f} ms", "", ""],
        ["  floor: exec to exit of an empty program with the same libraries", f"{floor_ms:.1f} ms", "", ""],
        ["  fastest of them", f"{min(floor):.1f} ms", "", ""],
    ], f"uploads: {len(picture)} B RGBA PNG each, answers {sorted(set(statuses))}; printing goes to an unreachable "
       "CUPS, so each upload is decoded and converted, then its print fails.")


# ---------------------------------------------------------------------------------------------
# Group: documents (Ghostscript)


def documents_group(build, quick, results):
    b = google_benchmark(build / "bench" / "documents_bench", ".", 3 if quick else 5)
    gs = b["BM_GhostscriptRender"]["per_page"] * 1e3
    ours = b["BM_DocumentToZpl"]["per_page"] * 1e3
    results["documents"] = {"gs_ms_per_page": gs, "ours_ms_per_page": ours}
    table("Documents: two-page 4 x 6 PDF to ZPL labels, wall ms per page (median)",
          ["path", "ms/page"],
          [["Ghostscript render alone", f"{gs:.1f}"], ["whole document path", f"{ours:.1f}"]],
          "Most of either figure is Ghostscript starting; on a busy machine the two scatter widely.")


# ---------------------------------------------------------------------------------------------
# Group: the spooler path (bench/spooler.py)

# Service CPU per label with the library's job calls (five IPP requests a label), one label per
# request from 8 clients, measured 2026-12-15 on the development machine: the figure the target
# (at most a third of it) is set against.
BEFORE_SERVICE_CPU_MS = 1.98


def spooler_table(results, binary, quick, work):
    sys.path.insert(0, str(HERE))
    import spooler
    helpers = {"free_port": free_port, "service_dir": service_dir, "wait_listening": wait_listening, "stop": stop}
    rows = spooler.spooler_group(binary.parent, quick, results, work, binary, helpers)
    lines = []
    for name, r in rows.items():
        service = r.get("service_cpu_ms_per_label")
        lines.append([name, r["labels"], r["jobs"], f"{r['labels_per_s']:,.1f}",
                      "-" if service is None else f"{service:.2f}", f"{r['cupsd_cpu_ms_per_job']:.2f}",
                      f"{r['latency_ms_median']:.1f} / {r['latency_ms_p90']:.1f}" if "latency_ms_median" in r else "-"])
    together = rows.get("100 per request, together", {})
    note = ("service CPU: the program's utime+stime per label; cupsd CPU: the scheduler's own per job it "
            "received (backends excluded); latency: request to answer, one client.")
    if together and not together.get("batched"):
        note += "\n100 per request, together: the program made one job per label (no batch form in this build)."
    elif together:
        gain = together["labels_per_s"] / rows["one per request, 8 clients"]["labels_per_s"]
        note += f"\ntogether against one label per request (8 clients): {gain:,.0f}x the labels/s (target >= 50: {verdict(gain >= 50)})"
    ours = rows["one per request, 8 clients"]["service_cpu_ms_per_label"]
    if BEFORE_SERVICE_CPU_MS:
        note += (f"\nservice CPU per label {ours:.2f} ms against {BEFORE_SERVICE_CPU_MS:.2f} ms before: "
                 f"{ours / BEFORE_SERVICE_CPU_MS:.2f} (target <= 0.33: {verdict(ours <= BEFORE_SERVICE_CPU_MS / 3)})")
    table(f"Labels through the spooler ({binary.name}, private cupsd, RAW queue to a capture listener)",
          ["run", "labels", "jobs", "labels/s", "service CPU ms/label", "cupsd CPU ms/job", "latency ms p50 / p90"],
          lines, note)
# Group: preview (ZPL drawn as pictures)

# Targets: a picture label drawn within twice the time of making its ZPL; a shipping label under 5 ms.
PREVIEW_PICTURE_RATIO = 2.0
PREVIEW_SHIPPING_MS = 5.0


def preview_group(build, quick, results):
    b = google_benchmark(build / "bench" / "preview_bench", ".", 3 if quick else 9)
    make = to_us(b["BM_PictureLabelZpl"])
    draw = to_us(b["BM_PreviewPictureLabel"])
    draw_png = to_us(b["BM_PreviewPictureLabelPng"])
    shipping = to_us(b["BM_PreviewShippingLabel"])
    results["preview"] = {"picture_label_zpl_us": make, "picture_label_drawn_us": draw,
                          "picture_label_drawn_png_us": draw_png, "shipping_label_drawn_us": shipping}
    def ms3(us):
        return f"{us / 1000:.3f}"

    table("Preview: ZPL drawn as pictures, CPU ms (median)", ["label", "ms", "against", "target", "met"], [
        ["4 x 6 in picture label (one ^GF), drawn", ms3(draw), f"making its ZPL {ms3(make)} ({draw / make:.2f}x)",
         f"<= {PREVIEW_PICTURE_RATIO:.0f}x", verdict(draw <= PREVIEW_PICTURE_RATIO * make)],
        ["... and written as PNG", ms3(draw_png), "", "", ""],
        ["shipping label at 203 dpi: text, Code 128, QR, boxes, logo", ms3(shipping), "", f"< {PREVIEW_SHIPPING_MS:.0f}",
         verdict(shipping < PREVIEW_SHIPPING_MS * 1000)],
    ], "Making the ZPL is the label endpoint's whole path from the carrier's 1-bit PNG (decode, fit, centre, ZPL).")


# ---------------------------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", type=Path)
    ap.add_argument("--quick", action="store_true", help="fewer repetitions, for trying the script")
    ap.add_argument("--only", default="images,rates,http,memory,documents,spooler,preview")
    ap.add_argument("--service", type=Path, help="the program the spooler group runs (default BUILD/tarnwell-print-server)")
    ap.add_argument("--json", type=Path, help="also write every figure here")
    args = ap.parse_args()
    build = args.build.resolve()
    groups = args.only.split(",")

    results = {"date": time.strftime("%Y-%m-%d %H:%M %Z"), "machine": machine()}
    print(f"{results['date']}  {results['machine']}")
    with tempfile.TemporaryDirectory(prefix="tw-bench-", dir=build / "bench") as tmp:
        work = Path(tmp)
        if "images" in groups:
            images_group(build, args.quick, results)
        if "rates" in groups:
            rates_group(build, args.quick, results)
        if "http" in groups:
            http_group(build, args.quick, results, work)
        if "memory" in groups:
            if not (build / "bench" / "pictures").exists():
                subprocess.run([str(build / "bench" / "bench_pictures"), str(build / "bench" / "pictures")], check=True)
            memory_group(build, args.quick, results, work)
        if "documents" in groups and (build / "bench" / "documents_bench").exists():
            documents_group(build, args.quick, results)
        if "spooler" in groups:
            if shutil.which("cupsd") and shutil.which("beanstalkd"):
                spooler_table(results, (args.service or build / "tarnwell-print-server").resolve(), args.quick, work)
            else:
                print("\nspooler group skipped: cupsd or beanstalkd is not installed (scripts/install-deps.sh test)")
        if "preview" in groups and (build / "bench" / "preview_bench").exists():
            preview_group(build, args.quick, results)
    if args.json:
        args.json.write_text(json.dumps(results, indent=1) + "\n")


def machine():
    cpu = ""
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name:"):
                cpu = line.split(":", 1)[1].strip()
    except OSError:
        pass
    load = os.getloadavg()[0]
    return f"{os.cpu_count()} CPUs ({cpu or platform.processor()}), {platform.system()} {platform.release()}, " \
           f"load average {load:.1f} at start"


if __name__ == "__main__":
    main()
