#!/usr/bin/python3
"""A DNS responder on a loopback address, port 53, for the ensure-indexes end-to-end tests.

It answers A, SRV (with the targets' addresses as additional records) and TXT queries from
records set by the test, over UDP and TCP, and says "no such name" (or "no such record" for a
name it knows) otherwise. Faults: `silent` reads
every query and never answers; `delay` answers after that many seconds. Every query is recorded.

resolv.conf cannot name a port, so the responder takes port 53 of the first free address in
127.53.0.0/16; tool.Tool(uri, resolver=server.resolv_conf) runs the tool with it as its only name
server (root only, see tool.private_resolver_unavailable).
"""

import os
import socket
import struct
import tempfile
import threading
from dataclasses import dataclass

A, TXT, AAAA, SRV = 1, 16, 28, 33
TYPE_NAMES = {A: 'A', TXT: 'TXT', AAAA: 'AAAA', SRV: 'SRV'}
IN = 1
NOERROR, FORMERR, NXDOMAIN = 0, 1, 3
_HEADER = struct.Struct('!6H')


@dataclass
class Query:
    name: str  # lower case, no trailing dot
    type: str  # 'A', 'SRV', ... or the number
    transport: str  # 'udp' or 'tcp'


def encode_name(name):
    out = b''
    for label in name.rstrip('.').split('.'):
        raw = label.encode('idna') if label else b''
        if not raw or len(raw) > 63:
            raise ValueError('bad DNS label in %r' % name)
        out += bytes([len(raw)]) + raw
    return out + b'\0'


def decode_name(message, pos):
    """(name, position after it); follows compression pointers."""
    labels, end, seen = [], None, set()
    while True:
        if pos >= len(message):
            raise ValueError('name runs past the message')
        length = message[pos]
        if length & 0xC0 == 0xC0:
            if pos + 1 >= len(message) or pos in seen:
                raise ValueError('bad compression pointer')
            seen.add(pos)
            end = pos + 2 if end is None else end
            pos = ((length & 0x3F) << 8) | message[pos + 1]
            continue
        if length == 0:
            return '.'.join(labels).lower(), (pos + 1 if end is None else end)
        labels.append(message[pos + 1:pos + 1 + length].decode('ascii', 'replace'))
        pos += 1 + length


def _rdata(rtype, value):
    if rtype == A:
        return socket.inet_aton(value)
    if rtype == SRV:
        priority, weight, port, target = value
        return struct.pack('!3H', priority, weight, port) + encode_name(target)
    if rtype == TXT:
        strings = [value] if isinstance(value, str) else value
        return b''.join(bytes([len(s.encode())]) + s.encode() for s in strings)
    raise ValueError('unsupported record type %d' % rtype)


def answer(query, records, ttl=60):
    """The response to one query message, given {(name, type): [value]}; None for garbage."""
    if len(query) < _HEADER.size:
        return None
    ident, flags, qdcount, _, _, _ = _HEADER.unpack_from(query)
    if flags & 0x8000:
        return None  # a response, not a query
    reply_flags = 0x8000 | 0x0400 | (flags & 0x7900) | 0x0080  # QR, AA, opcode+RD kept, RA
    try:
        if qdcount != 1:
            raise ValueError('one question expected')
        name, pos = decode_name(query, _HEADER.size)
        qtype, qclass = struct.unpack_from('!2H', query, pos)
    except (ValueError, struct.error):
        return _HEADER.pack(ident, reply_flags | FORMERR, 0, 0, 0, 0)
    question = query[_HEADER.size:pos + 4]
    values = records.get((name, qtype), []) if qclass == IN else []
    known = any(n == name for n, _ in records)
    rcode = NOERROR if known else NXDOMAIN
    body = b''
    for value in values:
        rdata = _rdata(qtype, value)
        # The owner is the question's name, by a pointer to offset 12.
        body += struct.pack('!HHHIH', 0xC000 | _HEADER.size, qtype, IN, ttl, len(rdata)) + rdata
    # As name servers do, an SRV answer carries its targets' addresses too (Wine 8's resolver
    # also needs it: it rejects an answer that ends with an uncompressed name).
    additional = [(target, address) for _, _, _, target in (values if qtype == SRV else [])
                  for address in records.get((target.lower().rstrip('.'), A), [])]
    for target, address in additional:
        body += encode_name(target) + struct.pack('!HHIH', A, IN, ttl, 4) + _rdata(A, address)
    return (_HEADER.pack(ident, reply_flags | rcode, 1, len(values), 0, len(additional))
            + question + body)


