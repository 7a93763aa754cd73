"""What the ❌ line says of each cause of failure: the cause, its place (host:port, user and
mechanism, set names, collection and index), what to do, and the driver's own words once."""

import re
import os
import unittest
from types import SimpleNamespace

from dns_server import DnsServer
from mongo_server import MongoServer, ReplicaSet, TricklingPeer, connection_string
from raw_server import RawServer, every_hello, header
from tool import (AT_ONCE, CONNECT_ERROR, EARLY, RUNNER, STEPS, ToolTestCase, Unset, free_port,
                  in_parallel, observe, private_resolver_unavailable, run, step_error)

MAX_LINE_CHARS = 1100
NO_PRIVATE_RESOLVER = private_resolver_unavailable()
USER, PASSWORD, WRONG = 'svc_talvo', 'Vq7#pL2x', 'Jm2Vy6Tb'


def address():
    return '127.0.0.1:%d' % free_port()


def row(job, step, *says):
    """A run, the step its ❌ line must name (None: the connect), and what it must say."""
    return lambda: SimpleNamespace(r=job(), step=step, says=says)


def against(server, step, *says, **options):
    """`says` may name '{host}', the server's host:port."""
    def job():
        server.start()
        host = server.address_string
        return SimpleNamespace(r=observe(server, **options), step=step,
                               says=[s.format(host=host) for s in says])
    return job


def replica_set(rs, step, says, hosts=lambda rs: [], stop=(), **options):
    """`says(rs, extra)` gives what the line must say; `hosts(rs)` the seeds besides the members."""
    def job():
        rs.start()
        try:
            for member in stop:
                getattr(rs, member).stop()
            extra = hosts(rs)
            uri = connection_string([m.address_string for m in rs.members] + extra,
                                    replicaSet='rs0', **options)
            return SimpleNamespace(r=observe(None, uri=uri), step=step, says=says(rs, extra))
        finally:
            rs.stop()
    return job


def with_names(uri, step, *says):
    """The tool with a name server of its own, which knows none of the names in `uri`."""
    def job():
        dns = DnsServer()
        dns.start()
        try:
            return SimpleNamespace(r=observe(None, uri=uri, resolver=dns.resolv_conf), step=step,
                                   says=says)
        finally:
            dns.stop()
    return job


def other_names():
    """A set whose members name themselves by names that this computer cannot resolve."""
    dns = DnsServer()
    dns.start()
    rs = ReplicaSet(host_names=['db1.diagnosis.test', 'db2.diagnosis.test'])
    rs.start()
    try:
        uri = connection_string([m.address_string for m in rs.members], replicaSet='rs0', **EARLY)
        return SimpleNamespace(r=observe(None, uri=uri, resolver=dns.resolv_conf), step=0, says=[
            '%s answered as the primary of "rs0", naming itself %s, which does not resolve from '
            'this computer' % (rs.primary.address_string, rs.primary.member_name),
            # The secondary by the name it was seeded with, when its hello came first; once the
            # primary's hello names the set's members, the driver drops that seed for the name.
            ('%s answered as a secondary of "rs0", naming itself %s, which does not resolve from '
             'this computer' % (rs.secondary.address_string, rs.secondary.member_name),
             '%s could not be reached (its name does not resolve)' % rs.secondary.member_name),
            'The members name themselves as the replica set\'s configuration has them'])
    finally:
        rs.stop()
        dns.stop()


def quorum():
    down = address()
    rs = ReplicaSet(extra_hosts=[down], hang_on=1)
    return replica_set(rs, 0, lambda rs, extra: [
        'no reply from %s to createIndexes for TALVO.product_fund (index FUND_ID_1) before the '
        'deadline' % rs.primary.address_string,
        'the server waits for every voting member before it answers',
        '%s could not be reached (connection refused)' % down,
        'a later run will join that build or find it done'], hosts=lambda rs: [down])()


def said_twice(message):
    """The clauses of `message` that it says more than once."""
    clauses = [c.strip(' .').lower() for c in re.split(r': |; |\. | \(|\)', message)]
    return sorted({c for c in clauses if len(c) > 12 and clauses.count(c) > 1})


