"""The deployment shapes operators hand the tool: SCRAM users, mongodb+srv:// records, a sharded
cluster's mongos routers, and a primary that steps down during the run.

Assertions hold for any number of connections per server (a pooled client adds a monitoring
connection with hellos of its own): they look at which commands reached which server.
"""

import unittest
import urllib.parse

from dns_server import DnsServer
from mongo_server import MongoServer, ReplicaSet, connection_string
from tool import STEPS, ToolTestCase, free_port, private_resolver_unavailable

USER, PASSWORD = 'svc_talvo', 'Hk4Qz8Rw'
BOTH = ('SCRAM-SHA-1', 'SCRAM-SHA-256')
# SASLprep maps the soft hyphen to nothing, the no-break space to a space, and NFKC composes
# a + U+0308 and turns U+2168 into "IX": the driver must send the proof of the stored form.
STORED_NON_ASCII = 'Pässwort IX'
GIVEN_NON_ASCII = 'Pa\u0308ss\u00adwort\u00a0\u2168'
# Already in SASLprep's form: the same text is given and stored.
CHINESE = '密碼pässwörd'
# A decomposed a + U+0308, which SASLprep composes.
STORED_DECOMPOSED, GIVEN_DECOMPOSED = 'p\u00e4ss', 'pa\u0308ss'
NO_PRIVATE_RESOLVER = private_resolver_unavailable()


def masked(uri, password):
    return uri.replace(':%s@' % urllib.parse.quote(password, safe=''), ':****@')


def created(*servers):
    """The collections named by the createIndexes that reached these servers, in arrival order."""
    commands = sorted((c for s in servers for c in s.received('createIndexes')), key=lambda c: c.at)
    return [c.doc['createIndexes'] for c in commands]


def writing_connections(server):
    """The server's connections that carried a createIndexes."""
    ids = {c.connection for c in server.received('createIndexes')}
    return [c for c in server.connections if c.id in ids]


