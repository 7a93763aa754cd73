#!/usr/bin/python3
"""A scripted MongoDB server for the ensure-indexes end-to-end tests, built on MockupDB.

It speaks the wire protocol through MockupDB's request parsing and replies, answers like a
current mongod (handshake, PLAIN on $external, SCRAM, createIndexes with the server's real conflict
rules, endSessions) and records every command and connection so that tests can check what
reached the server. Faults (hangs, delays, dropped connections, silence, TLS) are set per server.

As a program it starts a server or a two-member replica set on loopback, prints the connection
string on its first stdout line and serves until SIGTERM/SIGINT.
"""

import argparse
import base64
import datetime
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from collections import Counter, OrderedDict
from dataclasses import dataclass, field

import bson
import mockupdb

import scram
from raw_server import no_delay

MAX_WIRE_VERSION = 17  # MongoDB 6.0
HELLO_NAMES = ('hello', 'isMaster', 'ismaster')
# What an unauthenticated connection may run on a server that requires authentication.
OPEN_COMMANDS = HELLO_NAMES + ('saslStart', 'saslContinue', 'endSessions')
_HANG_UP = object()


@dataclass
class Connection:
    """One accepted TCP connection, as the server saw it."""
    id: int
    peer: tuple
    opened: float  # time.monotonic()
    closed: float = None
    authenticated: bool = False
    mechanism: str = None  # the mechanism that authenticated it
    tls: str = None  # the TLS version, once a handshake completed
    tls_resumed: bool = False  # that handshake resumed an earlier session


@dataclass
class Received:
    """One command as it reached the server."""
    name: str
    db: str
    doc: OrderedDict
    connection: int  # Connection.id
    at: float  # time.monotonic()


@dataclass
class _Index:
    name: str
    key: list  # [(field, direction)], in order
    options: dict = field(default_factory=dict)

    def shell(self):
        doc = OrderedDict(v=2, key=OrderedDict(self.key), name=self.name)
        doc.update(self.options)
        return _shell(doc)


def _shell(value):
    """Render a value the way the server prints BSON in its error messages."""
    if isinstance(value, dict):
        return '{ ' + ', '.join('%s: %s' % (k, _shell(v)) for k, v in value.items()) + ' }' if value else '{}'
    if isinstance(value, bool):
        return 'true' if value else 'false'
    if isinstance(value, str):
        return json.dumps(value)
    if isinstance(value, float) and value.is_integer():
        return '%.1f' % value
    return str(value)


def _error(code, code_name, errmsg):
    return OrderedDict(ok=0.0, errmsg=errmsg, code=code, codeName=code_name)


_held_ports = {}  # port -> the socket that keeps it bound, not listening


def _hold(port, reuse=False):
    """Binds `port` (0: any free one) on loopback without listening, and keeps it bound."""
    s = socket.socket()
    if reuse:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(('127.0.0.1', port))
    except OSError:
        s.close()
        raise
    port = s.getsockname()[1]
    _held_ports[port] = s
    return port


def free_port():
    """A loopback port with nothing listening on it, until release_port(): the socket stays bound
    (connections to it are refused), so no server of a test running at the same time can be handed
    the port and answer in its place."""
    return _hold(0)


def release_port(port):
    """Lets a server of this test bind a port from free_port()."""
    _held_ports.pop(port).close()


def _hold_port(port):
    """Keeps a stopped server's port held as free_port() does, for the rest of the process: no
    server of a test running at the same time is handed the port while a seed list or a replica
    set's hosts still name it (that server would answer in the stopped one's place)."""
    if not port or port in _held_ports:
        return
    try:
        _hold(port, reuse=True)  # beside the stopped server's closed connections
    except OSError:  # taken already: nothing left to keep
        pass


def _begins_tls(sock):
    """Whether the client's first bytes are a TLS handshake record's (type 22, version 3.x)."""
    return sock.recv(2, socket.MSG_PEEK | socket.MSG_WAITALL) == b'\x16\x03'


