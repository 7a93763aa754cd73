"""The deployment the tool serves: two seeds, one primary, PLAIN authentication on $external."""

import base64

from mongo_server import HELLO_NAMES, ReplicaSet, connection_string
from tool import HANDSHAKE, STEPS, ToolTestCase

USER, PASSWORD = 'svc_talvo', 'Hk4Qz8Rw'


def plain_payload(command):
    payload = command.doc['payload']
    return base64.b64decode(payload) if isinstance(payload, str) else bytes(payload)


class ReplicaSetTest(ToolTestCase):

    def start_replica_set(self, **options):
        rs = ReplicaSet(user=USER, password=PASSWORD, **options)
        rs.start()
        self.addCleanup(rs.stop)
        return rs

    def test_authenticates_and_writes_to_the_primary_only(self):
        for name, primary_first, options in [('secondary seeded first', False, {}),
                                             ('primary seeded first', True, {'replicaSet': 'rs0'})]:
            with self.subTest(name):
                rs = self.start_replica_set()
                seeds = rs.members if primary_first else rs.members[::-1]
                uri = connection_string([m.address_string for m in seeds], USER, PASSWORD, **options)
                tool = self.run_tool(uri)
                self.assertSucceeded(tool, uri.replace(':%s@' % PASSWORD, ':****@'))

                self.assertEqual([c.doc['createIndexes'] for c in rs.primary.received('createIndexes')],
                                 [s[1] for s in STEPS])
                self.assertEqual(rs.secondary.received('createIndexes'), [])
                sasl = rs.primary.received('saslStart')
                self.assertEqual(len(sasl), 1)
                self.assertEqual((sasl[0].db, sasl[0].doc['mechanism']), ('$external', 'PLAIN'))
                self.assertEqual(plain_payload(sasl[0]), b'\0%s\0%s' % (USER.encode(), PASSWORD.encode()))
                self.assertCommandsOnOneConnection(rs.primary)
                # The secondary is only watched.
                self.assertEqual(set(rs.secondary.command_names()) - set(HANDSHAKE), set())
                for member in rs.members:
                    self.assertOnlyHandshakeAuthCreateAndEnd(member)
                # The sessions are ended; the tool does not wait for the answer, so it may come
                # in after the tool's exit.
                self.assertTrue(rs.primary.wait_for(lambda s: s.received('endSessions'), 5.0))

    def test_wrong_password_fails_the_first_step(self):
        rs = self.start_replica_set()
        uri = connection_string([m.address_string for m in rs.members], USER, 'Jm2Vy6Tb')
        tool = self.run_tool(uri)
        message = self.assertFailedAt(tool, uri.replace(':Jm2Vy6Tb@', ':****@'), 0)
        self.assertNotIn('jm2vy6tb', (tool.stdout + tool.stderr).decode().lower())
        self.assertTrue(rs.primary.received('saslStart'), 'no authentication was attempted: ' + message)
        for member in rs.members:
            self.assertEqual(member.received('createIndexes'), [], member.role)

    def test_the_writing_connection_opens_beside_the_monitors(self):
        # Hellos answered late: a connection that waited for a monitor to find the primary would
        # open after the first answer.
        hello_delay = 1.0
        rs = self.start_replica_set(hello_delay=hello_delay)
        uri = connection_string([m.address_string for m in rs.members], USER, PASSWORD)
        tool = self.run_tool(uri)
        self.assertSucceeded(tool, uri.replace(':%s@' % PASSWORD, ':****@'))
        first_answer = min(c.at for c in rs.primary.commands if c.name in HELLO_NAMES) + hello_delay
        writer = rs.primary.received('createIndexes')[0].connection
        self.assertLess(rs.primary.connections[writer - 1].opened, first_answer)
        self.assertCommandsOnOneConnection(rs.primary)
        # The secondary: a monitor, and the connection opened early that nothing asked for.
        self.assertLessEqual(len(rs.secondary.connections), 2)
        self.assertEqual(set(rs.secondary.command_names()) - set(HANDSHAKE), set())
