"""A MongoDB server on raw sockets, standard library only, that can send any bytes at all.

MockupDB only sends well-formed messages; this server answers like a current standalone mongod
(no authentication) and replaces one chosen class of reply with whatever a test gives: raw bytes,
or a document it frames like the reply it replaces. The BSON it reads and writes is encoded here by
hand, so that a test can also write what no BSON library would (a string that is not UTF-8, an
array whose keys are not "0", "1", ...).

    with RawServer(when=nth('createIndexes', 2), reply=lambda r: op_reply(CREATED, r.request_id)):
        ...

`when` picks the requests whose reply is replaced (see nth, every_hello, monitor_handshake,
command_handshake); `reply` is bytes, a document, or a function of the Request giving either;
`then` says what the connection does afterwards: 'serve' on, stay 'silent' (read, never answer
again) or 'close'. Every command that arrives is recorded (`commands`, `received(name)`).
"""

import datetime
import itertools
import socket
import struct
import threading
import time
import zlib
from dataclasses import dataclass, field

OP_REPLY, OP_QUERY, OP_COMPRESSED, OP_MSG = 1, 2004, 2012, 2013
CHECKSUM_PRESENT, MORE_TO_COME = 1 << 0, 1 << 1
ZLIB = 2
HELLO_NAMES = ('hello', 'isMaster', 'ismaster')
MAX_WIRE_VERSION = 17
MAX_MESSAGE_BYTES = 48000000

# What a mongod answers to a createIndexes that made one index on a new collection.
CREATED = {'numIndexesBefore': 1, 'numIndexesAfter': 2, 'createdCollectionAutomatically': True,
           'ok': 1.0}


def no_delay(sock):
    """Sends each reply at once, as mongod does (TCP_NODELAY). Without it, a reply that follows
    TLS 1.3's session tickets waits for the client's delayed ACK of them, about 40 ms on every
    new connection."""
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


# -- BSON, the few types the driver and the tests use -----------------------------------------

class ObjectId(bytes):
    """12 raw bytes, BSON type 0x07."""


class Decimal128(bytes):
    """16 raw bytes, BSON type 0x13 (IEEE 754-2008 decimal, little-endian)."""

    ONE = None  # set below: the value 1, coefficient 1 and exponent 0


Decimal128.ONE = Decimal128(struct.pack('<QQ', 1, 0x3040000000000000))


class Utf8Bytes(bytes):
    """A BSON string (0x02) written byte for byte, valid UTF-8 or not."""


class KeyedArray(dict):
    """A BSON array (0x04) whose element keys are exactly this dict's keys."""


def _cstring(text):
    return text.encode() + b'\0'


def _string(data):
    return struct.pack('<i', len(data) + 1) + data + b'\0'


def _element(key, value):
    name = _cstring(key)
    if isinstance(value, bool):
        return b'\x08' + name + (b'\x01' if value else b'\x00')
    if isinstance(value, int):
        if -2 ** 31 <= value < 2 ** 31:
            return b'\x10' + name + struct.pack('<i', value)
        return b'\x12' + name + struct.pack('<q', value)
    if isinstance(value, float):
        return b'\x01' + name + struct.pack('<d', value)
    if isinstance(value, Utf8Bytes):
        return b'\x02' + name + _string(bytes(value))
    if isinstance(value, str):
        return b'\x02' + name + _string(value.encode())
    if isinstance(value, ObjectId):
        return b'\x07' + name + bytes(value)
    if isinstance(value, Decimal128):
        return b'\x13' + name + bytes(value)
    if isinstance(value, bytes):
        return b'\x05' + name + struct.pack('<iB', len(value), 0) + value
    if value is None:
        return b'\x0a' + name
    if isinstance(value, datetime.datetime):
        return b'\x09' + name + struct.pack('<q', int(value.timestamp() * 1000))
    if isinstance(value, KeyedArray):
        return b'\x04' + name + encode(value)
    if isinstance(value, dict):
        return b'\x03' + name + encode(value)
    if isinstance(value, (list, tuple)):
        return b'\x04' + name + encode({str(i): v for i, v in enumerate(value)})
    raise TypeError('no BSON form for %r' % (value,))


def encode(doc):
    body = b''.join(_element(k, v) for k, v in doc.items())
    return struct.pack('<i', len(body) + 5) + body + b'\0'


