"""The password of DB_URI never reaches the console, whatever shape the string has."""

import urllib.parse

from mongo_server import MongoServer
from tool import CONNECT_ERROR, FAILURE_STDOUT, SUCCESS_LINE, SUCCESS_STDOUT, ToolTestCase, in_parallel, run

USER = 'alice'
# Letters and digits that form no English trigram, so a fragment found in the output is a leak.
PASSWORD = 'Xq7Zv9Wj'
PLAIN = 'authMechanism=PLAIN&authSource=%24external'


def fragments(text, size=3):
    text = text.lower()
    return {text[i:i + size] for i in range(len(text) - size + 1)}


class MaskingTest(ToolTestCase):

    def test_password_never_shown(self):
        server = self.start_server(MongoServer(user=USER, password=PASSWORD))
        rest = '%s/TALVO?%s' % (server.address_string, PLAIN)
        # name, DB_URI, password as written in it, the DB_URI line expected (None: masked, form open)
        cases = [
            ('no user info', 'mongodb://' + rest, None, 'mongodb://' + rest),
            ('user, no password', 'mongodb://%s@%s' % (USER, rest), None,
             'mongodb://%s@%s' % (USER, rest)),
            ('user and password', 'mongodb://%s:%s@%s' % (USER, PASSWORD, rest), PASSWORD,
             'mongodb://%s:****@%s' % (USER, rest)),
            ('percent-encoded password', 'mongodb://%s:Xq7%%40Zv9%%2FWj%%3AKp@%s' % (USER, rest),
             'Xq7%40Zv9%2FWj%3AKp', 'mongodb://%s:****@%s' % (USER, rest)),
            ('unescaped @', 'mongodb://%s:Xq7@Zv9Wj@%s' % (USER, rest), 'Xq7@Zv9Wj', None),
            ('unescaped /', 'mongodb://%s:Xq7/Zv9Wj@%s' % (USER, rest), 'Xq7/Zv9Wj', None),
            ('unescaped :', 'mongodb://%s:Xq7:Zv9Wj@%s' % (USER, rest), 'Xq7:Zv9Wj', None),
            ('broken escape', 'mongodb://%s:Xq7%%zzZv9Wj@%s' % (USER, rest), 'Xq7%zzZv9Wj', None),
            ('not a mongodb scheme', 'mongo://%s:%s@%s' % (USER, PASSWORD, rest), PASSWORD, None),
        ]
        runs = in_parallel({name: (lambda uri=uri: run(uri)) for name, uri, _, _ in cases})
        for name, uri, password, shown in cases:
            with self.subTest(name):
                tool = runs[name]
                if isinstance(tool, BaseException):
                    raise tool
                self.addCleanup(tool.kill)
                self.assertExitedCleanly(tool)
                self.assertIn(tool.stdout, (SUCCESS_STDOUT, FAILURE_STDOUT))
                first = tool.messages()[0]
                if shown is not None:
                    self.assertEqual(first, 'DB_URI: ' + shown)
                else:
                    # Scheme, user, hosts, path and options stay; only the password goes.
                    scheme = uri.split('://')[0]
                    self.assertTrue(first.startswith('DB_URI: %s://%s:' % (scheme, USER)), first)
                    self.assertTrue(first.endswith('@' + rest), first)
                if password is not None:
                    self.assertNoFragments(tool, [password])

    def test_option_secrets_never_shown(self):
        # The value of any option whose name ends in "password" and the TOKEN, SECRET and PASSWORD
        # properties of authMechanismProperties: masked on the DB_URI line and in the driver's
        # messages that quote them (its parse errors echo option values).
        server = self.start_server(MongoServer(user=USER, password=PASSWORD))
        host = server.address_string
        user = '%s:%s@' % (USER, PASSWORD)
        masked_user = '%s:****@' % USER
        aws = 'authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:'
        # name, DB_URI, the DB_URI line expected, the secrets as written, the outcome
        cases = [
            ('read by the driver',
             'mongodb://%s%s/TALVO?%s&tls=false&tlsCertificateKeyFilePassword=Qz8Jw5Kp'
             '&sslClientCertificateKeyPassword=Qz8Jw5Kp' % (user, host, PLAIN),
             'mongodb://%s%s/TALVO?%s&tls=false&tlsCertificateKeyFilePassword=****'
             '&sslClientCertificateKeyPassword=****' % (masked_user, host, PLAIN),
             ['Qz8Jw5Kp'], 'success'),
            # Another driver's: refused by the tool, which names the option and not its value.
            ('in any case, refused',
             'mongodb://%s%s/TALVO?%s&PROXYpassword=Jq4Zk7Vx&proxyPassword=Jq4Zk7Vx' % (user, host, PLAIN),
             'mongodb://%s%s/TALVO?%s&PROXYpassword=****&proxyPassword=****' % (masked_user, host, PLAIN),
             ['Jq4Zk7Vx'], 'refused'),
            ('session token', 'mongodb://%s%s/TALVO?%sZq5Jk%%21%%40%%23' % (user, host, aws),
             'mongodb://%s%s/TALVO?%s****' % (masked_user, host, aws), ['Zq5Jk%21%40%23'], 'failure'),
            ('deprecated name next to the canonical one',
             'mongodb://%s/TALVO?sslClientCertificateKeyPassword=Qz8Jw5Kp'
             '&tlsCertificateKeyFilePassword=Jq4Zk7Vx' % host,
             'mongodb://%s/TALVO?sslClientCertificateKeyPassword=****'
             '&tlsCertificateKeyFilePassword=****' % host, ['Qz8Jw5Kp', 'Jq4Zk7Vx'], 'quoted'),
            ('after ;', 'mongodb://%s/TALVO?tls=false;proxyPassword=Qz8Jw5Kp' % host,
             'mongodb://%s/TALVO?tls=false;proxyPassword=****' % host, ['Qz8Jw5Kp'], 'quoted'),
            ('percent-encoded name and =', 'mongodb://%s/TALVO?proxy%%50assword%%3DQz8Jw5Kp' % host,
             'mongodb://%s/TALVO?proxy%%50assword%%3D****' % host, ['Qz8Jw5Kp'], 'quoted'),
        ]
        runs = in_parallel({name: (lambda uri=uri: run(uri)) for name, uri, _, _, _ in cases})
        for name, uri, shown, secrets, outcome in cases:
            with self.subTest(name):
                tool = runs[name]
                if isinstance(tool, BaseException):
                    raise tool
                self.addCleanup(tool.kill)
                if outcome == 'success':
                    self.assertSucceeded(tool, shown)
                elif outcome == 'refused':
                    self.assertConnectFailed(tool, shown)
                    self.assertIn('PROXYpassword: this tool does not support', tool.messages()[1])
                elif outcome == 'quoted':
                    # The driver refuses the string and echoes the secrets: masked there too.
                    self.assertConnectFailed(tool, shown)
                    self.assertIn('****', tool.messages()[1])
                else:
                    self.assertExitedCleanly(tool)
                    self.assertEqual(tool.stdout, FAILURE_STDOUT)
                    self.assertEqual(tool.messages()[0], 'DB_URI: ' + shown)
                self.assertNoFragments(tool, secrets + ([PASSWORD] if user in uri else []))

    def assertNoFragments(self, tool, secrets):
        """No three characters of a secret, as written or percent-decoded, in anything shown."""
        seen = (tool.stdout + tool.stderr).decode('utf-8', 'replace')
        for text in (seen, urllib.parse.unquote(seen)):
            for secret in secrets:
                for form in {secret, urllib.parse.unquote(secret)}:
                    leaked = sorted(f for f in fragments(form) if f in text.lower())
                    self.assertEqual(leaked, [], 'fragments of %r in:\n%s' % (form, seen))

    def test_glued_traces_in_a_server_message(self):
        # A server's refusal that quotes the password however it likes: glued to letters, inside a
        # colour escape, in capitals, percent-encoded. No four characters of it in a row show.
        password = 'Zq8#Vt4!Lp'
        uri_password = urllib.parse.quote(password, safe='!')
        # name, the server's errmsg, what the ❌ line must show of it
        cases = [
            ('glued on the left', "password mismatch near 'x%s'" % password[:5],
             "password mismatch near 'x****'"),
            ('colour escape', '\x1b[31m%s\x1b[0m' % password, '\\x1b[31m****\\x1b[0m'),
            ('glued on both sides', 'a%sx 9%s9' % (password, password[4:9]), 'a****x 9****9'),
            ('capitals', 'got %s' % password.upper(), 'got ****'),
            ('percent-encoded', 'got %s.' % urllib.parse.quote(password), 'got ****.'),
        ]
        servers = {name: self.start_server(MongoServer(user=USER, password=PASSWORD, auth_errmsg=errmsg))
                   for name, errmsg, _ in cases}
        uris = {name: 'mongodb://%s:%s@%s/TALVO?%s' % (USER, uri_password, server.address_string, PLAIN)
                for name, server in servers.items()}
        runs = in_parallel({name: (lambda uri=uri: run(uri)) for name, uri in uris.items()})
        for name, _, shown in cases:
            with self.subTest(name):
                tool = runs[name]
                if isinstance(tool, BaseException):
                    raise tool
                self.addCleanup(tool.kill)
                masked = 'mongodb://%s:****@%s/TALVO?%s' % (USER, servers[name].address_string, PLAIN)
                self.assertIn(shown, self.assertFailedAt(tool, masked, 0))
                self.assertNoSecretTraces(tool, [password, uri_password])

    def test_no_line_of_its_own(self):
        # Line ends in the user name and in option values, one of which the driver's error quotes:
        # each shows escaped, so the log holds exactly the tool's two lines.
        forged = '2026/01/01 00:00:00 ' + SUCCESS_LINE
        uri = 'mongodb://us\ner:%s@127.0.0.1:1/TALVO?appname=a\r\n%s&tls=x\n%s' % (PASSWORD, forged, forged)
        tool = run(uri)
        self.assertExitedCleanly(tool)
        self.assertEqual(tool.stdout, FAILURE_STDOUT)
        messages = tool.messages()
        self.assertEqual(len(messages), 2, messages)
        self.assertEqual(messages[0], 'DB_URI: mongodb://us\\ner:****@127.0.0.1:1/TALVO?appname=a\\r\\n%s'
                         '&tls=x\\n%s' % (forged, forged))
        # Refused before the driver, whose error would quote the line: the tool quotes nothing.
        self.assertEqual(messages[1], CONNECT_ERROR + '[E104] DB_URI holds a line end in the user name or '
                         'password, as a string wrapped or copied from a mail or a page may: set it '
                         'again without it. Nothing was sent to any server.')
