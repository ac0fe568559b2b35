#!/usr/bin/python3
"""Stands in for a network label printer: every TCP connection's bytes go to
OUTDIR/conn-NNNNN.bin, written under a temporary name and renamed once the peer has closed,
so a conn-*.bin file is always complete. A connection that carried nothing but printer status
queries (~HQES, ~HS: the service asking a socket printer how it is) is no print job: it goes to
OUTDIR/status-NNNNN.bin instead. It is never answered, so the service never watches this printer.
Ends by itself after --max-seconds."""
import argparse
import os
import re
import socket
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--outdir", required=True)
parser.add_argument("--max-seconds", type=float, default=6 * 3600)
args = parser.parse_args()
os.makedirs(args.outdir, exist_ok=True)

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", args.port))
server.listen(64)
server.settimeout(1.0)
print(f"capture listening on 127.0.0.1:{args.port}", flush=True)

# Numbering goes on after files of an earlier run: nothing is overwritten.
existing = [int(m.group(1)) for f in os.listdir(args.outdir) if (m := re.fullmatch(r"(?:conn|status)-(\d{5})\.bin", f))]
count = max(existing, default=0)
lock = threading.Lock()


def receive(conn, index):
    part = os.path.join(args.outdir, f".conn-{index:05d}.part")
    conn.settimeout(60)
    with conn, open(part, "wb") as out:
        try:
            while chunk := conn.recv(65536):
                out.write(chunk)
        except socket.timeout:
            pass
    only_status = False
    if os.path.getsize(part) <= 4096:  # a few queries; anything longer is a job
        with open(part, "rb") as f:
            data = f.read()
        only_status = bool(data.strip()) and not re.sub(rb"(?i)~H(QES|S)|\s", b"", data)
    name = f"status-{index:05d}.bin" if only_status else f"conn-{index:05d}.bin"
    os.rename(part, os.path.join(args.outdir, name))


deadline = time.monotonic() + args.max_seconds
while time.monotonic() < deadline:
    try:
        conn, _ = server.accept()
    except socket.timeout:
        continue
    with lock:
        count += 1
        index = count
    threading.Thread(target=receive, args=(conn, index), daemon=True).start()