_FIXED = {0x01: 8, 0x07: 12, 0x08: 1, 0x09: 8, 0x0a: 0, 0x10: 4, 0x11: 8, 0x12: 8, 0x13: 16,
          0x7f: 0, 0xff: 0}


def decode(data, offset=0):
    """(document as a dict, offset past it). Arrays come back as lists; types without a Python
    counterpart here come back as their raw bytes."""
    length, = struct.unpack_from('<i', data, offset)
    end = offset + length
    if length < 5 or end > len(data) or data[end - 1] != 0:
        raise ValueError('bad BSON length %d' % length)
    pos, doc = offset + 4, {}
    while pos < end - 1:
        kind = data[pos]
        nul = data.index(b'\0', pos + 1, end)
        key = data[pos + 1:nul].decode('utf-8', 'replace')
        pos = nul + 1
        if kind == 0x01:
            value, = struct.unpack_from('<d', data, pos)
        elif kind in (0x02, 0x0d, 0x0e):
            size, = struct.unpack_from('<i', data, pos)
            value = data[pos + 4:pos + 3 + size].decode('utf-8', 'replace')
            pos += 4 + size
            doc[key] = value
            continue
        elif kind in (0x03, 0x04):
            value, after = decode(data, pos)
            if kind == 0x04:
                value = list(value.values())
            pos = after
            doc[key] = value
            continue
        elif kind == 0x05:
            size, = struct.unpack_from('<i', data, pos)
            value = bytes(data[pos + 5:pos + 5 + size])
            pos += 5 + size
            doc[key] = value
            continue
        elif kind == 0x08:
            value = data[pos] != 0
        elif kind == 0x0a:
            value = None
        elif kind == 0x10:
            value, = struct.unpack_from('<i', data, pos)
        elif kind == 0x12:
            value, = struct.unpack_from('<q', data, pos)
        elif kind in _FIXED:
            value = bytes(data[pos:pos + _FIXED[kind]])
        else:
            raise ValueError('BSON type 0x%02x not handled' % kind)
        pos += _FIXED[kind]
        doc[key] = value
    return doc, end


# -- messages ---------------------------------------------------------------------------------

_request_ids = itertools.count(1)
_ids_lock = threading.Lock()


def _next_id():
    with _ids_lock:
        return next(_request_ids)


def header(length, response_to, opcode, request_id=None):
    return struct.pack('<iiii', length, _next_id() if request_id is None else request_id,
                       response_to, opcode)


def message(opcode, body, response_to):
    return header(16 + len(body), response_to, opcode) + body


def _crc32c_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC32C = _crc32c_table()


def crc32c(data):
    """CRC-32C (Castagnoli), as OP_MSG checksums use; crc32c(b'123456789') == 0xE3069283."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc = _CRC32C[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def kind0(doc):
    """A body section: a document, or BSON bytes as they are."""
    return b'\0' + (doc if isinstance(doc, bytes) else encode(doc))


def kind1(identifier, docs, size=None):
    """A document sequence section; `size` overrides the size it declares."""
    payload = _cstring(identifier) + b''.join(encode(d) for d in docs)
    return b'\x01' + struct.pack('<i', len(payload) + 4 if size is None else size) + payload


def op_msg(*sections, response_to, flags=0, checksum=None):
    """OP_MSG of these sections (a dict is a body section). checksum: None, 'valid' or 'bogus',
    which set checksumPresent and append a right or a wrong CRC-32C."""
    sections = [kind0(s) if isinstance(s, dict) else s for s in sections]
    if checksum:
        flags |= CHECKSUM_PRESENT
    body = struct.pack('<I', flags) + b''.join(sections)
    if not checksum:
        return message(OP_MSG, body, response_to)
    msg = header(16 + len(body) + 4, response_to, OP_MSG) + body
    crc = crc32c(msg)
    return msg + struct.pack('<I', crc if checksum == 'valid' else crc ^ 0x5A5A5A5A)


def op_reply(doc, response_to):
    """A legacy OP_REPLY carrying one document."""
    return message(OP_REPLY, struct.pack('<iqii', 0, 0, 0, 1) + encode(doc), response_to)


def op_compressed(msg, size=None):
    """`msg` (a whole message) wrapped in OP_COMPRESSED with zlib; `size` overrides the
    uncompressed size it declares."""
    _, _, response_to, opcode = struct.unpack_from('<iiii', msg)
    inner = msg[16:]
    body = struct.pack('<iiB', opcode, len(inner) if size is None else size, ZLIB) + zlib.compress(inner)
    return message(OP_COMPRESSED, body, response_to)


# -- requests ---------------------------------------------------------------------------------

@dataclass
class Connection:
    id: int
    peer: tuple
    opened: float
    closed: float = None
    commands: list = field(default_factory=list)  # names, in order
    handshake: object = None  # the Request that opened it


@dataclass
class Request:
    """One command as it arrived, with what the server would answer (`answer`)."""
    server: object
    conn: Connection
    request_id: int
    opcode: int  # OP_MSG or OP_QUERY, after any OP_COMPRESSED is undone
    flags: int
    compressed: bool
    db: str
    doc: dict
    name: str
    nth: int  # 1-based, among the commands of its kind (every hello form counts as 'hello')
    at: float
    answer: dict = None

    @property
    def kind(self):
        return 'hello' if self.name in HELLO_NAMES else self.name

    @property
    def handshake(self):
        """A hello that opens a connection carries the client's metadata; heartbeats do not."""
        return self.kind == 'hello' and 'client' in self.doc


