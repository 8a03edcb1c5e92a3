#!/usr/bin/python3
"""A name server for tests, on one UDP address, answering from a zone file
that it reads again for every question, and logging every question.

Zone file, one entry a line ("#" starts a comment):
    name A 192.0.2.1
    name MX 10 host
    name PTR host            (name in its in-addr.arpa form)
    name CNAME target
    name TXT "string one" "string two"
    name SERVFAIL | REFUSED | SILENT    (every question about name)
A name with entries but none of the asked type gets an empty answer; a name
without entries NXDOMAIN. An alias is answered with the CNAME and the
target's records of the asked type.

Usage: zone_dns_server.py ADDRESS ZONE_FILE LOG_FILE PORT_FILE
The chosen port is written to PORT_FILE once the socket is bound; each
question is appended to LOG_FILE as "name TYPE" before any reply is sent.
"""
import os
import shlex
import socket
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


def main():
    address, zone_file, log_file, port_file = sys.argv[1:5]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 0))
    temp = port_file + ".tmp"
    with open(temp, "w") as f:
        f.write(str(sock.getsockname()[1]))
    os.rename(temp, port_file)
    while True:
        data, peer = sock.recvfrom(4096)
        try:
            request = DNSRecord.parse(data)
        except Exception:  # noqa: BLE001 - a test server ignores garbage
            continue
        with open(log_file, "a", encoding="utf-8") as log:
            log.write("%s %s\n" % (str(request.q.qname).rstrip("."), QTYPE[request.q.qtype]))
        reply = answer(request, read_zone(zone_file))
        if reply is not None:
            sock.sendto(reply.pack(), peer)


if __name__ == "__main__":
    main()
