"""A whole run against one server: the nine indexes, what reached the server, and refusals."""

import os
import subprocess
import unittest

from mongo_server import MongoServer, connection_string
from tool import BINARY, CONNECT_ERROR, HANDSHAKE, RUNNER, STEPS, Tool, ToolTestCase, Unset, whole_exit_code

# What libmongoc may add to a command on its own; anything else came from the tool.
DRIVER_FIELDS = {'$db', 'lsid', '$clusterTime', 'writeConcern'}


class RunTest(ToolTestCase):

    def setUp(self):
        self.server = self.start_server(MongoServer())
        self.uri = connection_string([self.server.address_string])

    def test_nine_indexes_in_order_and_same_output_on_rerun(self):
        first = self.run_tool(self.uri)
        self.assertSucceeded(first, self.uri)

        creates = self.server.received('createIndexes')
        self.assertEqual([c.doc['createIndexes'] for c in creates], [s[1] for s in STEPS])
        for command, (step, _, field, name) in zip(creates, STEPS):
            with self.subTest(step=step):
                self.assertEqual(command.db, 'TALVO')
                self.assertEqual(set(command.doc) - DRIVER_FIELDS, {'createIndexes', 'indexes'})
                self.assertEqual(command.doc['indexes'], [{'key': {field: 1}, 'name': name}])
                key = command.doc['indexes'][0]['key']
                # PyMongo's bson decodes int32 as int, int64 as Int64 and double as float.
                self.assertIs(type(key[field]), int)

        second = self.run_tool(self.uri)
        self.assertSucceeded(second, self.uri)
        self.assertEqual(len(self.server.received('createIndexes')), 2 * len(STEPS))

    def test_one_command_connection_and_nothing_but_the_needed_commands(self):
        tool = self.run_tool(self.uri)
        self.assertSucceeded(tool, self.uri)
        self.assertIn(self.server.command_names()[0], HANDSHAKE)
        self.assertOnlyHandshakeAuthCreateAndEnd(self.server)
        self.assertCommandsOnOneConnection(self.server)
        self.assertTrue(self.server.wait_for(lambda s: all(c.closed for c in s.connections), 2),
                        'the tool exited with a connection the server still sees open')

    def test_an_option_the_driver_does_not_know_leaves_no_line_of_its_own(self):
        # The driver's parser warns about it, on both sides of the run: never on the console,
        # where the tool's own refusal is the one line.
        uri = self.uri + ('&' if '?' in self.uri else '?') + 'notAnOption=1'
        tool = self.run_tool(uri)
        self.assertConnectFailed(tool, uri)
        self.assertEqual(tool.messages()[-1], CONNECT_ERROR + '[E108] notAnOption: no such option. '
                         'Correct or remove it in DB_URI. Nothing was sent to any server.')
        self.assertEqual(self.server.connections, [])

    def test_unusable_connection_string_fails_to_connect(self):
        address = self.server.address_string
        cases = [
            ('unset', Unset, ''),
            ('empty', '', ''),
            ('garbage', 'not a connection string', 'not a connection string'),
            ('no scheme', address + '/TALVO', address + '/TALVO'),
            ('port not a number', 'mongodb://127.0.0.1:notaport/TALVO', 'mongodb://127.0.0.1:notaport/TALVO'),
            ('invalid option', 'mongodb://%s/TALVO?tls=maybe' % address,
             'mongodb://%s/TALVO?tls=maybe' % address),
        ]
        for name, uri, shown in cases:
            with self.subTest(name):
                self.assertConnectFailed(self.run_tool(uri), shown)
        self.assertEqual(self.server.connections, [], 'a string that fails to parse reached the server')

    def test_refused_index_stops_the_pass(self):
        listed = ("List the collection's indexes (getIndexes() in mongosh): drop or rename %s "
                  "index, or ask whoever made it.")
        # The server's words whole, in brackets after what they mean: who refused what, and why.
        cases = [
            ('same key, other name', 3, {'BOND_ID': 1}, 'other_name',
             'an index with the same key exists under another name or with other options. ' +
             listed % 'the other', 'Index already exists with a different name: other_name'),
            ('same name, other key', 4, {'ETF_ID': 1}, 'FUND_ID_1',
             'an index of that name exists with another key or other options. ' + listed % 'that',
             'An existing index has the same name as the requested index. When index names are not '
             'specified, they are auto generated and can cause conflicts. Please refer to our '
             'documentation. Requested index: { v: 2, key: { FUND_ID: 1 }, name: "FUND_ID_1" }, '
             'existing index: { v: 2, key: { ETF_ID: 1 }, name: "FUND_ID_1" }'),
        ]
        for name, step, key, index_name, means, message in cases:
            with self.subTest(name):
                server = self.start_server(MongoServer())
                server.seed_index(STEPS[step][1], key, index_name)
                uri = connection_string([server.address_string])
                _, collection, _, index = STEPS[step]
                self.assertFailedAt(self.run_tool(uri), uri, step, '[E602] %s refused createIndexes for '
                                    'TALVO.%s (index %s): %s (%s)' % (
                                        server.address_string, collection, index, means, message))
                self.assertEqual([c.doc['createIndexes'] for c in server.received('createIndexes')],
                                 [s[1] for s in STEPS[:step + 1]])

    def test_dropped_connection_fails_the_step_without_resending(self):
        server = self.start_server(MongoServer(close_on=2))
        uri = connection_string([server.address_string])
        self.assertFailedAt(self.run_tool(uri), uri, 1)
        self.assertEqual([c.doc['createIndexes'] for c in server.received('createIndexes')],
                         ['product_fund', 'product_manual_fund'])

    @unittest.skipIf(RUNNER or not hasattr(os, 'geteuid') or os.geteuid() != 0,
                     'fork() refused through RLIMIT_NPROC needs another user, so root, on Linux')
    def test_a_driver_side_that_cannot_start_names_the_call_and_why(self):
        # One process at the most for that user: the tool's fork() of its worker is refused.
        prefix = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups',
                  'prlimit', '--nproc=1']
        tool = Tool(self.uri, prefix=prefix)
        tool.close_stdin()
        self.assertIsNotNone(tool.wait(30))
        self.assertConnectFailed(tool, self.uri)
        self.assertEqual(tool.messages()[-1], CONNECT_ERROR + '[E702] the MongoDB driver could not be '
                         'started: fork: Resource temporarily unavailable')
        self.assertEqual(self.server.connections, [])

    @unittest.skipIf(RUNNER, 'shared-memory counters are the Linux driver\'s')
    def test_counters_left_by_a_killed_process_print_nothing(self):
        # The driver keeps its counters in /dev/shm/mongoc-<pid>; one left by a killed process
        # with the same pid used to make it warn in a form of its own before main() ran.
        env = self.reports_for(dict(os.environ, DB_URI=self.uri, TZ='UTC'))
        proc = subprocess.Popen(['sh', '-c', 'touch /dev/shm/mongoc-$$ && exec "$0"', BINARY],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        segment = '/dev/shm/mongoc-%d' % proc.pid
        self.addCleanup(lambda: os.path.exists(segment) and os.remove(segment))
        _, stderr = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertNotIn(b'counters', stderr)
        self.assertIn('✅ MongoDB indexes ensured successfully'.encode(), stderr)

    def test_unwritable_output_does_not_stop_the_run(self):
        def closed_outputs():
            os.close(1)
            os.close(2)

        reader, writer = os.pipe()
        os.close(reader)  # A pipe nobody reads: writes fail with EPIPE.
        cases = [('reader gone', dict(stdout=writer, stderr=writer))]
        if not RUNNER:  # Wine hands closed descriptors 1 and 2 to files of its own.
            cases.append(('closed', dict(preexec_fn=closed_outputs)))
        try:
            for name, streams in cases:
                with self.subTest(name):
                    server = self.start_server(MongoServer())
                    uri = connection_string([server.address_string])
                    env, exit_code = whole_exit_code(self.reports_for(dict(os.environ, DB_URI=uri)))
                    proc = subprocess.run(RUNNER + [BINARY], stdin=subprocess.DEVNULL, env=env,
                                          timeout=30, **streams)
                    self.assertEqual(exit_code(proc.returncode), 0)
                    self.assertEqual([c.doc['createIndexes'] for c in server.received('createIndexes')],
                                     [s[1] for s in STEPS])
        finally:
            os.close(writer)
