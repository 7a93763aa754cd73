"""TLS from the connection string: a trusted test CA, an untrusted certificate, a stalled handshake."""

import unittest

from mongo_server import MongoServer
from tool import DEADLINE_S, MARGIN_S, RUNNER, STEPS, ToolTestCase, in_parallel, observe


class TlsTest(ToolTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        pki = cls.make_pki()
        tls = dict(tls='true', tlsCAFile=pki.ca)
        cls.runs = in_parallel({
            'trusted': lambda: observe(MongoServer(tls=pki.server).start(), **tls),
            'untrusted': lambda: observe(MongoServer(tls=pki.untrusted_server).start(), **tls),
            'stalled handshake': lambda: observe(MongoServer(silent=True).start(), **tls),
            'verification turned off': lambda: observe(MongoServer(tls=pki.untrusted_server).start(),
                                                       tlsAllowInvalidCertificates='true', **tls),
        })

    def test_trusted_ca_succeeds(self):
        r = self.result('trusted')
        self.assertSucceeded(r.tool, r.uri)
        self.assertEqual(len(r.server.received('createIndexes')), len(STEPS))

    @unittest.skipIf(RUNNER, 'Windows under Wine accepts any certificate (its SChannel does not verify)')
    def test_untrusted_certificate_fails_before_any_command(self):
        r = self.result('untrusted')
        # Server selection retries until the deadline; the refusal it met is still named then.
        message = self.assertFailedAt(r.tool, r.uri, 0)
        self.assertIn('deadline exceeded: No suitable servers found: [TLS handshake failed: '
                      'certificate verify failed', message)
        self.assertLessEqual(r.failed_at, DEADLINE_S + MARGIN_S)
        self.assertTrue(r.server.connections, 'the tool never connected')
        self.assertEqual(r.server.commands, [])

    def test_the_string_alone_can_turn_verification_off(self):
        r = self.result('verification turned off')
        self.assertSucceeded(r.tool, r.uri)
        self.assertEqual(len(r.server.received('createIndexes')), len(STEPS))

    def test_stalled_handshake_fails_at_the_deadline(self):
        r = self.result('stalled handshake')
        self.assertTookDeadline(r.failed_at, 'failure line')
        self.assertTookDeadline(r.exited_at, 'exit with stdin closed')
        self.assertIn('deadline exceeded', self.assertFailedAt(r.tool, r.uri, 0))
