"""Hostile and malformed replies, one row per class: whatever the driver makes of them, the operator
gets one clear outcome by the deadline. The rows run at once in setUpClass (the 10,000-member row
alone after them, as it loads the machine), so the class costs about two deadlines."""

import os
import resource
import threading
import urllib.parse
from dataclasses import dataclass, field

from mongo_server import MongoServer
from raw_server import (CREATED, OP_MSG, OP_QUERY, OP_REPLY, Decimal128, KeyedArray, ObjectId,
                        RawServer, Utf8Bytes, encode, every_hello, header, kind0, kind1, nth,
                        op_compressed, op_msg, op_reply)
from tool import (COMPRESSION_NUMBER_CRASH, CONNECT_ERROR, DEADLINE_S, HOSTS_NUMBER_CRASH, MARGIN_S,
                  RUNNER, STEPS, SUCCESS_LINE, ToolTestCase, in_parallel, observe)

MAX_LINE_CHARS = 1100
MAX_RSS_KB = 200 * 1024
MB = 1024 * 1024

SUCCESS = 'success'
FIRST = 'connect or first step'  # a deployment that cannot be used: either is right
EITHER = 'success, or connect or first step'
WELL_FORMED_OK = 'success, or the step whose reply was replaced'

# The createIndexes whose reply a row replaces: one step is done by then, and that step must fail.
N = 2
STEP = N - 1
at_create = nth('createIndexes', N)


@dataclass
class Row:
    expect: object  # SUCCESS, FIRST, EITHER or the index of the step that must fail
    when: object = None  # which replies RawServer replaces (None: none)
    reply: object = None
    then: str = 'serve'
    compression: tuple = ()
    options: dict = field(default_factory=dict)
    uri: object = None  # address -> DB_URI, for the rows on mongo_server.MongoServer
    says: str = None  # text the failure must quote
    crash: object = None  # the driver's known crash that the row provokes, as the sanitizers report it


def reply(build):
    """A replacement from the requestID it answers."""
    return lambda r: build(r.request_id)


def created_msg(response_to, **options):
    return op_msg(CREATED, response_to=response_to, **options)


def relength(bson, delta):
    """BSON bytes whose declared length is off by delta."""
    return (len(bson) + delta).to_bytes(4, 'little', signed=True) + bson[4:]


def compressed(delta, response_to):
    msg = created_msg(response_to)
    return op_compressed(msg, size=len(msg) - 16 + delta)


def near_2gb(r):
    """A header that announces a message of almost 2 GB, and nothing after it."""
    return header(0x7ff00000, r.request_id, OP_REPLY if r.opcode == OP_QUERY else OP_MSG)


def hello_with(fields):
    """Every hello: the usual answer with fields(request) set in it."""
    def build(r):
        doc = {k: v for k, v in r.answer.items() if k != 'ok'}
        doc.update(fields(r))
        doc['ok'] = 1.0
        return doc
    return build


def primary_of(hosts):
    """The answer of the primary of replica set rs0 whose `hosts` is hosts(own address)."""
    return hello_with(lambda r: dict(
        setName='rs0', setVersion=1, electionId=ObjectId(bytes.fromhex('7fffffff0000000000000001')),
        hosts=hosts(r.server.address_string), primary=r.server.address_string,
        me=r.server.address_string, secondary=False))


def failure(errmsg):
    return {'ok': 0.0, 'errmsg': errmsg, 'code': 67, 'codeName': 'CannotCreateIndex'}


def x509(user):
    prefix = urllib.parse.quote(user, safe='') + '@' if user else ''
    return lambda address: 'mongodb://%s%s/TALVO?authMechanism=MONGODB-X509' % (prefix, address)


RS = {'replicaSet': 'rs0'}
ZLIB = dict(compression=('zlib',), options={'compressors': 'zlib'})