def _read_what_came(sock, quiet_s=0.1):
    """Reads and drops what the peer sends until it is quiet for `quiet_s` or closes."""
    sock.settimeout(quiet_s)
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


class MongoServer(mockupdb.MockupDB):
    """One scripted mongod on 127.0.0.1 with an ephemeral port.

    user/password: require authentication as this user, by one of `mechanisms` (PLAIN, SCRAM-SHA-1,
        SCRAM-SHA-256) against `auth_db` ($external for PLAIN, else admin by default);
        `speculative`: answer a speculativeAuthenticate inside the hello; `scram_iterations`: text
        that SCRAM's server-first message gives as the iteration count (e.g. 'abc'); `auth_errmsg`:
        the errmsg of a refused authentication.
    tls: (certfile, keyfile) to serve TLS only.
    silent: accept connections, read and never answer anything.
    delay: seconds before every reply; create_delay / hello_delay: extra seconds before each
        createIndexes / hello reply.
    hang_on / close_on: never answer / close the connection on the N-th createIndexes (1-based).
    trickle_on: send the N-th createIndexes reply one byte at a time, TRICKLE_S apart (over TLS, a
    record per byte), so that a reader never times out and never gets the whole reply.
    role: 'standalone' or 'mongos' (hello answers msg "isdbgrid"); a ReplicaSet sets its own.
    step_down_on: as a replica set's primary, step down at the N-th createIndexes, which then
        fails with NotWritablePrimary as every later one does.
    max_wire_version: the newest wire version its hellos claim (6: MongoDB 3.6).
    """

    def __init__(self, *, user=None, password=None, tls=None, silent=False, delay=0.0,
                 create_delay=0.0, hello_delay=0.0, hang_on=None, close_on=None, trickle_on=None,
                 mechanisms=('PLAIN',), auth_db=None, speculative=True, scram_iterations=None,
                 auth_errmsg='Authentication failed.', role='standalone', step_down_on=None,
                 max_wire_version=MAX_WIRE_VERSION):
        super().__init__(request_timeout=int(1e6), max_wire_version=max_wire_version)
        self.max_wire_version = max_wire_version
        self._address = ('127.0.0.1', None)
        self.user, self.password = user, password
        self.auth_errmsg = auth_errmsg
        self.silent = silent
        self.delay, self.create_delay, self.hello_delay = delay, create_delay, hello_delay
        self.hang_on, self.close_on, self.trickle_on = hang_on, close_on, trickle_on
        self._init_scram(mechanisms, auth_db, speculative)
        self.scram_iterations = scram_iterations
        self.role = role  # or 'primary' / 'secondary' when a ReplicaSet owns it
        self.step_down_on = step_down_on
        self.host_name = None  # the name that hellos give this member, when not its address
        self.announced = None  # host:port that hellos give this member instead (a proxy's)
        self.replica_set = None
        self._tls = None
        if tls:
            self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._tls.load_cert_chain(*tls)
        self._quit = threading.Event()
        self._changed = threading.Condition()
        self._connections = []
        self._commands = []
        self._indexes = {}  # (db, collection) -> [_Index]
        self._creates = 0

    # -- lifecycle ----------------------------------------------------------------------------

    def start(self):
        self.run()
        return self

    def stop(self):
        # Wake handlers that sleep or hang, and the accept loop, before MockupDB closes the sockets.
        self._quit.set()
        self._stopped = True
        try:
            self._listening_sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._accept_thread.join(5)
        super().stop()
        _hold_port(self._address[1])

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- what the server saw ------------------------------------------------------------------

    @property
    def connections(self):
        with self._changed:
            return list(self._connections)

    @property
    def commands(self):
        with self._changed:
            return list(self._commands)

    def command_names(self):
        return [c.name for c in self.commands]

    def received(self, name):
        return [c for c in self.commands if c.name == name]

    def wait_for(self, predicate, timeout):
        """Wait until predicate(server) is true; returns its last value."""
        end = time.monotonic() + timeout
        with self._changed:
            while True:
                value = predicate(self)
                left = end - time.monotonic()
                if value or left <= 0:
                    return value
                self._changed.wait(left)

    # -- index state --------------------------------------------------------------------------

    def seed_index(self, collection, key, name, db='TALVO'):
        """Pre-create an index, as if an earlier client had made it."""
        with self._changed:
            indexes = self._indexes.setdefault((db, collection), [_Index('_id_', [('_id', 1)])])
            indexes.append(_Index(name, list(OrderedDict(key).items())))

    # -- serving ------------------------------------------------------------------------------

    def _accept_loop(self):
        # Replaces MockupDB's loop, which polled once a second and so made every stop() wait.
        while not self._stopped:
            try:
                sock, peer = self._listening_sock.accept()
            except OSError:
                return
            no_delay(sock)
            thread = threading.Thread(target=self._server_loop, args=(sock, peer), daemon=True)
            self._server_threads[thread] = None
            self._server_socks[sock] = None
            thread.start()

    def _server_loop(self, sock, peer):
        # Replaces MockupDB's loop: it held the server lock while replying, which serialised
        # delays across connections, and it kept no record of connections.
        with self._changed:
            conn = Connection(len(self._connections) + 1, peer, time.monotonic())
            self._connections.append(conn)
            self._changed.notify_all()
        try:
            if self._tls:
                if not _begins_tls(sock):
                    # As a TLS-only server does: no answer, the connection closed. What the
                    # client sent is read first, for an orderly close: with bytes unread the
                    # close is a reset, which Wine's sockets now and then fail to report, and
                    # the client then waits out its timeout.
                    _read_what_came(sock)
                    return
                sock = self._tls.wrap_socket(sock, server_side=True)
                self._server_socks[sock] = None  # so that stop() shuts it down
                conn.tls, conn.tls_resumed = sock.version(), sock.session_reused
            while not self._quit.is_set():
                if self.silent:
                    if not sock.recv(65536):
                        break
                    continue
                request = mockupdb.mock_server_receive_request(sock, self)
                if not self._dispatch(conn, request):
                    break
        except (OSError, ValueError, NotImplementedError, AssertionError):
            pass  # the peer went away, failed the TLS handshake or sent garbage
        finally:
            sock.close()
            with self._changed:
                conn.closed = time.monotonic()
                self._changed.notify_all()

    def _dispatch(self, conn, request):
        """Answer one request; False once the connection is to be dropped."""
        doc = request.doc
        if '$query' in doc:  # legacy OP_QUERY wrapping
            doc = doc['$query']
        name = next(iter(doc), '')
        with self._changed:
            self._commands.append(Received(name, request.namespace, doc, conn.id, time.monotonic()))
            self._changed.notify_all()
        reply = self._answer(conn, name, request.namespace, doc)
        if reply is None:
            return True  # hang: keep reading, never answer
        if reply is _HANG_UP:
            request.hangup()
            return False
        if getattr(request, 'flags', 0) & mockupdb.OP_MSG_FLAGS['moreToCome']:
            return True  # the client expects no answer (e.g. a fire-and-forget endSessions)
        wait = (self.delay + (self.create_delay if name == 'createIndexes' else 0)
                + (self.hello_delay if name in HELLO_NAMES else 0))
        if wait and self._quit.wait(wait):
            return False
        if name == 'createIndexes' and self._creates == self.trickle_on:
            request._client = _Trickle(request._client, self._quit)
        request.replies(reply)
        return True

    def _answer(self, conn, name, db, doc):
        if name in HELLO_NAMES:
            return self._hello(conn, name, doc)
        if name == 'saslStart':
            return self._sasl_start(conn, db, doc)
        if name == 'saslContinue':
            return self._sasl_continue(conn, doc)
        if self.user is not None and not conn.authenticated and name not in OPEN_COMMANDS:
            return _error(13, 'Unauthorized', 'command %s requires authentication' % name)
        if name == 'createIndexes':
            return self._create_indexes(db, doc)
        if name == 'endSessions':
            return OrderedDict(ok=1.0)
        return _error(59, 'CommandNotFound', "no such command: '%s'" % name)

    def _hello(self, conn, name, doc):
        writable = self.role != 'secondary'
        reply = OrderedDict()
        if doc.get('helloOk'):
            reply['helloOk'] = True
        reply['isWritablePrimary' if name == 'hello' else 'ismaster'] = writable
        rs = self.replica_set
        if rs:
            # No topologyVersion: monitors then poll rather than stream.
            reply.update(
                setName=rs.name, setVersion=1,
                hosts=[m.member_name for m in rs.members] + rs.extra_hosts,
                primary=rs.primary.member_name, me=self.member_name, secondary=not writable)
            if writable:
                reply['electionId'] = bson.ObjectId('7fffffff%016x' % rs.term)
        if self.role == 'mongos':
            reply['msg'] = 'isdbgrid'
        reply.update(
            maxBsonObjectSize=16 * 1024 * 1024, maxMessageSizeBytes=48000000, maxWriteBatchSize=100000,
            localTime=datetime.datetime.now(datetime.timezone.utc), logicalSessionTimeoutMinutes=30,
            connectionId=conn.id, minWireVersion=0, maxWireVersion=self.max_wire_version, readOnly=False)
        if self.user is not None and doc.get('saslSupportedMechs') == self.auth_db + '.' + self.user:
            reply['saslSupportedMechs'] = list(self.mechanisms)
        speculative = doc.get('speculativeAuthenticate')
        if (self.speculative and isinstance(speculative, dict)
                and speculative.get('mechanism') in scram.MECHANISMS):
            answer = self._sasl_start(conn, speculative.get('db', ''), speculative)
            if answer.get('ok'):  # a failed attempt is left out, as MongoDB does
                answer.pop('ok')
                reply['speculativeAuthenticate'] = answer
        reply['ok'] = 1.0
        return reply

    @property
    def member_name(self):
        """host:port as a replica set's hellos name this member."""
        if self.announced:
            return self.announced
        return '%s:%d' % (self.host_name, self.port) if self.host_name else self.address_string

    def _init_scram(self, mechanisms, auth_db, speculative):
        self.mechanisms = tuple(mechanisms)
        self.auth_db = auth_db or ('$external' if 'PLAIN' in self.mechanisms else 'admin')
        self.speculative = speculative
        self._credentials = {}
        if self.user is not None:
            self._credentials = {m: scram.Credential(m, self.user, self.password)
                                 for m in self.mechanisms if m in scram.MECHANISMS}
        self._conversations = {}  # Connection.id -> scram.Conversation in progress

    def _authenticated(self, conn, mechanism):
        with self._changed:
            conn.authenticated, conn.mechanism = True, mechanism
            self._conversations.pop(conn.id, None)
            self._changed.notify_all()

    def _sasl_start(self, conn, db, doc):
        mechanism = doc.get('mechanism')
        if mechanism in scram.MECHANISMS:
            credential = self._credentials.get(mechanism) if db == self.auth_db else None
            conversation = scram.Conversation(
                mechanism, lambda user: credential if user == self.user else None,
                skip_empty=bool((doc.get('options') or {}).get('skipEmptyExchange')),
                iterations=self.scram_iterations)
            self._conversations[conn.id] = conversation
            return self._sasl_step(conn, conversation, conversation.first, doc)
        payload = doc.get('payload', b'')
        if isinstance(payload, str):  # libmongoc sends PLAIN's payload base64-encoded as a string
            try:
                payload = base64.b64decode(payload, validate=True)
            except ValueError:
                payload = b''
        expected = None
        if self.user is not None:
            expected = b'\0' + self.user.encode() + b'\0' + self.password.encode()
        if (db == self.auth_db and mechanism == 'PLAIN' and 'PLAIN' in self.mechanisms
                and bytes(payload) == expected):
            self._authenticated(conn, 'PLAIN')
            return OrderedDict(conversationId=1, done=True, payload=b'', ok=1.0)
        return _error(18, 'AuthenticationFailed', self.auth_errmsg)

    def _sasl_continue(self, conn, doc):
        conversation = self._conversations.get(conn.id)
        if conversation is None or doc.get('conversationId') != 1:
            return _error(17, 'ProtocolError', 'No SASL session state found')
        if conversation.done:  # the client's empty message after the server's signature
            self._authenticated(conn, conversation.mechanism)
            return OrderedDict(conversationId=1, done=True, payload=b'', ok=1.0)
        return self._sasl_step(conn, conversation, conversation.final, doc)

    def _sasl_step(self, conn, conversation, step, doc):
        try:
            payload = step(doc.get('payload', b''))
        except scram.AuthenticationFailed:
            self._conversations.pop(conn.id, None)
            return _error(18, 'AuthenticationFailed', self.auth_errmsg)
        done = conversation.done and conversation.skip_empty
        if done:
            self._authenticated(conn, conversation.mechanism)
        return OrderedDict(conversationId=1, done=done, payload=payload, ok=1.0)

    def _create_indexes(self, db, doc):
        with self._changed:
            self._creates += 1
            nth = self._creates
        if nth == self.hang_on:
            return None
        if nth == self.close_on:
            return _HANG_UP
        if nth == self.step_down_on and self.replica_set:
            self.replica_set.step_down()
        if self.role == 'secondary':
            return _error(10107, 'NotWritablePrimary', 'not primary')
        collection, requested = doc.get('createIndexes'), doc.get('indexes')
        if not isinstance(collection, str) or not collection:
            return _error(73, 'InvalidNamespace', "Invalid namespace specified '%s.%s'"
                          % (db, collection if isinstance(collection, str) else ''))
        if not isinstance(requested, list):
            return _error(40414, 'Location40414',
                          "BSON field 'createIndexes.indexes' is missing but a required field")
        if not requested:
            return _error(2, 'BadValue', 'Must specify at least one index to create')
        with self._changed:
            existing = self._indexes.get((db, collection))
            current = list(existing or [_Index('_id_', [('_id', 1)])])
            before = len(current)
            for entry in requested:
                key, name = entry.get('key'), entry.get('name')
                # A current server refuses these; the words of the last one are ours.
                if not isinstance(key, dict) or not key:
                    return _error(14, 'TypeMismatch', "'key' option must be specified as an object")
                if not isinstance(name, str) or not name:
                    return _error(9, 'FailedToParse',
                                  "Error in index %s :: caused by :: The 'name' field is a "
                                  'required property of an index' % _shell(entry))
                wanted = _Index(name, list(key.items()),
                                {k: v for k, v in entry.items() if k not in ('key', 'name', 'v')})
                same_name = next((i for i in current if i.name == name), None)
                if same_name:
                    if same_name.key != wanted.key:
                        return _error(
                            86, 'IndexKeySpecsConflict',
                            'An existing index has the same name as the requested index. When index '
                            'names are not specified, they are auto generated and can cause conflicts. '
                            'Please refer to our documentation. Requested index: %s, existing index: %s'
                            % (wanted.shell(), same_name.shell()))
                    if same_name.options != wanted.options:
                        return _error(
                            85, 'IndexOptionsConflict',
                            'An equivalent index already exists with the same name but different '
                            'options. Requested index: %s, existing index: %s'
                            % (wanted.shell(), same_name.shell()))
                    continue
                same_key = next((i for i in current if i.key == wanted.key), None)
                if same_key:
                    return _error(85, 'IndexOptionsConflict',
                                  'Index already exists with a different name: %s' % same_key.name)
                current.append(wanted)
            if len(current) == before:
                return OrderedDict(numIndexesBefore=before, numIndexesAfter=before,
                                   note='all indexes already exist', ok=1.0)
            self._indexes[(db, collection)] = current
            return OrderedDict(numIndexesBefore=before, numIndexesAfter=len(current),
                               createdCollectionAutomatically=existing is None, ok=1.0)


