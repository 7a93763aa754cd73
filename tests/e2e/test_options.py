"""The connection string as the operator set it, checked before anything is sent: the slips of
setting it (quotes, a .bat file's %%, a line end, a character that the user information must
encode), a misspelt option, another driver's option that would change where or how securely the
tool connects, or a value that the driver would drop stops the run at once, in words of the tool's
own that quote no part of the password; another driver's tuning passes."""

import os
import tempfile
import urllib.parse

from mongo_server import MongoServer, connection_string
from tool import CONNECT_ERROR, ToolTestCase

USER, PASSWORD = 'svc_talvo', 'Vq7#pL2x'
NOTHING_SENT = ' Nothing was sent to any server.'


def masked(uri):
    return uri.replace(':%s@' % urllib.parse.quote(PASSWORD, safe=''), ':****@')


class OptionsTest(ToolTestCase):

    def setUp(self):
        # A plain server that would take the login: a run that reached it would log in.
        self.server = self.start_server(MongoServer(user=USER, password=PASSWORD))

    def uri(self, **options):
        return connection_string([self.server.address_string], user=USER, password=PASSWORD,
                                 **options)

    def test_refused_before_anything_is_sent(self):
        rows = [
            (dict(tsl='true'), '[E108] tsl: no such option; did you mean tls? Correct it in DB_URI.'),
            (dict(authMechansim='PLAIN'),
             '[E108] authMechansim: no such option; did you mean authMechanism? Correct it in DB_URI.'),
            (dict(replcaSet='rs0'),
             '[E108] replcaSet: no such option; did you mean replicaSet? Correct it in DB_URI.'),
            (dict(proxyHost='proxy.example', proxyPort='1080'),
             '[E109] proxyHost: this tool does not support this option (it connects to the hosts '
             'directly, never through a proxy). Remove it from DB_URI.'),
            (dict(notAnOption='1'), '[E108] notAnOption: no such option. Correct or remove it in DB_URI.'),
            (dict(connectTimeoutMS=''),
             '[E110] connectTimeoutMS has no value; it takes a whole number of milliseconds. Correct it '
             'in DB_URI.'),
        ]
        for options, says in rows:
            with self.subTest(options=options):
                uri = self.uri(**options)
                tool = self.run_tool(uri)
                self.assertConnectFailed(tool, masked(uri))
                self.assertEqual(tool.messages()[-1], CONNECT_ERROR + says + NOTHING_SENT)
                self.assertNoSecretTraces(tool, [PASSWORD])
        # The PLAIN login, password and all, would have gone out over plain TCP with tsl=true.
        self.assertEqual(self.server.connections, [], 'a refused string reached the server')
        self.assertEqual(self.server.received('saslStart'), [])

    def test_slips_of_setting_it_refused_without_a_piece_of_the_password(self):
        host = self.server.address_string
        rest = '@%s/TALVO?authMechanism=PLAIN&authSource=%%24external' % host
        encode = ('[E107] the user name or the password in DB_URI holds %s that is not '
                  'percent-encoded: %s (the guide lists the characters to encode).')
        # DB_URI, the pieces of the password that must not show, what the line says
        rows = [
            ('mongodb://%s:Qz@Jx%s' % (USER, rest), ['Qz', 'Jx'], encode % ("an '@'", 'write it as %40')),
            ('mongodb://%s:Qz:Jx%s' % (USER, rest), ['Qz', 'Jx'], encode % (
                "a ':'", "only the ':' between them stands as it is, so write any other as %3A")),
            # The driver refuses this one itself, in words that quote nothing.
            ('mongodb://%s:Qz/Jx%s' % (USER, rest), ['Qz', 'Jx'], None),
            ('mongodb://svc@corp.example:Qz%s' % rest, ['Qz'], encode % ("an '@'", 'write it as %40')),
            ('"mongodb://%s:QzJx%s"' % (USER, rest), ['Qz', 'Jx'],
             '[E103] DB_URI begins with a quote ("), which became part of its value: in Command Prompt put '
             'the quote before the name (set "DB_URI=mongodb://..."), and in PowerShell enter the '
             'string at the prompt without quotes.'),
            ('mongodb://%s:QzJx%s\r\n' % (USER, rest), ['Qz', 'Jx'],
             '[E103] DB_URI ends with a line end, copied along with the string: set it again without it.'),
            ('mongodb://%s:QzJx@%s/TALVO?authSource=%%%%24external' % (USER, host), ['Qz', 'Jx'],
             '[E105] DB_URI holds %% among the options, as a .bat file writes a %: typed at a prompt, write '
             'it once (%24external).'),
        ]
        for uri, pieces, says in rows:
            with self.subTest(uri=uri):
                tool = self.run_tool(uri)
                self.assertExitedCleanly(tool)
                messages = tool.messages()
                self.assertEqual(len(messages), 2, messages)
                self.assertTrue(messages[-1].startswith(CONNECT_ERROR), messages)
                if says is not None:
                    self.assertEqual(messages[-1], CONNECT_ERROR + says + NOTHING_SENT)
                shown = (tool.stdout + tool.stderr).decode()
                for piece in pieces:
                    self.assertNotIn(piece, shown)
        self.assertEqual(self.server.connections, [])

    def test_a_file_that_it_names_is_read_before_anything_is_sent(self):
        # Without the check, the driver's "Failed initialize TLS state." blamed the network.
        missing = os.path.join(tempfile.gettempdir(), 'no-such-ca-%d.pem' % os.getpid())
        uri = self.uri(tls='true', tlsCAFile=missing)
        tool = self.run_tool(uri)
        self.assertConnectFailed(tool, masked(uri))
        line = tool.messages()[-1]
        self.assertTrue(line.startswith(CONNECT_ERROR + '[E202] tlsCAFile=%s cannot be read: ' % missing), line)
        self.assertTrue(line.endswith(". Give the path of the CA's certificate (a PEM file) in DB_URI."
                                      + NOTHING_SENT), line)
        self.assertEqual(self.server.connections, [])

    def test_another_drivers_tuning_passes(self):
        uri = self.uri(uuidRepresentation='standard', maxConnecting='2')
        self.assertSucceeded(self.run_tool(uri), masked(uri))
        self.assertEqual(len(self.server.received('saslStart')), 1)
