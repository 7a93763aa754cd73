"""A broken deployment and a hostile network: one bad member does not stop a run that the primary can
serve, and whatever stalls below the tool, the operator has the outcome by the deadline. The cases of
a class run at once in its setUpClass, so each class costs about one deadline."""

import socket
import unittest

from dns_server import DnsServer
from mongo_server import MongoServer, ReplicaSet, TricklingPeer
from tool import (CONNECT_ERROR, DEADLINE_S, MARGIN_S, RUNNER, STEPS, ToolTestCase, free_port, in_parallel,
                  observe, private_resolver_unavailable, step_error)

NO_PRIVATE_RESOLVER = private_resolver_unavailable()

# Far below the deadline: a bad member must cost next to nothing (3 s; more under the sanitizers,
# whose margin is wider).
RIDE_THROUGH_S = 2.0 + MARGIN_S
# About the operator's limit on a failure line: the start is kept, the rest said to be cut.
MAX_LINE_CHARS = 1100
SEEDS = 2000


def with_bad_member(bad_host):
    """A replica set whose hellos name a third member at `bad_host`."""
    def run():
        rs = ReplicaSet(extra_hosts=[bad_host]).start()
        try:
            r = observe(None, hosts=[m.address_string for m in rs.members])
            r.rs = rs
            return r
        finally:
            rs.stop()
    return run


def with_silent_member():
    silent = MongoServer(silent=True).start()
    try:
        return with_bad_member(silent.address_string)()
    finally:
        silent.stop()


def with_silent_router():
    """Two mongos seeds: one answers, the other never does."""
    router, silent = MongoServer(role='mongos').start(), MongoServer(silent=True).start()
    try:
        r = observe(None, hosts=[router.address_string, silent.address_string])
        r.router = router
        return r
    finally:
        router.stop()
        silent.stop()


def with_dns(uri, **dns_options):
    """The tool with a name server of its own that never answers, or answers late: what it has
    to resolve (a host, or the SRV and TXT records of mongodb+srv://) waits past the deadline."""
    def run():
        # As patient as two name servers at the C library's defaults (5 s a query, twice each).
        dns = DnsServer(resolver_options=('timeout:10', 'attempts:2'), **dns_options)
        dns.add_srv('_mongodb._tcp.rs.faults.test', 'db.faults.test', free_port())
        dns.add_a('db.faults.test')
        dns.start()
        try:
            return observe(None, uri=uri, resolver=dns.resolv_conf)
        finally:
            dns.stop()
    return run


def with_dropping_addresses():
    """A host name with three addresses, each of which drops the connection attempt: a listener
    whose accept queue is full lets a new connection's SYN go unanswered."""
    listeners, fillers = [], []
    port = 0
    for i in range(3):
        listener = socket.socket()
        listener.bind(('127.0.9.%d' % (i + 1), port))
        port = listener.getsockname()[1]
        listener.listen(0)
        listeners.append(listener)
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(listener.getsockname())
            fillers.append(filler)
    dns = DnsServer(resolver_options=('timeout:10', 'attempts:2'))
    for listener in listeners:
        dns.add_a('drop.faults.test', listener.getsockname()[0])
    dns.start()
    try:
        return observe(None, hosts=['drop.faults.test:%d' % port], resolver=dns.resolv_conf)
    finally:
        dns.stop()
        for s in listeners + fillers:
            s.close()


