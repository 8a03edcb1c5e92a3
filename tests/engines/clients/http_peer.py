#!/usr/bin/env python3
# A scripted HTTP peer on 127.0.0.1 for client tests. Usage: http_peer.py FOLDER
# Writes its port to FOLDER/port; records each raw request as FOLDER/req.N
# (then FOLDER/count = N), and answers as FOLDER/mode says:
#   silence          send nothing, keep the connection open
#   trickle          send one byte every 100 ms until the client goes
#   file NAME        send FOLDER/NAME byte for byte, then close
import os
import socket
import sys
import threading
import time

folder = sys.argv[1]
lock = threading.Lock()
served = 0


def put(name, data):
    tmp = os.path.join(folder, name + ".tmp")
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, os.path.join(folder, name))


def read_request(conn):
    conn.settimeout(5)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return data
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        while len(body) < length:
            chunk = conn.recv(4096)
            if not chunk:
                break
            body += chunk
            data += chunk
    except (socket.timeout, OSError, ValueError):
        pass
    return data


def serve(conn):
    global served
    with conn:
        request = read_request(conn)
        with lock:
            served += 1
            put("req.%d" % served, request)
            put("count", str(served).encode())
        with open(os.path.join(folder, "mode")) as f:
            mode = f.read().split()
        try:
            if mode[0] == "silence":
                conn.settimeout(60)
                conn.recv(1)
            elif mode[0] == "trickle":
                while True:
                    conn.sendall(b"H")
                    time.sleep(0.1)
            elif mode[0] == "file":
                with open(os.path.join(folder, mode[1]), "rb") as f:
                    conn.sendall(f.read())
                conn.shutdown(socket.SHUT_WR)
                conn.settimeout(5)
                conn.recv(1)
        except OSError:
            pass


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    put("port", str(server.getsockname()[1]).encode())
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