def resolv_conf(addresses, options=('timeout:1', 'attempts:1')):
    """The text of a resolv.conf that names these servers (port 53) and nothing else."""
    lines = ['nameserver %s' % a for a in addresses]
    if options:
        lines.append('options ' + ' '.join(options))
    return '\n'.join(lines) + '\n'


class DnsServer:
    """A responder on port 53 of a free 127.53.x.y address, for records set by the test."""

    def __init__(self, silent=False, delay=0.0, resolver_options=('timeout:1', 'attempts:1')):
        self.silent, self.delay = silent, delay
        self.records = {}  # (name, type) -> [value]
        self.queries = []
        self.address = None
        self._options = resolver_options
        self._lock = threading.Lock()
        self._quit = threading.Event()
        self._udp = self._tcp = None
        self._threads = []
        self._dir = None

    # -- records ------------------------------------------------------------------------------

    def _add(self, name, rtype, value):
        with self._lock:
            self.records.setdefault((name.lower().rstrip('.'), rtype), []).append(value)
        return self

    def add_a(self, name, address='127.0.0.1'):
        return self._add(name, A, address)

    def add_srv(self, name, target, port, priority=0, weight=0):
        return self._add(name, SRV, (priority, weight, port, target))

    def add_txt(self, name, *strings):
        return self._add(name, TXT, list(strings))

    # -- lifecycle ----------------------------------------------------------------------------

    def start(self):
        self._udp, self._tcp = self._bind()
        self._dir = tempfile.mkdtemp(prefix='ensure-indexes-dns-')
        self.resolv_conf = os.path.join(self._dir, 'resolv.conf')
        with open(self.resolv_conf, 'w') as f:
            f.write(resolv_conf([self.address], self._options))
        for target in (self._serve_udp, self._serve_tcp):
            thread = threading.Thread(target=target, daemon=True)
            thread.start()
            self._threads.append(thread)
        return self

    def _bind(self):
        # Port 53 is fixed, so parallel responders (and other users of the machine) take
        # different addresses.
        for n in range(1, 65535):
            address = '127.53.%d.%d' % (n >> 8, n & 0xFF)
            if n & 0xFF in (0, 255):
                continue
            udp, tcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM), socket.socket()
            try:
                udp.bind((address, 53))
                tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                tcp.bind((address, 53))
                tcp.listen(16)
            except OSError:
                udp.close()
                tcp.close()
                continue
            self.address = address
            return udp, tcp
        raise OSError('no free loopback address for a DNS responder on port 53')

    def stop(self):
        self._quit.set()
        for sock in (self._udp, self._tcp):
            if sock:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()
        for thread in self._threads:
            thread.join(5)
        if self._dir:
            for name in os.listdir(self._dir):
                os.unlink(os.path.join(self._dir, name))
            os.rmdir(self._dir)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- serving ------------------------------------------------------------------------------

    def _respond(self, message, transport):
        """The reply to send, or None for none; records the query."""
        try:
            name, pos = decode_name(message, _HEADER.size)
            qtype = struct.unpack_from('!H', message, pos)[0]
        except (ValueError, struct.error):
            name, qtype = '', 0
        with self._lock:
            self.queries.append(Query(name, TYPE_NAMES.get(qtype, qtype), transport))
            records = dict(self.records)
        if self.silent or (self.delay and self._quit.wait(self.delay)):
            return None
        return answer(message, records)

    def _serve_udp(self):
        while not self._quit.is_set():
            try:
                message, peer = self._udp.recvfrom(4096)
            except OSError:
                return
            # Each query in its own thread, so that a delayed answer holds up no other.
            threading.Thread(target=self._udp_reply, args=(message, peer), daemon=True).start()

    def _udp_reply(self, message, peer):
        reply = self._respond(message, 'udp')
        if reply is not None:
            try:
                self._udp.sendto(reply, peer)
            except OSError:
                pass

    def _serve_tcp(self):
        while not self._quit.is_set():
            try:
                sock, _ = self._tcp.accept()
            except OSError:
                return
            threading.Thread(target=self._tcp_session, args=(sock,), daemon=True).start()

    def _tcp_session(self, sock):
        with sock:
            try:
                while not self._quit.is_set():
                    size = self._read(sock, 2)
                    if size is None:
                        return
                    message = self._read(sock, struct.unpack('!H', size)[0])
                    if message is None:
                        return
                    reply = self._respond(message, 'tcp')
                    if reply is not None:
                        sock.sendall(struct.pack('!H', len(reply)) + reply)
            except OSError:
                pass

    @staticmethod
    def _read(sock, n):
        data = b''
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data