TRICKLE_S = 0.5


class _Trickle:
    """A socket whose sendall() gives out one byte every TRICKLE_S seconds, until the server stops."""

    def __init__(self, sock, quit_event):
        self._sock, self._quit = sock, quit_event

    def sendall(self, data):
        for i in range(len(data)):
            if self._quit.wait(TRICKLE_S):
                raise OSError('server stopped')
            self._sock.sendall(data[i:i + 1])

    def __getattr__(self, name):
        return getattr(self._sock, name)


class TricklingPeer:
    """Accepts TCP connections on 127.0.0.1 and answers whatever arrives with `prefix`, then one
    byte every TRICKLE_S seconds for ever: a peer that keeps a reader waiting without ever letting its
    timeout expire. The default prefix opens a 16 KiB TLS handshake record, as a server that sends its
    certificate one byte at a time would. With `close`, it closes the connection after the prefix
    instead, as a server of another protocol does after its answer."""

    def __init__(self, prefix=b'\x16\x03\x03\x40\x00', close=False):
        self.prefix, self.close = prefix, close
        self.connections = 0
        self._quit = threading.Event()
        self._sock = socket.create_server(('127.0.0.1', 0))
        self.address_string = '127.0.0.1:%d' % self._sock.getsockname()[1]
        self._threads = []

    def start(self):
        thread = threading.Thread(target=self._accept, daemon=True)
        thread.start()
        self._threads.append(thread)
        return self

    def stop(self):
        self._quit.set()
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()

    def _accept(self):
        while not self._quit.is_set():
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            no_delay(conn)
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            try:
                conn.recv(65536)
                conn.sendall(self.prefix)
                if self.close:
                    return
                while not self._quit.wait(TRICKLE_S):
                    conn.sendall(b'\0')
            except OSError:
                pass