def nth(kind, n):
    """The n-th (1-based) command of this kind that reaches the server ('hello': any form)."""
    return lambda r: r.kind == kind and r.nth == n


def every_hello(r):
    return r.kind == 'hello'


# A pooled client opens its monitoring connection first and its command connection only once the
# monitor has reported the server; so, while no monitor had to reconnect, connection 1 monitors.
def monitor_handshake(r):
    return r.handshake and r.conn.id == 1


def command_handshake(r):
    return r.handshake and r.conn.id != 1


def _parse(opcode, body):
    """(opcode, flags, db, doc) of an OP_MSG or OP_QUERY body."""
    if opcode == OP_MSG:
        flags, = struct.unpack_from('<I', body)
        end = len(body) - (4 if flags & CHECKSUM_PRESENT else 0)
        pos, doc, sequences = 4, None, {}
        while pos < end:
            kind = body[pos]
            if kind == 0:
                doc, pos = decode(body, pos + 1)
            elif kind == 1:
                size, = struct.unpack_from('<i', body, pos + 1)
                stop = pos + 1 + size
                nul = body.index(b'\0', pos + 5)
                items, at = [], nul + 1
                while at < stop:
                    item, at = decode(body, at)
                    items.append(item)
                sequences[body[pos + 5:nul].decode()] = items
                pos = stop
            else:
                raise ValueError('section kind %d' % kind)
        if doc is None:
            raise ValueError('no body section')
        doc.update(sequences)
        return opcode, flags, doc.get('$db', ''), doc
    if opcode == OP_QUERY:
        nul = body.index(b'\0', 4)
        namespace = body[4:nul].decode()
        doc, _ = decode(body, nul + 9)
        if '$query' in doc:
            doc = doc['$query']
        return opcode, 0, namespace.split('.', 1)[0], doc
    raise ValueError('opcode %d' % opcode)