# Each ~10 s row, run at once in setUpClass: name -> what its run gave.
SLOW = {
    'host does not resolve': (NO_PRIVATE_RESOLVER, with_names(
        'mongodb://missing.diagnosis.test:27017/TALVO', 0,
        'missing.diagnosis.test:27017 could not be reached (its name does not resolve)',
        'Check the host names in DB_URI')),
    'connection refused': (None, lambda: (lambda host: SimpleNamespace(
        r=observe(None, hosts=[host], **EARLY), step=0,
        says=['%s could not be reached (connection refused)' % host,
              'Check that the server runs and that DB_URI names its host and port']))(address())),
    'accepts, never answers': (None, against(
        MongoServer(silent=True), 0,
        'no reply came from {host}, which accepted the connection and then said nothing',
        'Check that a MongoDB server listens on that port', **EARLY)),
    'TLS asked of a plain server': (None, lambda: None),  # made in setUpClass: it needs the PKI
    'plain asked of a TLS server': (None, lambda: None),
    'certificate that does not verify': (
        'Windows under Wine accepts any certificate (its SChannel does not verify)' if RUNNER else None,
        lambda: None),
    'certificate for another name': (
        'Windows under Wine accepts any certificate (its SChannel does not verify)' if RUNNER else None,
        lambda: None),
    'TLS answered in another protocol': (None, lambda: None),
    'another protocol on the port': (None, against(
        TricklingPeer(prefix=b'HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n', close=True),
        0, '{host} answered in HTTP, not as a MongoDB server',
        'Check the host and port in DB_URI: another kind of server listens there', **EARLY)),
    'replicaSet names another set': (None, replica_set(ReplicaSet(name='other'), 0, lambda rs, extra: [
        'no member of replica set "rs0" answered'] + [
        '%s is a member of "other"' % m.address_string for m in rs.members] + [
        'If "other" is the deployment, set replicaSet=other in DB_URI'], **EARLY)),
    'no primary': (None, replica_set(ReplicaSet(), 0, lambda rs, extra: [
        'no primary: ',
        '%s could not be reached (connection refused)' % rs.members[0].address_string,
        '%s answered as a secondary of "rs0"' % rs.members[1].address_string,
        'The tool writes to the primary only'], stop=['primary'], **EARLY)),
    'no reply to createIndexes': (None, against(
        MongoServer(hang_on=1), 0,
        'no reply from {host} to createIndexes for TALVO.product_fund (index FUND_ID_1) before the '
        'deadline', 'The server may go on building the index: a later run will join that build or '
        'find it done', 'deadline exceeded: Failed to read 4 bytes')),
    'createIndexes waits for a member that is down': (None, quorum),
    'members that name themselves by names not resolved here': (NO_PRIVATE_RESOLVER, other_names),
    # A hello's reply that announces 200 bytes and breaks off after 22.
    'a reply to the hello that breaks off': (None, against(
        RawServer(every_hello, header(200, 0, 2013) + bytes(6), 'close'), 0,
        '{host} began to answer the hello, then its reply broke off',
        'Check that DB_URI names a MongoDB server\'s host and port, and that nothing on the way')),
    # A whole message, but of no opcode that MongoDB has.
    'a reply to the hello that is no MongoDB message': (None, against(
        RawServer(every_hello, header(16, 0, -1), 'silent'), 0,
        '{host} answered the hello with a reply that the MongoDB driver cannot read as a MongoDB '
        'message', 'what answers there does not speak MongoDB\'s protocol')),
}


