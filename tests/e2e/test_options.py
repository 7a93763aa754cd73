"""The connection string's options, checked before anything is sent: a misspelt option, another
driver's option that would change where or how securely the tool connects, or a value that the
driver would drop stops the run at once, in words of the tool's own; another driver's tuning
passes."""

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
            (dict(tsl='true'), 'tsl: no such option; did you mean tls? Correct it in DB_URI.'),
            (dict(authMechansim='PLAIN'),
             'authMechansim: no such option; did you mean authMechanism? Correct it in DB_URI.'),
            (dict(replcaSet='rs0'),
             'replcaSet: no such option; did you mean replicaSet? Correct it in DB_URI.'),
            (dict(proxyHost='proxy.example', proxyPort='1080'),
             'proxyHost: this tool does not support this option (it connects to the hosts '
             'directly, never through a proxy). Remove it from DB_URI.'),
            (dict(notAnOption='1'), 'notAnOption: no such option. Correct or remove it in DB_URI.'),
            (dict(connectTimeoutMS=''),
             'connectTimeoutMS has no value; it takes a whole number of milliseconds. Correct it '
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

    def test_another_drivers_tuning_passes(self):
        uri = self.uri(uuidRepresentation='standard', maxConnecting='2')
        self.assertSucceeded(self.run_tool(uri), masked(uri))
        self.assertEqual(len(self.server.received('saslStart')), 1)
