#!/usr/bin/env python3
"""Reference peer of the administration connection, written from the message
format alone, so the daemon's code is checked against an independent reading.

  admin_peer.py server PORTFILE KEY SCENARIO
      Listens on 127.0.0.1, writes its port to PORTFILE and answers requests.
      Scenarios: echo (the request's rows back, code = the command's value
      modulo 1000, error form for 300/401/501), bytewise (echo, one byte per
      send), late (the first request's answer after 1.5 s), twice (two
      answers to each request), close (closes without answering), busy (busy reply on connect).
  admin_peer.py client PORT KEY CMD ROWS_JSON
      Sends one request (ROWS_JSON: list of rows, each a list of texts) and
      prints the answer as JSON: {"cmd", "c", "r", "e", "rows"}.
"""
import hashlib
import json
import re
import socket
import sys
import threading
import time

END = b"</brevant>"
BUSY = b"<brevant><h><r>0</r><c>0</c><e>0300</e></h></brevant>"


def cycle(key):
    return key + b"\0"  # the key's bytes and then its terminating zero


def encipher(data, key):
    k = cycle(key)
    return "".join("%02x" % (b ^ k[i % len(k)]) for i, b in enumerate(data)).encode()


def decipher(hexdigits, key):
    k = cycle(key)
    raw = bytes.fromhex(hexdigits[: len(hexdigits) // 2 * 2].decode())
    return bytes(b ^ k[i % len(k)] for i, b in enumerate(raw))


def element(name, text):
    """First opening and first closing marker, both searched from the start."""
    o, c = b"<%s>" % name, b"</%s>" % name
    a, z = text.find(o), text.find(c)
    if a < 0 or z < 0 or z < a + len(o):
        return b""
    return text[a + len(o):z]


def number(text):
    m = re.match(rb"\s*([+-]?\d+)", text)
    return int(m.group(1)) if m else 0


def body(rows, key):
    out = b"<b>"
    for n, row in enumerate(rows, 1):
        out += b"<r%d>" % n
        for k, cell in enumerate(row, 1):
            out += b"<c%d>%s</c%d>" % (k, encipher(cell, key), k)
        out += b"</r%d>" % n
    return out + b"</b>"


def cols_of(rows):
    return len(rows[-1]) if rows else -1


def request(cmd, rows, key):
    kmd5 = hashlib.md5(key).hexdigest().encode()
    return (b"<brevant><h><cmd>%04d</cmd><kmd5>%s</kmd5><c>%d</c><r>%d</r></h>" % (cmd, kmd5, cols_of(rows), len(rows))
            + body(rows, key) + END)


def response(cmd, code, rows, key):
    if code in (300, 401, 501):
        return b"<brevant><h><r>0</r><c>0</c><e>%d</e></h></brevant>\r\n" % code
    return (b"<brevant><h><cmd>%04d</cmd><c>%d</c><r>%d</r><e>%04d</e></h>" % (cmd, cols_of(rows), len(rows), code)
            + body(rows, key) + END)


def read_rows(text, key):
    cols, count = number(element(b"c", text)), number(element(b"r", text))
    rows = []
    for n in range(1, count + 1):
        row = element(b"r%d" % n, text)
        if row:
            rows.append([decipher(element(b"c%d" % k, row), key) for k in range(1, cols + 1)])
    return rows


late_done = threading.Event()


def serve(conn, key, scenario):
    if scenario == "busy":
        conn.sendall(BUSY)
        conn.close()
        return
    buf = b""
    while True:
        data = conn.recv(65536)
        if not data:
            break
        buf += data
        while END in buf:
            msg, buf = buf[: buf.index(END) + len(END)], buf[buf.index(END) + len(END):]
            if element(b"kmd5", msg).lower() != hashlib.md5(key).hexdigest().encode():
                conn.close()
                return
            if scenario == "close":
                conn.close()
                return
            cmd = number(element(b"cmd", msg))
            answer = response(cmd, cmd % 1000, read_rows(msg, key), key)
            if scenario == "late" and not late_done.is_set():
                late_done.set()  # only the very first request is late
                time.sleep(1.5)
            if scenario == "twice":
                answer += response(cmd, 2, [], key)  # both in one write
            if scenario == "bytewise":
                for i in range(len(answer)):
                    conn.sendall(answer[i:i + 1])
                    time.sleep(0.0005)
            else:
                conn.sendall(answer)
    conn.close()


def server(portfile, key, scenario):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    import os
    os.rename(portfile + ".tmp", portfile)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, key, scenario), daemon=True).start()


def client(port, key, cmd, rows):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(request(cmd, rows, key))
    buf = b""
    while END not in buf:
        data = s.recv(65536)
        if not data:
            break
        buf += data
    s.close()
    out = {"cmd": number(element(b"cmd", buf)), "c": number(element(b"c", buf)), "r": number(element(b"r", buf)),
           "e": number(element(b"e", buf)), "complete": END in buf,
           "rows": [[cell.decode("latin-1") for cell in row] for row in read_rows(buf, key)]}
    print(json.dumps(out))


if __name__ == "__main__":
    if sys.argv[1] == "server":
        server(sys.argv[2], sys.argv[3].encode(), sys.argv[4])
    else:
        client(int(sys.argv[2]), sys.argv[3].encode(), int(sys.argv[4]),
               [[c.encode("latin-1") for c in row] for row in json.loads(sys.argv[5])])
