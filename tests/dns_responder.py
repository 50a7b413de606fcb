#!/usr/bin/env python3
"""A DNS server for one test: answers PTR questions from a fixed table on 127.0.0.1:53 and
NXDOMAIN to everything else, while it runs the command after "--"; exits with its status.

Usage: dns_responder.py [--ptr ADDRESS=NAME]... -- COMMAND [ARG]...
Meant to run inside a private network namespace (see dns_namespace.sh)."""

import socket
import struct
import subprocess
import sys
import threading


def parse_args(argv):
    table = {}
    i = 0
    while i < len(argv) and argv[i] != "--":
        if argv[i] == "--ptr":
            address, name = argv[i + 1].split("=", 1)
            table[".".join(reversed(address.split("."))) + ".in-addr.arpa"] = name
            i += 2
        else:
            sys.exit("dns_responder: unknown option " + argv[i])
    return table, argv[i + 1:]


def read_name(packet, offset):
    labels = []
    while packet[offset] != 0:
        length = packet[offset]
        labels.append(packet[offset + 1:offset + 1 + length].decode("ascii", "replace"))
        offset += 1 + length
    return ".".join(labels), offset + 1


def encode_name(name):
    out = b""
    for label in name.strip(".").split("."):
        out += bytes([len(label)]) + label.encode("ascii")
    return out + b"\0"


def answer(packet, table):
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount < 1:
        return None
    qname, end = read_name(packet, 12)
    qtype, qclass = struct.unpack("!HH", packet[end:end + 4])
    question = packet[12:end + 4]
    rd = flags & 0x0100
    name = table.get(qname.lower()) if qtype == 12 else None
    if name is None:
        header = struct.pack("!HHHHHH", ident, 0x8480 | rd | 3, 1, 0, 0, 0)
        return header + question
    rdata = encode_name(name)
    record = struct.pack("!HHHIH", 0xC00C, 12, qclass, 60, len(rdata)) + rdata
    header = struct.pack("!HHHHHH", ident, 0x8480 | rd, 1, 1, 0, 0)
    return header + question + record


def serve(sock, table):
    while True:
        try:
            packet, peer = sock.recvfrom(512)
        except OSError:
            return
        reply = answer(packet, table)
        if reply:
            sock.sendto(reply, peer)


def main():
    table, command = parse_args(sys.argv[1:])
    if not command:
        sys.exit("dns_responder: no command after --")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    threading.Thread(target=serve, args=(sock, table), daemon=True).start()
    status = subprocess.call(command)
    sock.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