class RawServer:
    """A standalone mongod on 127.0.0.1 (an ephemeral port) whose replies to the requests that
    `when(request)` picks are replaced by `reply` (see the module's text).

    compression: compressors the hellos offer, of those the client names ('zlib' only).
    """

    def __init__(self, when=None, reply=None, then='serve', compression=()):
        if then not in ('serve', 'silent', 'close'):
            raise ValueError(then)
        self.when, self.reply, self.then = when, reply, then
        self.compression = tuple(compression)
        self._listener = socket.create_server(('127.0.0.1', 0))
        self.port = self._listener.getsockname()[1]
        self.address_string = '127.0.0.1:%d' % self.port
        self._quit = threading.Event()
        self._lock = threading.Condition()
        self._connections, self._commands, self._socks = [], [], set()
        self._counts = {}
        self._threads = []

    # -- lifecycle --

    def start(self):
        self._spawn(self._accept)
        return self

    def stop(self):
        if self._quit.is_set():
            return
        with self._lock:
            self._quit.set()
            socks = [self._listener] + list(self._socks)
        for sock in socks:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._listener.close()
        for thread in list(self._threads):
            thread.join(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads.append(thread)
        thread.start()

    # -- what the server saw --

    @property
    def connections(self):
        with self._lock:
            return list(self._connections)

    @property
    def commands(self):
        with self._lock:
            return list(self._commands)

    def command_names(self):
        return [r.name for r in self.commands]

    def received(self, name):
        return [r for r in self.commands if r.name == name]

    # -- serving --

    def _accept(self):
        while not self._quit.is_set():
            try:
                sock, peer = self._listener.accept()
            except OSError:
                return
            no_delay(sock)
            with self._lock:
                if self._quit.is_set():  # stop() has shut the others down already
                    sock.close()
                    return
                conn = Connection(len(self._connections) + 1, peer, time.monotonic())
                self._connections.append(conn)
                self._socks.add(sock)
            self._spawn(self._serve, sock, conn)

    def _read(self, sock, size):
        data = b''
        while len(data) < size:
            chunk = sock.recv(size - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _serve(self, sock, conn):
        silent = False
        try:
            while not self._quit.is_set():
                length, request_id, _, opcode = struct.unpack('<iiii', self._read(sock, 16))
                if not 16 <= length <= MAX_MESSAGE_BYTES:
                    return
                body = self._read(sock, length - 16)
                if silent:
                    continue
                compressed = opcode == OP_COMPRESSED
                if compressed:
                    opcode, size, compressor = struct.unpack_from('<iiB', body)
                    if compressor != ZLIB:
                        return
                    body = zlib.decompress(body[9:])
                request = self._request(conn, request_id, compressed, *_parse(opcode, body))
                if request.kind == 'hello':
                    self._pause_for_streaming(request)
                data = self._reply_bytes(request)
                if data is None:
                    continue
                sock.sendall(data)
                if request.handshake and conn.handshake is None:
                    conn.handshake = request
                if self.when and self.when(request):
                    if self.then == 'close':
                        return
                    silent = self.then == 'silent'
        except (OSError, EOFError, ValueError, struct.error, zlib.error):
            pass  # the client went away or sent what this server does not read
        finally:
            sock.close()
            with self._lock:
                self._socks.discard(sock)
                conn.closed = time.monotonic()
                self._lock.notify_all()

    def _request(self, conn, request_id, compressed, opcode, flags, db, doc):
        name = next(iter(doc), '')
        with self._lock:
            kind = 'hello' if name in HELLO_NAMES else name
            self._counts[kind] = self._counts.get(kind, 0) + 1
            request = Request(self, conn, request_id, opcode, flags, compressed, db, doc, name,
                              self._counts[kind], time.monotonic())
            self._commands.append(request)
            conn.commands.append(name)
            self._lock.notify_all()
        request.answer = self._answer(request)
        return request

    def _pause_for_streaming(self, request):
        # A streaming heartbeat waits for a change; none comes, so answer after a short wait.
        if 'topologyVersion' in request.doc and 'maxAwaitTimeMS' in request.doc:
            self._quit.wait(min(request.doc['maxAwaitTimeMS'] / 1000.0, 0.5))

    def _answer(self, request):
        if request.kind == 'hello':
            return self.hello(request)
        if request.name == 'createIndexes':
            return dict(CREATED)
        return {'ok': 1.0}

    def hello(self, request):
        """What a current standalone mongod answers to this hello."""
        doc = {}
        if request.doc.get('helloOk'):
            doc['helloOk'] = True
        doc['isWritablePrimary' if request.name == 'hello' else 'ismaster'] = True
        doc.update(maxBsonObjectSize=16 * 1024 * 1024, maxMessageSizeBytes=MAX_MESSAGE_BYTES,
                   maxWriteBatchSize=100000, localTime=datetime.datetime.now(datetime.timezone.utc),
                   logicalSessionTimeoutMinutes=30, connectionId=request.conn.id, minWireVersion=0,
                   maxWireVersion=MAX_WIRE_VERSION, readOnly=False)
        offered = [c for c in self.compression if c in (request.doc.get('compression') or ())]
        if offered:
            doc['compression'] = offered
        doc['ok'] = 1.0
        return doc

    def frame(self, request, doc):
        """`doc` framed as the answer to `request`: OP_REPLY to OP_QUERY, else OP_MSG, compressed
        when the request was."""
        if request.opcode == OP_QUERY:
            data = op_reply(doc, request.request_id)
        else:
            data = op_msg(doc, response_to=request.request_id)
        return op_compressed(data) if request.compressed else data

    def _reply_bytes(self, request):
        if request.flags & MORE_TO_COME:
            return None  # the client expects no answer
        reply = request.answer
        if self.when and self.when(request):
            reply = self.reply(request) if callable(self.reply) else self.reply
        return reply if isinstance(reply, bytes) else self.frame(request, reply)
