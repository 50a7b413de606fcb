#!/usr/bin/env python3
"""A DNS server for one test: answers PTR questions from a fixed table on 127.0.0.1:53 and
NXDOMAIN to everything else, while it runs the command after "--"; exits with its status.
When the command has ended it prints "questions:ADDRESS=COUNT" for every address asked about.

Usage: dns_responder.py [--ptr ADDRESS=NAME]... [--hold] [--rcode N] -- COMMAND [ARG]...
  --hold    read every question and answer none, until a datagram "answer" arrives on
            127.0.0.1:CONTROL_PORT; then the questions held so far are answered, and all later ones
  --rcode N answer every question with response code N and no records (2 SERVFAIL, 5 REFUSED)
Meant to run inside a private network namespace (see dns_namespace.sh)."""

import select
import socket
import struct
import subprocess
import sys
import threading

CONTROL_PORT = 5301


def parse_args(argv):
    table = {}
    holding = False
    rcode = None
    i = 0
    while i < len(argv) and argv[i] != "--":
        if argv[i] == "--ptr":
            address, name = argv[i + 1].split("=", 1)
            table[".".join(reversed(address.split("."))) + ".in-addr.arpa"] = name
            i += 2
        elif argv[i] == "--hold":
            holding = True
            i += 1
        elif argv[i] == "--rcode":
            rcode = int(argv[i + 1])
            i += 2
        else:
            sys.exit("dns_responder: unknown option " + argv[i])
    return table, holding, rcode, argv[i + 1:]


def asked_address(packet):
    """The dotted address of a PTR question, or its raw name."""
    try:
        qname, _ = read_name(packet, 12)
    except IndexError:
        return "?"
    suffix = ".in-addr.arpa"
    if qname.lower().endswith(suffix):
        return ".".join(reversed(qname[:-len(suffix)].split(".")))
    return qname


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


def answer(packet, table, rcode):
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount < 1:
        return None
    qname, end = read_name(packet, 12)
    qtype, qclass = struct.unpack("!HH", packet[end:end + 4])
    question = packet[12:end + 4]
    rd = flags & 0x0100
    if rcode is not None:
        return struct.pack("!HHHHHH", ident, 0x8080 | rd | rcode, 1, 0, 0, 0) + question
    name = table.get(qname.lower()) if qtype == 12 else None
    if name is None:
        header = struct.pack("!HHHHHH", ident, 0x8480 | rd | 3, 1, 0, 0, 0)
        return header + question
    rdata = encode_name(name)
    record = struct.pack("!HHHIH", 0xC00C, 12, qclass, 60, len(rdata)) + rdata
    header = struct.pack("!HHHHHH", ident, 0x8480 | rd, 1, 1, 0, 0)
    return header + question + record


def reply_to(sock, packet, peer, table, rcode):
    try:
        reply = answer(packet, table, rcode)
    except (IndexError, struct.error):
        return
    if reply:
        sock.sendto(reply, peer)


def serve(sock, control, table, holding, rcode, questions, lock):
    held = []
    while True:
        try:
            ready, _, _ = select.select([sock, control], [], [])
            if control in ready:
                if control.recv(64).strip() == b"answer" and holding:
                    holding = False
                    for packet, peer in held:
                        reply_to(sock, packet, peer, table, rcode)
                    held = []
            if sock in ready:
                packet, peer = sock.recvfrom(512)
                with lock:
                    address = asked_address(packet)
                    questions[address] = questions.get(address, 0) + 1
                if holding:
                    held.append((packet, peer))
                else:
                    reply_to(sock, packet, peer, table, rcode)
        except (OSError, ValueError):
            return


def main():
    table, holding, rcode, command = parse_args(sys.argv[1:])
    if not command:
        sys.exit("dns_responder: no command after --")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    control = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    control.bind(("127.0.0.1", CONTROL_PORT))
    questions = {}
    lock = threading.Lock()
    threading.Thread(target=serve, args=(sock, control, table, holding, rcode, questions, lock),
                     daemon=True).start()
    status = subprocess.call(command)
    with lock:
        for address, count in sorted(questions.items()):
            print("questions:%s=%d" % (address, count))
    sys.stdout.flush()
    sock.close()
    control.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
