"""A real server that this project did not script: FerretDB 1.24 over PostgreSQL 15, TLS and PLAIN
as the operators' deployment has them (ferretdb_server.py). The nine indexes read back with
PyMongo, a rerun, a refused index, refused logins and TLS mismatches, the password kept out of
the console and the servers' logs, and the deadline with the server stopped mid-run."""

import base64
import os
import signal
import subprocess
import sys
import unittest
import urllib.parse
from types import SimpleNamespace

import ferretdb_server
from tool import (AT_ONCE, DEADLINE_S, EARLY, FAILURE_MARK, MARGIN_S, REPO, RUNNER, STEPS, Tool,
                  ToolTestCase, in_parallel, run, step_line)

USER, PASSWORD = 'svc_talvo', 'Hk4Qz8Rw'
WRONG_PASSWORD = 'Jm2Vy6Tb'
# How each refused run ends: the step whose ❌ line it is, and the cause that line names (today
# the driver's and the server's words). FerretDB checks a PLAIN login only when it first needs
# PostgreSQL, at createIndexes; TLS mismatches and an untrusted certificate fail server
# selection, at the deadline. The driver keeps 503 bytes of a server's errmsg, and FerretDB's
# refused logins, its call stack first, take about 500 of them: the users' names stay short.
CONFLICT = 'index under another name'
CONFLICT_NAME = 'BOND_ID_legacy'  # step 2's key under another name
UNTRUSTED = 'untrusted certificate'
FAILURES = {
    CONFLICT: (2, 'Index already exists with a different name: ' + CONFLICT_NAME),
    'wrong password': (0, 'password authentication failed for user "svc_talvo" (SQLSTATE 28P01)'),
    'wrong user': (0, 'password authentication failed for user "svc_other" (SQLSTATE 28P01)'),
    # (how the handshake failed, Windows' TLS does not say)
    'TLS against plain': (0, 'If the server does not use TLS, set tls=false in DB_URI'),
    'plain against TLS': (0, 'closed the connection without answering. If the server requires TLS, '
                             'set tls=true in DB_URI.'),
    UNTRUSTED: (0, 'does not verify (unable to get local issuer certificate). Give the CA that '
                   'signed the server\'s certificate with tlsCAFile in DB_URI.'),
}
# A one-way delay in front of FerretDB for the stopped-server row: the request after the first
# step reaches it that much after the step's line, by when it is stopped.
STOP_DELAY_MS = 150


def masked(uri, password=PASSWORD):
    return uri.replace(':%s@' % urllib.parse.quote(password, safe=''), ':****@')