class ReplicaSet:
    """Two MongoServers forming replica set `name`: a primary and a secondary.

    step_down_on: the primary steps down at its N-th createIndexes, the secondary takes over.
    host_names: the names that hellos give the two members (they resolve to 127.0.0.1).
    extra_hosts: further members that the hellos name (down, silent or unresolvable ones, say).
    """

    def __init__(self, name='rs0', step_down_on=None, host_names=None, extra_hosts=(),
                 **server_options):
        self.name = name
        self.term = 1  # the primary's electionId grows with each election, as drivers expect
        self.extra_hosts = list(extra_hosts)
        self.primary = MongoServer(step_down_on=step_down_on, **server_options)
        self.secondary = MongoServer(**server_options)
        self.members = [self.primary, self.secondary]
        for member, host_name in zip(self.members, host_names or ()):
            member.host_name = host_name

    def step_down(self):
        """The primary becomes a secondary and the other member the primary."""
        old, new = self.primary, self.secondary
        old.role, new.role = 'secondary', 'primary'
        self.primary, self.secondary = new, old
        self.term += 1

    def start(self):
        for member, role in zip(self.members, ('primary', 'secondary')):
            member.role, member.replica_set = role, self
            member.start()
        return self

    def stop(self):
        for member in self.members:
            member.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def connection_string(hosts, user=None, password=None, db='TALVO', mechanism='PLAIN',
                      scheme='mongodb', **options):
    """scheme://[user:password@]hosts/db[?options]. With a user: PLAIN on $external, another
    authMechanism, or (mechanism None) none, for the driver to choose."""
    userinfo = ''
    if user is not None:
        userinfo = urllib.parse.quote(user, safe='') + ':' + urllib.parse.quote(password, safe='') + '@'
        if mechanism == 'PLAIN':
            options = dict(authMechanism='PLAIN', authSource='$external', **options)
        elif mechanism:
            options = dict(authMechanism=mechanism, **options)
    query = urllib.parse.urlencode(options, safe='')
    return '%s://%s%s/%s%s' % (scheme, userinfo, ','.join(hosts), db, '?' + query if query else '')