class ScramTest(ToolTestCase):
    """MongoDB's default authentication: the driver picks the mechanism unless the string names it."""

    def test_scram_users_authenticate_the_writing_connection(self):
        # name, server options, string mechanism and options, password given,
        # mechanism that must authenticate, answered inside the hello
        cases = [
            ('default mechanism, answered in the hello', dict(mechanisms=BOTH), None,
             dict(authSource='admin'), PASSWORD, 'SCRAM-SHA-256', True),
            ('default mechanism, saslStart', dict(mechanisms=BOTH, speculative=False), None,
             dict(authSource='admin'), PASSWORD, 'SCRAM-SHA-256', False),
            ('default mechanism, user with SCRAM-SHA-1 only', dict(mechanisms=('SCRAM-SHA-1',)), None,
             dict(authSource='admin'), PASSWORD, 'SCRAM-SHA-1', False),
            ('default mechanism, user in the string\'s database', dict(mechanisms=BOTH, auth_db='TALVO'),
             None, {}, PASSWORD, 'SCRAM-SHA-256', True),
            ('SCRAM-SHA-1 named', dict(mechanisms=BOTH), 'SCRAM-SHA-1', dict(authSource='admin'),
             PASSWORD, 'SCRAM-SHA-1', True),
            ('SCRAM-SHA-256 named, saslStart', dict(mechanisms=BOTH, speculative=False), 'SCRAM-SHA-256',
             dict(authSource='admin'), PASSWORD, 'SCRAM-SHA-256', False),
            ('SCRAM-SHA-1, non-ASCII password', dict(mechanisms=BOTH, password=GIVEN_NON_ASCII),
             'SCRAM-SHA-1', dict(authSource='admin'), GIVEN_NON_ASCII, 'SCRAM-SHA-1', True),
            ('SCRAM-SHA-256, non-ASCII password made canonical',
             dict(mechanisms=BOTH, password=STORED_NON_ASCII), 'SCRAM-SHA-256', dict(authSource='admin'),
             GIVEN_NON_ASCII, 'SCRAM-SHA-256', True),
            ('SCRAM-SHA-1, Chinese password', dict(mechanisms=BOTH, password=CHINESE),
             'SCRAM-SHA-1', dict(authSource='admin'), CHINESE, 'SCRAM-SHA-1', True),
            ('SCRAM-SHA-256, Chinese password', dict(mechanisms=BOTH, password=CHINESE),
             'SCRAM-SHA-256', dict(authSource='admin'), CHINESE, 'SCRAM-SHA-256', True),
            ('SCRAM-SHA-1, decomposed password', dict(mechanisms=BOTH, password=GIVEN_DECOMPOSED),
             'SCRAM-SHA-1', dict(authSource='admin'), GIVEN_DECOMPOSED, 'SCRAM-SHA-1', True),
            ('SCRAM-SHA-256, decomposed password made canonical',
             dict(mechanisms=BOTH, password=STORED_DECOMPOSED), 'SCRAM-SHA-256',
             dict(authSource='admin'), GIVEN_DECOMPOSED, 'SCRAM-SHA-256', True),
        ]
        for name, server_options, mechanism, options, password, expected, in_hello in cases:
            with self.subTest(name):
                server_options = dict(dict(user=USER, password=PASSWORD), **server_options)
                server = self.start_server(MongoServer(**server_options))
                uri = connection_string([server.address_string], USER, password, mechanism=mechanism,
                                        **options)
                tool = self.run_tool(uri)
                self.assertSucceeded(tool, masked(uri, password))
                self.assertEqual(created(server), [s[1] for s in STEPS])
                for conn in writing_connections(server):
                    self.assertEqual(conn.mechanism, expected)
                    commands = [c for c in server.commands if c.connection == conn.id]
                    starts = [c for c in commands if c.name == 'saslStart']
                    speculative = [c.doc['speculativeAuthenticate'] for c in commands
                                   if 'speculativeAuthenticate' in c.doc]
                    if in_hello:
                        self.assertEqual(starts, [])
                        self.assertEqual([s['mechanism'] for s in speculative], [expected])
                        self.assertEqual(speculative[0]['db'], server.auth_db)
                    else:
                        self.assertEqual([(c.db, c.doc['mechanism']) for c in starts],
                                         [(server.auth_db, expected)])
                if mechanism is None:  # the driver asked which mechanisms the user has
                    asked = {c.doc.get('saslSupportedMechs') for c in server.commands}
                    self.assertIn('%s.%s' % (server.auth_db, USER), asked)

    def test_refused_credentials_fail_the_first_step(self):
        cases = [
            ('wrong password, answered in the hello', USER, 'Jm2Vy6Tb', True),
            ('wrong password, saslStart', USER, 'Jm2Vy6Tb', False),
            ('unknown user', 'svc_other', PASSWORD, True),
        ]
        for name, user, password, speculative in cases:
            with self.subTest(name):
                server = self.start_server(MongoServer(user=USER, password=PASSWORD, mechanisms=BOTH,
                                                       speculative=speculative))
                uri = connection_string([server.address_string], user, password, mechanism=None,
                                        authSource='admin')
                tool = self.run_tool(uri)
                message = self.assertFailedAt(tool, masked(uri, password), 0)
                self.assertIn('Authentication failed', message)
                self.assertNotIn(password, (tool.stdout + tool.stderr).decode())
                self.assertEqual(server.received('createIndexes'), [])
                self.assertTrue(server.received('saslContinue') or server.received('saslStart'),
                                'no authentication was attempted: ' + message)
                self.assertEqual([c for c in server.connections if c.authenticated], [])


