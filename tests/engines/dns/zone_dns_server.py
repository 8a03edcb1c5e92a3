#!/usr/bin/python3
"""A name server for tests, on one address (UDP and TCP on the same port),
answering from a zone file that it reads again for every question, and
logging every question. A reply longer than 512 bytes goes over UDP
truncated (TC set, question kept, no records), whole over TCP.

Zone file, one entry a line ("#" starts a comment):
    name A 192.0.2.1
    name MX 10 host
    name PTR host            (name in its in-addr.arpa form)
    name CNAME target
    name TXT "string one" "string two"
    name SERVFAIL | REFUSED | SILENT    (every question about name)
    name NOTCP               (over TCP the question about name is not answered:
                              the connection is closed)
A name with entries but none of the asked type gets an empty answer; a name
without entries NXDOMAIN. An alias is answered with the CNAME and the
target's records of the asked type.

Usage: zone_dns_server.py ADDRESS ZONE_FILE LOG_FILE PORT_FILE
The chosen port is written to PORT_FILE once both sockets are bound; each
question is appended to LOG_FILE as "name TYPE" ("name TYPE TCP" over TCP)
before any reply is sent.
"""
import os
import selectors
import shlex
import socket
import struct
import sys

from dnslib import CNAME, MX, PTR, QTYPE, RCODE, RR, TXT, A, DNSRecord

TTL = 300


def read_zone(path):
    zone = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                words = shlex.split(line, comments=True)
                if len(words) < 2:
                    continue
                zone.setdefault(words[0].lower().rstrip("."), []).append((words[1].upper(), words[2:]))
    except FileNotFoundError:
        pass
    return zone


def rdata(kind, args):
    if kind == "A":
        return A(args[0])
    if kind == "MX":
        return MX(args[1], int(args[0]))
    if kind == "PTR":
        return PTR(args[0])
    if kind == "CNAME":
        return CNAME(args[0])
    if kind == "TXT":
        return TXT([a.encode() for a in args])
    return None


def add_records(reply, zone, name, qtype):
    for kind, args in zone.get(name, []):
        if kind == qtype:
            reply.add_answer(RR(name, getattr(QTYPE, kind), rdata=rdata(kind, args), ttl=TTL))


def answer(request, zone):
    """The reply to request, or None to stay silent."""
    name = str(request.q.qname).lower().rstrip(".")
    qtype = QTYPE[request.q.qtype]
    reply = request.reply()
    entries = zone.get(name)
    if entries is None:
        reply.header.rcode = RCODE.NXDOMAIN
        return reply
    kinds = {kind for kind, _ in entries}
    if "SILENT" in kinds:
        return None
    for failure in ("SERVFAIL", "REFUSED"):
        if failure in kinds:
            reply.header.rcode = getattr(RCODE, failure)
            return reply
    if qtype != "CNAME" and "CNAME" in kinds and qtype not in kinds:
        target = next(args for kind, args in entries if kind == "CNAME")[0].lower().rstrip(".")
        add_records(reply, zone, name, "CNAME")
        add_records(reply, zone, target, qtype)
        return reply
    add_records(reply, zone, name, qtype)
    return reply


UDP_LIMIT = 512


def parse_and_log(data, log_file, suffix):
    """The request in data, logged; None for garbage."""
    try:
        request = DNSRecord.parse(data)
    except Exception:  # noqa: BLE001 - a test server ignores garbage
        return None
    with open(log_file, "a", encoding="utf-8") as log:
        log.write("%s %s%s\n" % (str(request.q.qname).rstrip("."), QTYPE[request.q.qtype], suffix))
    return request


def serve_udp(sock, zone_file, log_file):
    data, peer = sock.recvfrom(4096)
    request = parse_and_log(data, log_file, "")
    if request is None:
        return
    reply = answer(request, read_zone(zone_file))
    if reply is None:
        return
    packed = reply.pack()
    if len(packed) > UDP_LIMIT:
        cut = request.reply()
        cut.header.tc = 1
        packed = cut.pack()
    sock.sendto(packed, peer)


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        more = conn.recv(n - len(data))
        if not more:
            return None
        data += more
    return data


def serve_tcp(listener, zone_file, log_file):
    conn, _ = listener.accept()
    with conn:
        conn.settimeout(20)
        prefix = read_exactly(conn, 2)
        data = prefix and read_exactly(conn, struct.unpack("!H", prefix)[0])
        request = data and parse_and_log(data, log_file, " TCP")
        if not request:
            return
        zone = read_zone(zone_file)
        name = str(request.q.qname).lower().rstrip(".")
        if "NOTCP" in {kind for kind, _ in zone.get(name, [])}:
            return
        reply = answer(request, zone)
        if reply is not None:
            packed = reply.pack()
            conn.sendall(struct.pack("!H", len(packed)) + packed)


def bind_both(address):
    """A UDP socket and a TCP listener on one free port of address."""
    while True:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, 0))
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            listener.bind((address, sock.getsockname()[1]))
        except OSError:  # the port is taken over TCP: another pair
            sock.close()
            listener.close()
            continue
        listener.listen(16)
        return sock, listener


def main():
    address, zone_file, log_file, port_file = sys.argv[1:5]
    sock, listener = bind_both(address)
    temp = port_file + ".tmp"
    with open(temp, "w") as f:
        f.write(str(sock.getsockname()[1]))
    os.rename(temp, port_file)
    selector = selectors.DefaultSelector()
    selector.register(sock, selectors.EVENT_READ, serve_udp)
    selector.register(listener, selectors.EVENT_READ, serve_tcp)
    while True:
        for key, _ in selector.select():
            key.data(key.fileobj, zone_file, log_file)


if __name__ == "__main__":
    main()