def refused_seeds():
    """Distinct loopback addresses on port 1, where nothing listens: each refuses at once."""
    return observe(None, hosts=['127.0.%d.%d:1' % (i // 250, i % 250 + 1) for i in range(SEEDS)])


class FaultTestCase(ToolTestCase):

    def assertEndedAtTheDeadline(self, r, step):
        """The failure line by the deadline, naming `step` (None: connecting itself; a tuple: any
        of these), and the exit right after it (stdin is closed)."""
        self.assertTookDeadline(r.failed_at, 'failure line')
        self.assertIsNotNone(r.exited_at, 'the tool never exited')
        self.assertLessEqual(r.exited_at - r.failed_at, MARGIN_S, 'exit after end of input')
        steps = step if isinstance(step, tuple) else (step,)
        last = r.tool.messages()[-1]
        if None in steps and last.startswith(CONNECT_ERROR):
            self.assertConnectFailed(r.tool, r.uri)
        else:
            failed = next((s for s in steps if s is not None and last.startswith(step_error(s))), None)
            self.assertIsNotNone(failed, last)
            last = self.assertFailedAt(r.tool, r.uri, failed)
        self.assertIn('deadline exceeded', last)
        self.assertLessEqual(len(r.tool.messages()[-1]), MAX_LINE_CHARS)


class FaultTest(FaultTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        pki = cls.make_pki()
        tls = dict(tls='true', tlsCAFile=pki.ca)
        dns = {} if NO_PRIVATE_RESOLVER else {
            'DNS never answers': with_dns('mongodb://db.faults.test:27017/TALVO', silent=True),
            'DNS never answers, mongodb+srv://': with_dns('mongodb+srv://rs.faults.test/TALVO',
                                                          silent=True),
            'DNS answers after 6 s, mongodb+srv://': with_dns('mongodb+srv://rs.faults.test/TALVO',
                                                              delay=6.0),
            'three addresses drop the connection': with_dropping_addresses,
        }
        cls.runs = in_parallel({
            **dns,
            'member down': with_bad_member('127.0.0.1:%d' % free_port()),
            'member unresolvable': with_bad_member('member3.invalid:27017'),
            'member silent': with_silent_member,
            'mongos silent': with_silent_router,
            'TLS handshake trickles': lambda: observe(TricklingPeer().start(), **tls),
            'reply trickles over TLS': lambda: observe(MongoServer(tls=pki.server, trickle_on=2).start(),
                                                       **tls),
        })

    def test_one_bad_member_does_not_stop_the_run(self):
        for name in ('member down', 'member unresolvable', 'member silent'):
            with self.subTest(name):
                r = self.result(name)
                self.assertSucceeded(r.tool, r.uri)
                self.assertLess(r.prompt_at, RIDE_THROUGH_S)
                if not RUNNER:
                    # Under Wine a process's end can wait seconds on the wineserver that all the
                    # cases share (seen while another case's TLS handshake ran; main had returned).
                    self.assertLess(r.exited_at, RIDE_THROUGH_S)
                self.assertEqual(len(r.rs.primary.received('createIndexes')), len(STEPS))

    def test_a_silent_router_does_not_stop_the_run(self):
        r = self.result('mongos silent')
        self.assertSucceeded(r.tool, r.uri)
        self.assertLess(r.prompt_at, RIDE_THROUGH_S)
        self.assertEqual(len(r.router.received('createIndexes')), len(STEPS))

    @unittest.skipIf(NO_PRIVATE_RESOLVER, NO_PRIVATE_RESOLVER)
    def test_name_resolution_or_connecting_that_stalls_is_cut_at_the_deadline(self):
        # name, step named by the failure (None: connecting, which resolves mongodb+srv://)
        for name, step in [('DNS never answers', 0), ('DNS never answers, mongodb+srv://', None),
                           ('DNS answers after 6 s, mongodb+srv://', None),
                           ('three addresses drop the connection', 0)]:
            with self.subTest(name):
                self.assertEndedAtTheDeadline(self.result(name), step)

    def test_a_peer_that_trickles_is_cut_at_the_deadline(self):
        for name, step in [('TLS handshake trickles', 0), ('reply trickles over TLS', 1)]:
            with self.subTest(name):
                self.assertEndedAtTheDeadline(self.result(name), step)


class SeedsTest(FaultTestCase):
    """Thousands of seeds keep the driver's threads busy, a monitoring thread for each, and take
    hundreds of MB. Alone: under Wine every process shares one wineserver, which they would slow
    down for the other cases."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.runs = {'seeds': refused_seeds()}

    def test_thousands_of_seeds_end_by_the_deadline(self):
        # The driver's monitors take more memory than it may have, which ends the run early, or
        # (where its memory cannot be read) the deadline does: at the connect or the first step.
        r = self.result('seeds')
        self.assertIsNotNone(r.failed_at, 'no failure line')
        self.assertLessEqual(r.failed_at, DEADLINE_S + MARGIN_S, 'failure line')
        self.assertIsNotNone(r.exited_at, 'the tool never exited')
        self.assertLessEqual(r.exited_at - r.failed_at, MARGIN_S, 'exit after end of input')
        last = r.tool.messages()[-1]
        if not last.startswith(CONNECT_ERROR):
            self.assertTrue(last.startswith(step_error(0)), last)
        self.assertTrue('memory' in last or 'deadline exceeded' in last, last)
        self.assertLessEqual(len(last), 1100, last[:200])