class FerretDbTest(ToolTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        why = ferretdb_server.unavailable()
        if why:
            print('FerretDB suite skipped: ' + why, file=sys.stderr)
            raise unittest.SkipTest(why)
        d = cls.deployment = ferretdb_server.FerretDeployment(USER, PASSWORD).start()
        cls.addClassCleanup(d.stop)
        cls.client = d.client()
        cls.addClassCleanup(cls.client.close)
        cls.runs = {}
        uri = d.uri()
        cls.runs['first'] = SimpleNamespace(uri=uri, tool=run(uri), indexes=cls.indexes())
        cls.runs['second'] = SimpleNamespace(uri=uri, tool=run(uri), indexes=cls.indexes())

        _, collection, key, name = STEPS[FAILURES[CONFLICT][0]]
        talvo = cls.client.TALVO
        talvo[collection].drop_index(name)
        talvo[collection].create_index(key, name=CONFLICT_NAME)
        cls.runs[CONFLICT] = SimpleNamespace(uri=uri, tool=run(uri), indexes=cls.indexes())
        talvo[collection].drop_index(CONFLICT_NAME)
        talvo[collection].create_index(key, name=name)

        failures = {
            'wrong password': d.uri(password=WRONG_PASSWORD),
            'wrong user': d.uri(user='svc_other'),
            'TLS against plain': d.uri(port=d.plain_port, **EARLY),
            'plain against TLS': d.uri(tls=False, port=d.tls_port, **EARLY),
            UNTRUSTED: d.uri(ca=d.pki.untrusted_ca, **EARLY),
        }
        done = in_parallel({name: (lambda uri=uri: run(uri)) for name, uri in failures.items()},
                           at_once=AT_ONCE)
        for name, uri in failures.items():
            cls.runs[name] = done[name] if isinstance(done[name], BaseException) else \
                SimpleNamespace(uri=uri, tool=done[name])
        cls.runs['stopped'] = cls.stopped_mid_run()
        cls.logs = d.logs()

    @classmethod
    def indexes(cls):
        """{collection: {name: key}} of the nine collections, as PyMongo reads them back."""
        talvo = cls.client.TALVO
        return {collection: {i['name']: dict(i['key']) for i in talvo[collection].list_indexes()}
                for _, collection, _, _ in STEPS}

    @classmethod
    def stopped_mid_run(cls):
        """FerretDB stopped (SIGSTOP) at the first step's line, continued after the run."""
        proxy = subprocess.Popen([sys.executable, os.path.join(REPO, 'bench', 'delay_proxy.py'),
                                  '--delay-ms', str(STOP_DELAY_MS), str(cls.deployment.tls_port)],
                                 stdout=subprocess.PIPE, text=True)
        ferretdb = cls.deployment.ferretdb
        try:
            address = proxy.stdout.readline().strip()
            uri = cls.deployment.uri(port=int(address.rsplit(':', 1)[1]))
            tool = Tool(uri)
            try:
                tool.close_stdin()
                r = SimpleNamespace(uri=uri, tool=tool)
                r.first_step_at = tool.seen('stderr', step_line(0).encode(), 3 * DEADLINE_S)
                ferretdb.send_signal(signal.SIGSTOP)
                r.failed_at = tool.seen('stderr', FAILURE_MARK, 3 * DEADLINE_S)
                r.exited_at = tool.wait(3 * DEADLINE_S)
                return r
            finally:
                ferretdb.send_signal(signal.SIGCONT)
                tool.kill()
        finally:
            proxy.terminate()
            proxy.wait()
            proxy.stdout.close()

    def expected_indexes(self):
        return {collection: {'_id_': {'_id': 1}, name: {key: 1}} for _, collection, key, name in STEPS}

    def test_first_run_creates_the_nine_indexes(self):
        r = self.result('first')
        self.assertSucceeded(r.tool, masked(r.uri))
        self.assertEqual(r.indexes, self.expected_indexes())

    def test_second_run_changes_nothing_and_says_the_same(self):
        first, second = self.result('first'), self.result('second')
        self.assertSucceeded(second.tool, masked(second.uri))
        self.assertEqual(second.tool.messages(), first.tool.messages())
        self.assertEqual(second.indexes, self.expected_indexes())

    def test_an_index_under_another_name_is_the_servers_refusal(self):
        r = self.result(CONFLICT)
        step, cause = FAILURES[CONFLICT]
        self.assertIn(cause, self.assertFailedAt(r.tool, masked(r.uri), step))
        expected = self.expected_indexes()
        _, collection, key, _ = STEPS[step]
        expected[collection] = {'_id_': {'_id': 1}, CONFLICT_NAME: {key: 1}}
        # The steps before it stay done, the server kept the index it had.
        self.assertEqual(r.indexes, expected)

    def assertRefused(self, name):
        step, cause = FAILURES[name]
        r = self.result(name)
        password = WRONG_PASSWORD if name == 'wrong password' else PASSWORD
        self.assertIn(cause, self.assertFailedAt(r.tool, masked(r.uri, password), step))
        self.assertLessEqual(r.tool.wait(0), DEADLINE_S + MARGIN_S)

    def test_refused_runs_name_their_cause(self):
        for name in FAILURES:
            if name not in (CONFLICT, UNTRUSTED):  # their own tests
                with self.subTest(name):
                    self.assertRefused(name)

    @unittest.skipIf(RUNNER, 'Windows under Wine accepts any certificate (its SChannel does not verify)')
    def test_an_untrusted_certificate_is_refused(self):
        self.assertRefused(UNTRUSTED)

    def test_the_password_is_nowhere_in_the_output_or_the_logs(self):
        for name in self.runs:
            with self.subTest(name):
                self.assertNoSecretTraces(self.result(name).tool, [PASSWORD, WRONG_PASSWORD])
        plain_payloads = [base64.b64encode(b'\0%s\0%s' % (USER.encode(), p.encode())).decode()
                          for p in (PASSWORD, WRONG_PASSWORD)]
        for server, text in self.logs.items():
            with self.subTest(server):
                # The logs saw the logins: a log that says nothing would pass vacuously.
                self.assertIn('svc_talvo', text)
                for secret in [PASSWORD, WRONG_PASSWORD] + plain_payloads:
                    self.assertNotIn(secret, text)

    def test_the_deadline_holds_with_the_server_stopped(self):
        r = self.result('stopped')
        self.assertIsNotNone(r.first_step_at, 'no first step line: %r' % r.tool.stderr)
        self.assertTookDeadline(r.failed_at, 'failure line')
        self.assertTookDeadline(r.exited_at, 'exit with stdin closed')
        self.assertIn('deadline exceeded', self.assertFailedAt(r.tool, masked(r.uri), 1))


if __name__ == '__main__':
    unittest.main()