class TestPki:
    """Certificates made with openssl in `directory`: a trusted CA with a server certificate for
    localhost/127.0.0.1 (and any further `names`), and an unrelated CA with a server certificate
    of its own; `elsewhere_server`, the trusted CA's certificate for another name alone."""

    def __init__(self, directory, names=()):
        self.dir = directory
        self.names = tuple(names)
        self.ca, self.server = self._ca('trusted')
        self.untrusted_ca, self.untrusted_server = self._ca('untrusted')
        self.elsewhere_server = self._server('trusted', 'elsewhere', ['DNS:elsewhere.test'])

    def _openssl(self, *args):
        subprocess.run(('openssl',) + args, cwd=self.dir, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def _ca(self, prefix):
        ec = ('-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes')
        self._openssl('req', '-x509', *ec, '-keyout', prefix + '-ca.key', '-out', prefix + '-ca.pem',
                      '-days', '2', '-subj', '/CN=ensure-indexes %s test CA' % prefix,
                      '-addext', 'basicConstraints=critical,CA:TRUE',
                      '-addext', 'keyUsage=critical,keyCertSign,cRLSign')
        names = ['DNS:localhost', 'IP:127.0.0.1'] + ['DNS:' + n for n in self.names]
        return os.path.join(self.dir, prefix + '-ca.pem'), self._server(prefix, 'server', names)

    def _server(self, ca, name, alt_names):
        """(certificate, key) of a server certificate for `alt_names`, signed by the CA `ca`."""
        ec = ('-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes')
        prefix = '%s-%s' % (ca, name)
        self._openssl('req', '-new', *ec, '-keyout', prefix + '.key', '-out', prefix + '.csr',
                      '-subj', '/CN=' + alt_names[0].split(':', 1)[1])
        ext = os.path.join(self.dir, prefix + '.ext')
        with open(ext, 'w') as f:
            f.write('subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n'
                    % ','.join(alt_names))
        self._openssl('x509', '-req', '-in', prefix + '.csr', '-CA', ca + '-ca.pem',
                      '-CAkey', ca + '-ca.key', '-CAcreateserial', '-days', '2',
                      '-extfile', ext, '-out', prefix + '.pem')
        return os.path.join(self.dir, prefix + '.pem'), os.path.join(self.dir, prefix + '.key')


def _stats(servers):
    members = []
    for server in servers:
        names = server.command_names()
        members.append(OrderedDict(address=server.address_string, role=server.role,
                                   connections_accepted=len(server.connections),
                                   commands=names, command_counts=dict(Counter(names))))
    names = [n for m in members for n in m['commands']]
    return OrderedDict(connections_accepted=sum(m['connections_accepted'] for m in members),
                       command_counts=dict(Counter(names)), members=members)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description='Serve a scripted MongoDB on 127.0.0.1. The first line on stdout is the '
                    'connection string to use; serves until SIGTERM or SIGINT.')
    parser.add_argument('--replica-set', action='store_true',
                        help='start a two-member replica set (primary and secondary)')
    parser.add_argument('--user', help='require PLAIN authentication on $external as this user')
    parser.add_argument('--password', default=os.environ.get('MONGO_SERVER_PASSWORD'),
                        help='the password of --user (default: $MONGO_SERVER_PASSWORD, which keeps it '
                             'out of the process list)')
    parser.add_argument('--delay-ms', type=int, default=0, metavar='N',
                        help='wait N ms before every reply, as a distant cluster would')
    parser.add_argument('--stats', metavar='FILE',
                        help='on exit, write JSON: connections accepted and commands received, in order')
    args = parser.parse_args(argv)
    if (args.user is None) != (args.password is None):
        parser.error('--user and --password go together')

    options = dict(user=args.user, password=args.password, delay=args.delay_ms / 1000.0)
    if args.replica_set:
        deployment = ReplicaSet(**options).start()
        servers, extra = deployment.members, {'replicaSet': deployment.name}
    else:
        deployment = MongoServer(**options).start()
        servers, extra = [deployment], {}

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    print(connection_string([s.address_string for s in servers], args.user, args.password, **extra),
          flush=True)
    while not done.wait(3600):
        pass
    deployment.stop()
    if args.stats:
        with open(args.stats, 'w') as f:
            json.dump(_stats(servers), f, indent=1)
            f.write('\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