@unittest.skipIf(NO_PRIVATE_RESOLVER, NO_PRIVATE_RESOLVER)
class SrvTest(ToolTestCase):
    """mongodb+srv://: hosts from SRV records, options from a TXT record, TLS implied."""

    SERVICE = 'talvo.db.test'
    HOSTS = ['a.db.test', 'b.db.test']

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pki = cls.make_pki(names=cls.HOSTS)

    def start_deployment(self, *txt):
        """A TLS replica set with a SCRAM user in admin, and the records that describe it."""
        rs = ReplicaSet(host_names=self.HOSTS, user=USER, password=PASSWORD, mechanisms=BOTH,
                        tls=self.pki.server).start()
        self.addCleanup(rs.stop)
        dns = DnsServer().start()
        self.addCleanup(dns.stop)
        for member, host in zip(rs.members, self.HOSTS):
            dns.add_a(host).add_srv('_mongodb._tcp.' + self.SERVICE, host, member.port)
        for record in txt:
            dns.add_txt(self.SERVICE, record)
        uri = connection_string([self.SERVICE], USER, PASSWORD, mechanism=None, scheme='mongodb+srv',
                                tlsCAFile=self.pki.ca)
        return rs, dns, uri

    def test_replica_set_from_the_records(self):
        # The user lives in admin: the run succeeds only if the TXT record's authSource applies.
        rs, dns, uri = self.start_deployment('replicaSet=rs0&authSource=admin')
        tool = self.run_tool(uri, resolver=dns.resolv_conf)
        self.assertSucceeded(tool, masked(uri, PASSWORD))
        self.assertEqual(created(rs.primary), [s[1] for s in STEPS])
        self.assertEqual(rs.secondary.received('createIndexes'), [])
        for conn in writing_connections(rs.primary):
            self.assertEqual(conn.mechanism, 'SCRAM-SHA-256')
        asked = {(q.name, q.type) for q in dns.queries}
        self.assertLessEqual({('_mongodb._tcp.' + self.SERVICE, 'SRV'), (self.SERVICE, 'TXT')}, asked)

    def test_records_the_driver_must_reject_fail_to_connect(self):
        cases = [
            ('an option not allowed in TXT', ['replicaSet=rs0&connectTimeoutMS=300'],
             'prohibited in TXT record'),
            ('two TXT records', ['replicaSet=rs0', 'authSource=admin'], 'Multiple TXT records'),
        ]
        for name, txt, reason in cases:
            with self.subTest(name):
                rs, dns, uri = self.start_deployment(*txt)
                tool = self.run_tool(uri, resolver=dns.resolv_conf)
                self.assertConnectFailed(tool, masked(uri, PASSWORD))
                self.assertIn(reason, tool.messages()[-1])
                for member in rs.members:
                    self.assertEqual(member.connections, [], member.member_name)


class ShardedClusterTest(ToolTestCase):
    """A seed list of mongos routers."""

    def test_every_index_goes_through_a_mongos(self):
        for name, down in [('both up', None), ('first down', 0), ('second down', 1)]:
            with self.subTest(name):
                routers = [self.start_server(MongoServer(role='mongos')) for _ in range(2)]
                seeds = [r.address_string for r in routers]
                if down is not None:
                    routers[down].stop()
                    seeds[down] = '127.0.0.1:%d' % free_port()
                uri = connection_string(seeds)
                tool = self.run_tool(uri)
                self.assertSucceeded(tool, uri)
                self.assertEqual(created(*routers), [s[1] for s in STEPS])
                if down is not None:
                    self.assertEqual(routers[down].commands, [])


class StepDownTest(ToolTestCase):
    """The primary steps down during the pass."""

    def test_step_that_meets_not_writable_primary_fails_and_a_rerun_succeeds(self):
        step = 3
        rs = ReplicaSet(step_down_on=step + 1).start()
        self.addCleanup(rs.stop)
        old, new = rs.primary, rs.secondary
        uri = connection_string([m.address_string for m in rs.members], replicaSet='rs0')

        message = self.assertFailedAt(self.run_tool(uri), uri, step)
        self.assertIn('not primary', message)
        self.assertEqual(created(old), [s[1] for s in STEPS[:step + 1]])
        self.assertEqual(new.received('createIndexes'), [], 'a command was sent again')
        self.assertIs(rs.primary, new)

        self.assertSucceeded(self.run_tool(uri), uri)
        self.assertEqual(created(old), [s[1] for s in STEPS[:step + 1]])
        self.assertEqual(created(new), [s[1] for s in STEPS])