ROWS = {
    # the fixture unchanged: nine indexes
    'well-formed replies': Row(SUCCESS),
    # zlib negotiated, every reply compressed and right: the fixture's compression is sound
    'compressed replies': Row(SUCCESS, **ZLIB),
    # OP_MSG checksum present and right: allowed
    'checksum, right CRC-32C': Row(SUCCESS, at_create, reply(lambda i: created_msg(i, checksum='valid'))),
    # OP_MSG checksum present and wrong: the driver does not check it, and the reply under it is a
    # sound `ok: 1`, so taking it is no crash; one clear outcome is what counts
    'checksum, wrong CRC-32C': Row(WELL_FORMED_OK, at_create, reply(lambda i: created_msg(i, checksum='bogus'))),
    # a document sequence that declares more bytes than the message holds
    'kind-1 section overruns the message': Row(STEP, at_create, reply(lambda i: op_msg(
        CREATED, kind1('documents', [{}], size=MB), response_to=i))),
    # the body's BSON length past the end of the message
    'kind-0 document longer than the message': Row(STEP, at_create, reply(lambda i: op_msg(
        kind0(relength(encode(CREATED), 64)), response_to=i))),
    # the body's BSON length short of it (its end falls inside `ok: 1.0`)
    'kind-0 document shorter than the message': Row(STEP, at_create, reply(lambda i: op_msg(
        kind0(relength(encode(CREATED), -4)), response_to=i))),
    # OP_COMPRESSED whose uncompressed size is said to be larger, then smaller, than it is
    'OP_COMPRESSED claims a bigger size': Row(STEP, at_create, reply(lambda i: compressed(64, i)), **ZLIB),
    'OP_COMPRESSED claims a smaller size': Row(STEP, at_create, reply(lambda i: compressed(-8, i)), **ZLIB),
    # ... and sent though the client never asked for compression
    'OP_COMPRESSED not negotiated, bigger size': Row(STEP, at_create, reply(lambda i: compressed(64, i))),
    # a legacy OP_REPLY where an OP_MSG is due
    'OP_REPLY to a createIndexes': Row(STEP, at_create, reply(lambda i: op_reply(CREATED, i))),
    # the connection's hello answer again, as an OP_MSG to the hello (its responseTo, ok: 1),
    # where the createIndexes reply is due: the driver does not match responseTo, and the
    # document says `ok: 1`
    'hello answer again for a createIndexes': Row(WELL_FORMED_OK, at_create, lambda r: op_msg(
        r.conn.handshake.answer, response_to=r.conn.handshake.request_id)),
    # a 2 GB length announced to the monitor, which thus never learns the server
    'length near 2 GB, then silence': Row(FIRST, every_hello, near_2gb, then='silent'),
    'length near 2 GB, then close': Row(FIRST, every_hello, near_2gb, then='close'),
    # every hello refused: server selection retries until the deadline, and the refusal it met is
    # still named then (the row that shows it under Wine, whose TLS accepts any certificate)
    'every hello refused': Row(FIRST, every_hello, {'ok': 0.0, 'errmsg': 'hello refused', 'code': 2},
                               says='deadline exceeded: No suitable servers found: [hello refused]'),
    # hello arrays holding what they must not
    'hosts holds a number': Row(FIRST, every_hello, primary_of(lambda me: [me, 1]), options=RS,
                                crash=HOSTS_NUMBER_CRASH),
    # (the Linux build crashes on it, the Windows build reads past it)
    'compression holds a number': Row(EITHER, every_hello, hello_with(lambda r: {'compression': [2, 'zlib']}),
                                      crash=COMPRESSION_NUMBER_CRASH, **ZLIB),
    # an array keyed "first" rather than "0": its values are sound, so the run may go on or stop,
    # but nothing of the driver's may reach stderr unformatted
    'hosts with bad array keys': Row(EITHER, every_hello, primary_of(lambda me: KeyedArray(first=me)),
                                     options=RS),
    # createIndexes replies whose fields have the wrong type
    'errmsg a document with a huge code': Row(STEP, at_create, {'ok': 0.0, 'errmsg': {'code': 2 ** 62}}),
    'writeConcernError a string': Row(STEP, at_create, dict(CREATED, writeConcernError='boom')),
    # failures without a usable code, that a driver may take for success
    'ok: 0 without a code': Row(STEP, at_create, {'ok': 0.0}),
    'ok: null': Row(STEP, at_create, {'ok': None}),
    'ok: 0 with a code that is a string': Row(STEP, at_create, {'ok': 0.0, 'code': 'x'}),
    # a Decimal128 1 (no server sends one): the types taken are double, int32 and int64
    'ok: Decimal128 1': Row(STEP, at_create, {'ok': Decimal128.ONE},
                            says="the server's reply has no ok: 1"),
    # a proper failure: the server's message reaches the operator
    'ok: 0 with errmsg and code': Row(STEP, at_create, failure('boom'), says='boom'),
    # codes an operator can act on, said with who refused what and what to do
    'a write concern that timed out': Row(STEP, at_create, dict(CREATED, writeConcernError={
        'code': 64, 'codeName': 'WriteConcernFailed', 'errmsg': 'waiting for replication timed out',
        'errInfo': {'wtimeout': True}}), says='made the index FUND_ID_1 on TALVO.product_manual_fund, '
        'but the write concern failed: the members that w= asks for did not confirm it within '
        'wtimeoutMS. Check that those members are up and not lagging, or the w and wtimeoutMS '
        'options in DB_URI; a later run finds the index made. (Write Concern error: waiting for '
        'replication timed out)'),
    # (DB_URI names no user here: the code alone would blame a user's rights)
    'not authorized, and no user in DB_URI': Row(STEP, at_create, {
        'ok': 0.0, 'errmsg': 'not authorized on TALVO to execute command { createIndexes: ... }',
        'code': 13, 'codeName': 'Unauthorized'}, says='refused createIndexes for '
        'TALVO.product_manual_fund (index FUND_ID_1): DB_URI names no user, and the server requires '
        'a login. Add the user name and password to DB_URI'),
    # 1 MB error messages: control characters, bytes that are not UTF-8, a C1 control
    'errmsg of 1 MB of 0x01': Row(STEP, at_create, failure('\x01' * MB)),
    'errmsg of 1 MB of 0xff': Row(STEP, at_create, failure(Utf8Bytes(b'\xff' * MB))),
    'errmsg of U+009B repeated': Row(STEP, at_create, failure('\u009b' * (MB // 2))),
    # X.509 is TLS's: asked for on a plain connection, with and without a subject
    'X.509 without TLS, with subject': Row(FIRST, uri=x509('CN=client,O=ensure-indexes')),
    'X.509 without TLS, no subject': Row(FIRST, uri=x509(None)),
}

# The primary of a replica set of 10,000 members, the others refusing at once (nothing listens on
# port 1): memory. Writing to the primary, or giving up by the deadline, are both right.
MEMBERS = 10000
MEMORY_ROW = '10,000 members'
ROWS[MEMORY_ROW] = Row(EITHER, every_hello, primary_of(
    lambda me: [me] + ['127.1.%d.%d:1' % (i // 250, i % 250 + 1) for i in range(MEMBERS - 1)]),
    options=RS)


class TreePeaks:
    """Every 50 ms or so, for each child of this process: the sum of the peak RSS (VmHWM) of it
    and of its descendants, the highest seen (kB). A peak outlives the moment it was reached, so a
    run that lasts a second is measured whole; one of a few hundred ms may be missed altogether."""

    def __init__(self):
        self.peaks = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    @staticmethod
    def _read(path):
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ''

    def _sample(self):
        me = os.getpid()
        while not self._stop.wait(0.05):
            children = {}
            for entry in os.listdir('/proc'):
                stat = self._read('/proc/%s/stat' % entry) if entry.isdigit() else ''
                if stat:
                    children.setdefault(int(stat.rsplit(')', 1)[1].split()[1]), []).append(int(entry))
            for top in children.get(me, []):
                tree, total = [top], 0
                while tree:
                    pid = tree.pop()
                    tree += children.get(pid, [])
                    for line in self._read('/proc/%d/status' % pid).splitlines():
                        if line.startswith('VmHWM:'):
                            total += int(line.split()[1])
                if total:  # else already a zombie, or not yet the tool
                    self.peaks[top] = max(self.peaks.get(top, 0), total)


def run_row(row):
    if row.uri:
        server = MongoServer().start()
        return observe(server, uri=row.uri(server.address_string))
    server = RawServer(row.when, row.reply, row.then, row.compression).start()
    return observe(server, expect_report=row.crash, **row.options)


def measured(rows):
    """Run the rows at once; each result gets `peak_kb`, its process tree's peak RSS, or None."""
    children_before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    with TreePeaks() as tree:
        runs = in_parallel({name: (lambda row=row: run_row(row)) for name, row in rows.items()})
    # Alone, the largest process that the rows' tools waited for is theirs (Linux counts kB).
    children_after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    for r in runs.values():
        if not isinstance(r, BaseException):
            r.peak_kb = tree.peaks.get(r.tool.proc.pid)
            if len(rows) == 1 and children_after > children_before:
                r.peak_kb = max(r.peak_kb or 0, children_after)
    return runs


class DriverFaultTest(ToolTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.runs = measured({name: row for name, row in ROWS.items() if name != MEMORY_ROW})
        cls.runs.update(measured({MEMORY_ROW: ROWS[MEMORY_ROW]}))

    def assertOneOutcome(self, r, row):
        """Exit 0, the outcome the row calls for, one short ❌ line last, by the deadline."""
        tool = r.tool
        seen = 'exit %s, prompt at %s s, exit at %s s; stderr ends %r' % (
            tool.exit_code, r.prompt_at, r.exited_at, tool.stderr[-600:])
        self.assertEqual(tool.exit_code, 0, seen)
        messages = tool.messages()  # stderr is nothing but log lines
        self.assertTrue(messages, seen)
        last = messages[-1]
        expect = row.expect
        if expect == EITHER:
            expect = SUCCESS if last == SUCCESS_LINE else FIRST
        elif expect == WELL_FORMED_OK:
            expect = SUCCESS if last == SUCCESS_LINE else STEP
        creates = [c.doc.get('createIndexes') for c in r.server.received('createIndexes')]
        collections = [s[1] for s in STEPS]
        if expect == SUCCESS:
            self.assertEqual(last, SUCCESS_LINE, seen)
            self.assertSucceeded(tool, r.uri)
            self.assertEqual(creates, collections)
        elif expect == FIRST and last.startswith(CONNECT_ERROR):
            self.assertConnectFailed(tool, r.uri)
            self.assertEqual(creates, [])
        else:
            self.assertTrue(last.startswith('❌ '), 'no failure line: ' + seen)
            step = 0 if expect == FIRST else expect
            message = self.assertFailedAt(tool, r.uri, step)
            # Nothing is sent after the failed step: its own command, or none if it never left.
            self.assertIn(creates, (collections[:step], collections[:step + 1]))
            if row.when is at_create:
                self.assertEqual(creates, collections[:N])
            if row.says:
                self.assertIn(row.says, message)
        self.assertLessEqual(len(last), MAX_LINE_CHARS, last[:200])
        self.assertIsNotNone(r.prompt_at, seen)
        self.assertLessEqual(r.prompt_at, DEADLINE_S + MARGIN_S, seen)
        self.assertIsNotNone(r.exited_at, seen)
        self.assertLessEqual(r.exited_at - r.prompt_at, MARGIN_S, 'exit after end of input')

    def test_each_hostile_reply_gives_one_clear_outcome(self):
        for name, row in ROWS.items():
            with self.subTest(name):
                self.assertOneOutcome(self.result(name), row)

    def test_peak_memory_of_the_process_tree(self):
        if RUNNER:
            self.skipTest('the memory of a process under %s is not the tool\'s own' % RUNNER[0])
        for name in ROWS:
            with self.subTest(name):
                r = self.result(name)
                peak = r.peak_kb
                if r.exited_at is None or r.exited_at > 1.0:
                    self.assertIsNotNone(peak, 'a run of seconds was never sampled')
                if peak is not None:
                    self.assertLessEqual(peak, MAX_RSS_KB, '%d MB' % (peak // 1024))
