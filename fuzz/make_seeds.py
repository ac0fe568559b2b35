#!/usr/bin/env python3
"""Writes the seed corpora of the text fuzzers into fuzz/corpus/NAME/ (the picture seeds come
from make_image_seeds, which uses the reference encoders). Seeds are a few small valid inputs
each, plus the edge cases that once mattered; rerunning rewrites the same files."""
import base64
import json
import os

here = os.path.dirname(os.path.abspath(__file__))


def save(name, file, data):
    folder = os.path.join(here, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, file), "wb") as f:
        f.write(data)


label = b"^XA^FO50,50^A0N,50,50^FDTarnwell^FS^XZ"

save("base64", "label", base64.b64encode(label))
save("base64", "wrapped", base64.encodebytes(bytes(range(0, 256, 3))))
save("base64", "url-alphabet", base64.urlsafe_b64encode(b"\xfb\xff\xfe\x00?"))
save("base64", "one-pad", "QUI=")
save("base64", "crlf", "QU\r\nJD\r\n")

save("config", "default", """{
    "host": "localhost",
    "port": "8080",
    "secure_port": "8081",
    "printer": "my_printer9000",
    "open_browser": true,
    "use_ssl": false
}""")
save("config", "full", json.dumps({
    "host": "0.0.0.0", "port": "9100", "secure_port": "9443", "printer": "zebra",
    "open_browser": False, "username": "admin", "password": "age1secret",
    "heart_beat_url": "https://example.test/beat", "heart_beat_interval": 30,
    "heart_beat_params": {"site": "north", "dock": "3"}, "use_ssl": True, "logo_path": "logo.png",
    "queues": [{"type": "beanstalk", "host": "127.0.0.1:11300", "tube": "labels"},
               {"type": "sqs", "url": "http://127.0.0.1:4566/000000000000/labels", "region": "us-east-1"}]}))
save("config", "case-and-duplicates", '{"HOST":"a","host":"b","Port":"1","port":"2","queues":null,"heart_beat_params":null}')
save("config", "escapes", '{"printer":"\\u003czebra\\u003e \\ud83d\\ude00","logo_path":"a\\\\b"}')

slip = {
    "order_number": "A-1001", "date": "2024-03-01", "user": "kim", "ship_date": "2024-03-02",
    "shipping_cost": 4.5, "tax": 1.25, "discounts": 0.5,
    "shipper_address": {"Name": "Tarnwell", "Addr1": "1 Dock Rd", "Addr2": "", "City": "Leeds",
                        "State": "WY", "Postcode": "LS1 1AA"},
    "to_address": {"Name": "Ann", "Addr1": "2 High St", "Addr2": "Flat 3", "City": "York",
                   "State": "NY", "Postcode": "YO1 7HH"},
    "items": [{"Sku": "B-1", "Desc": "Box", "Price": 2.5, "Qty": 2},
              {"Sku": "T-22", "Desc": "A description long enough to wrap onto a second row", "Price": 0.125, "Qty": 3}],
    "whitelabel": False,
    "custom_fields": [{"key": "Gift", "value": "yes"}, {"key": "Note", "value": "Leave at door"}],
    "printer": "zebra"}
save("packlist", "slip", json.dumps(slip))
save("packlist", "empty-object", "{}")
save("packlist", "wrong-types", '{"items":"none","tax":"1","to_address":{"name":"lower"},"whitelabel":1} trailing')

save("queue_message", "json", json.dumps({"label": base64.b64encode(label).decode(), "printer": "zebra"}))
save("queue_message", "bare-base64", base64.b64encode(label))
save("queue_message", "null-printer", '{"Label":"QUJD","printer":null}')
save("queue_message", "neither", "not a label")

boundary = "----tarnwell7MA4YWxkTrZu0gW"
multipart = (
    f"multipart/form-data; boundary={boundary}\n"
    f"--{boundary}\r\n"
    'Content-Disposition: form-data; name="label"\r\n\r\n'
    f"{base64.b64encode(label).decode()}\r\n"
    f"--{boundary}\r\n"
    'Content-Disposition: form-data; name="file"; filename="label.zpl"\r\n'
    "Content-Type: application/octet-stream\r\n\r\n"
    f"{label.decode()}\r\n"
    f"--{boundary}\r\n"
    'Content-Disposition: form-data; name="printer"\r\n\r\n'
    "zebra\r\n"
    f"--{boundary}--\r\n")
save("multipart", "label-and-file", multipart)
save("multipart", "quoted-boundary", 'multipart/form-data; boundary="a b"\n--a b\r\n'
     'Content-Disposition: form-data; name="x"\r\n\r\n1\r\n--a b--\r\n')
save("multipart", "urlencoded", "application/x-www-form-urlencoded\nlabel=%5EXA%5EXZ&printer=zebra+1&q=2")

# Width 16 dots, rows of two bytes: blank, full, alternating, repeated.
save("gf_roundtrip", "16-wide", b"\x00\x0f" + b"\x00\x00" + b"\xff\xff" + b"\xaa\x55" * 3 + b"\xff\x00")
save("gf_roundtrip", "9-wide", b"\x00\x08" + b"\xff\x80" * 4 + b"\x01\x00")
save("gf_roundtrip", "long-rows", b"\x01\x8f" + (b"\x00" * 40 + b"\xff" * 10) * 2)

save("printer_name", "plain", "/printer/zebra")
save("printer_name", "escaped", "/printer/Zebra%20ZD420+2")
save("printer_name", "bad-escape", "/printer/50%")

save("path_clean", "static", "/static/style.css")
save("path_clean", "dots", "/static/../a/./b//c/")
save("path_clean", "escaped", "/%2e%2e/%2F/printer/a%20b")
save("path_clean", "relative", "a/../../b")