class DiagnosisTest(ToolTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        pki = cls.make_pki()
        tls = dict(tls='true', tlsCAFile=pki.ca, **EARLY)
        jobs = {name: job for name, (skip, job) in SLOW.items() if not skip}
        jobs['TLS asked of a plain server'] = against(
            MongoServer(), 0, '{host}', 'If the server does not use TLS, set tls=false in DB_URI',
            **tls)
        jobs['plain asked of a TLS server'] = against(
            MongoServer(tls=pki.server), 0, '{host} closed the connection without answering',
            'If the server requires TLS, set tls=true in DB_URI', **EARLY)
        if not RUNNER:
            jobs['certificate that does not verify'] = against(
                MongoServer(tls=pki.untrusted_server), 0,
                'the TLS certificate of {host} does not verify (unable to get local issuer certificate)',
                'Give the CA that signed the server\'s certificate with tlsCAFile in DB_URI', **tls)
            jobs['certificate for another name'] = against(
                MongoServer(tls=pki.elsewhere_server), 0,
                'the TLS certificate of {host} does not name that host',
                'Write the host in DB_URI as the server\'s certificate names it', **tls)
        # A peer that answers the handshake in another protocol: answered, never silent.
        jobs['TLS answered in another protocol'] = against(
            TricklingPeer(prefix=b'HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n', close=True), 0,
            *(['{host} closed the connection during the TLS handshake'] if RUNNER else [
                '{host} answered the TLS handshake, but not with TLS',
                'If the server does not use TLS, set tls=false in DB_URI; otherwise check that DB_URI '
                'names the server\'s port']), **tls)
        cls.runs = in_parallel(jobs, at_once=AT_ONCE)

    def assertSays(self, r, step, says):
        """The ❌ line names `step`, says each of `says` (of a tuple, one), nothing twice, within
        the bound."""
        last = r.tool.messages()[-1]
        if step is None:
            self.assertConnectFailed(r.tool, r.uri if isinstance(r.uri, str) else '')
            message = last[len(CONNECT_ERROR):]
        else:
            message = self.assertFailedAt(r.tool, r.uri, step)
        # Every line begins with its cause's name, which the guides explain.
        self.assertRegex(message, r'^\[E[1-7][0-9]{2}\] ')
        for text in says:
            # A tuple: what was seen first decides which of its texts the line says.
            if isinstance(text, tuple):
                self.assertTrue(any(t in message for t in text), (text, message))
            else:
                self.assertIn(text, message)
        self.assertEqual(said_twice(message), [], message)
        self.assertLessEqual(len(last), MAX_LINE_CHARS)

    def test_each_slow_cause(self):
        for name, (skip, _) in SLOW.items():
            with self.subTest(name):
                if skip:
                    self.skipTest(skip)
                run_ = self.result(name)
                self.assertSays(run_.r, run_.step, run_.says)

    def test_each_quick_cause(self):
        def plain(*say):
            return lambda server: (connection_string([server.address_string], USER, WRONG), say)

        def scram(server):
            uri = connection_string([server.address_string], USER, WRONG, mechanism='SCRAM-SHA-256',
                                    authSource='admin')
            return uri, ['authentication refused for user "%s" (mechanism SCRAM-SHA-256, authSource '
                         'admin) at %s' % (USER, server.address_string)]

        def chosen(mechanism):
            # No mechanism in the string: the line names the one that the driver took.
            return lambda server: (connection_string([server.address_string], USER, WRONG, mechanism=None,
                                                   authSource='admin'), [
                'authentication refused for user "%s" (mechanism %s, as the server offered: DB_URI '
                'names none, authSource admin) at %s' % (USER, mechanism, server.address_string)])

        def refused_index(server):
            server.seed_index(STEPS[0][1], {'FUND_ID': 1}, 'other_name')
            return connection_string([server.address_string]), [
                'Index already exists with a different name: other_name']

        def mismatched_key(server):
            # A certificate with another's key: the tool's own check passes it, the TLS library
            # does not.
            pem = os.path.join(pki.dir, 'mismatched.pem')
            with open(pki.server[0]) as cert, open(pki.untrusted_server[1]) as key, open(pem, 'w') as f:
                f.write(cert.read() + key.read())
            return connection_string([server.address_string], tls='true', tlsCAFile=pki.ca,
                                     tlsCertificateKeyFile=pem, **EARLY), [
                'TLS could not be set up to connect to %s with the files that DB_URI names (nothing '
                'was sent)' % server.address_string, 'Check tlsCertificateKeyFile'] + (
                    [] if RUNNER else [pem])  # OpenSSL's words, which the driver logs, name it

        pki = self.make_pki()
        old = MongoServer(max_wire_version=6)
        cases = [
            # name, server (None: none), (server -> string, what it must say), step
            ('DB_URI unset', None, lambda _: (Unset, ['DB_URI is not set or is empty']), None),
            ('DB_URI empty', None, lambda _: ('', ['DB_URI is not set or is empty']), None),
            ('a string that cannot be read', None,
             lambda _: ('mongodb://127.0.0.1:notaport/TALVO', ['notaport']), None),
            ('PLAIN refused', MongoServer(user=USER, password=PASSWORD), lambda s: (
                connection_string([s.address_string], USER, WRONG),
                ['authentication refused for user "%s" (mechanism PLAIN, authSource $external) at %s'
                 % (USER, s.address_string), 'Check the user name and password in DB_URI']), 0),
            ('SCRAM refused', MongoServer(user=USER, password=PASSWORD, mechanisms=('SCRAM-SHA-256',)),
             scram, 0),
            ('SCRAM-SHA-1 offered alone, none asked',
             MongoServer(user=USER, password=PASSWORD, mechanisms=('SCRAM-SHA-1',)), chosen('SCRAM-SHA-1'), 0),
            ('SCRAM-SHA-256 offered, none asked, no speculation',
             MongoServer(user=USER, password=PASSWORD, mechanisms=('SCRAM-SHA-1', 'SCRAM-SHA-256'),
                         speculative=False), chosen('SCRAM-SHA-256'), 0),
            ('the server refuses the index', MongoServer(), refused_index, 0),
            ('loadBalanced=true to a server that is no load balancer', MongoServer(), lambda s: (
                connection_string([s.address_string], loadBalanced='true'), [
                    '%s answered as a server, not as a load balancer, and DB_URI has '
                    'loadBalanced=true' % s.address_string,
                    'Remove loadBalanced=true from DB_URI']), 0),
            ('a client key that does not match its certificate', MongoServer(tls=pki.server),
             mismatched_key, 0),
            ('no login, and the server wants one', MongoServer(user=USER, password=PASSWORD),
             lambda s: (connection_string([s.address_string]), [
                 '%s refused createIndexes for TALVO.product_fund (index FUND_ID_1): DB_URI names no '
                 'user, and the server requires a login' % s.address_string,
                 'Add the user name and password to DB_URI']), 0),
            ('a secondary named alone', ReplicaSet(), lambda rs: (
                connection_string([rs.secondary.address_string], directConnection='true'), [
                    '%s refused createIndexes for TALVO.product_fund (index FUND_ID_1): it answered '
                    'as a secondary, and directConnection=true in DB_URI keeps the tool on that host'
                    % rs.secondary.address_string,
                    'Remove directConnection=true from DB_URI, or name the primary there']), 0),
            ('a server older than the driver supports', old, lambda s: (
                connection_string([s.address_string]), [s.address_string, 'wire version 6']), 0),
        ]
        skips = {
            # SChannel takes the pair as it is, and connects, to a server that asks for no client
            # certificate; OpenSSL checks the key against the certificate first.
            'a client key that does not match its certificate':
                'Windows\' TLS does not check a key against its certificate' if RUNNER else None,
        }
        for name, server, make, step in cases:
            with self.subTest(name):
                if skips.get(name):
                    self.skipTest(skips[name])
                if server is not None:
                    self.start_server(server)
                uri, says = make(server)
                tool = self.run_tool(uri)
                shown = '' if uri is Unset else uri.replace(':%s@' % WRONG, ':****@')
                self.assertSays(SimpleNamespace(tool=tool, uri=shown), step, says)
                self.assertNotIn(WRONG, (tool.stdout + tool.stderr).decode())

    @unittest.skipIf(NO_PRIVATE_RESOLVER, NO_PRIVATE_RESOLVER)
    def test_srv_name_without_records(self):
        dns = DnsServer()
        dns.start()
        self.addCleanup(dns.stop)
        tool = self.run_tool('mongodb+srv://rs.diagnosis.test/TALVO', resolver=dns.resolv_conf)
        self.assertSays(SimpleNamespace(tool=tool, uri='mongodb+srv://rs.diagnosis.test/TALVO'), None,
                        ['_mongodb._tcp.rs.diagnosis.test'])


if __name__ == '__main__':
    unittest.main()
