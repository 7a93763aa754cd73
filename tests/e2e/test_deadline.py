"""The one 10 s run deadline: unreachable, hanging, slow and silent servers, smaller driver timeouts,
and the disconnect after the deadline. The cases run at once in setUpClass, so the class costs
about one deadline."""

import time
from types import SimpleNamespace

from mongo_server import MongoServer, connection_string
from tool import (DEADLINE_S, FAILURE_MARK, MARGIN_S, PROMPT, RUNNER, SANITIZED, STEPS, Tool,
                  ToolTestCase, free_port, in_parallel, observe, release_port)


def enter_after_deadline():
    """Server hangs; the operator presses Enter well after the deadline."""
    server = MongoServer(hang_on=1).start()
    uri = connection_string([server.address_string])
    tool = Tool(uri)
    try:
        r = SimpleNamespace(server=server, uri=uri, tool=tool)
        r.failed_at = tool.seen('stderr', FAILURE_MARK, 3 * DEADLINE_S)
        tool.seen('stdout', PROMPT, 5)
        time.sleep(max(0.0, tool.start + DEADLINE_S + 1.5 - time.monotonic()))
        r.waiting = tool.proc.poll() is None
        r.enter_at = time.monotonic() - tool.start
        tool.send(b'\n')
        r.exited_at = tool.wait(3 * DEADLINE_S)
        # Allow for the server thread noticing the close a little after the exit.
        server.wait_for(lambda s: all(c.closed for c in s.connections), 1.0)
        return r
    finally:
        tool.kill()
        server.stop()


def comes_back():
    """Nothing listens at first, as in a failover; the server comes up 2 s into the run."""
    address = ('127.0.0.1', free_port())
    uri = connection_string(['%s:%d' % address])
    tool = Tool(uri)
    server = MongoServer()
    try:
        tool.close_stdin()
        time.sleep(2.0)
        release_port(address[1])
        server._address = address
        server.start()
        return SimpleNamespace(server=server, uri=uri, tool=tool, exited_at=tool.wait(3 * DEADLINE_S))
    finally:
        tool.kill()
        server.stop()


# Each createIndexes answered this late: the third ends by 8.4 s, with room for the start-up of the
# process that runs the driver, and the fourth cannot end before the deadline.
SLOW_REPLY_S = 2.8

class DeadlineTest(ToolTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.runs = in_parallel({
            'refused': lambda: observe(None),
            'hang on third': lambda: observe(MongoServer(hang_on=3).start()),
            'slow replies': lambda: observe(MongoServer(create_delay=SLOW_REPLY_S).start()),
            'silent': lambda: observe(MongoServer(silent=True).start()),
            'socketTimeoutMS': lambda: observe(MongoServer(hang_on=1).start(), socketTimeoutMS=2000),
            'serverSelectionTimeoutMS': lambda: observe(None, serverSelectionTimeoutMS=2000),
            'connectTimeoutMS': lambda: observe(MongoServer(silent=True).start(), connectTimeoutMS=2000),
            'enter after deadline': enter_after_deadline,
            'comes back': comes_back,
        })

    def assertDeadlineFailure(self, r, step):
        self.assertTookDeadline(r.failed_at, 'failure line')
        self.assertTookDeadline(r.exited_at, 'exit with stdin closed')
        self.assertIn('deadline exceeded', self.assertFailedAt(r.tool, r.uri, step))

    def creates(self, r):
        return [c.doc['createIndexes'] for c in r.server.received('createIndexes')]

    def test_refused_port_is_retried_until_the_deadline(self):
        self.assertDeadlineFailure(self.result('refused'), 0)

    def test_hang_on_third_command(self):
        r = self.result('hang on third')
        self.assertDeadlineFailure(r, 2)
        # The command connection's reads are held to the deadline: the failure says what the
        # driver saw, rather than only that the worker was ended.
        self.assertEqual(self.assertFailedAt(r.tool, r.uri, 2),
                         '[E506] no reply from %s to createIndexes for TALVO.product_bond (index BOND_ID_1)'
                         ' before the deadline. The server may go on building the index: a later run'
                         ' will join that build or find it done. (deadline exceeded: Failed to read 4'
                         ' bytes: socket error or timeout)' % r.server.address_string)
        self.assertEqual(self.creates(r), [s[1] for s in STEPS[:3]])

    def test_slow_replies_cut_the_fourth_step(self):
        r = self.result('slow replies')
        # Under an emulator or the sanitizers the driver's process can take a second or more to
        # start when the machine is busy, and the deadline may then fall in the third step: still
        # the step in progress, and nothing after it.
        if not RUNNER and not SANITIZED:
            self.assertDeadlineFailure(r, 3)
            self.assertEqual(self.creates(r), [s[1] for s in STEPS[:4]])
            return
        step = sum(m.startswith('Collection: ') for m in r.tool.messages())
        # The steps done are those whose reply left before the deadline, as the server saw them
        # (a late start of the emulator's process leaves fewer).
        deadline = r.tool.start + DEADLINE_S
        replied = [c.at + SLOW_REPLY_S for c in r.server.received('createIndexes')]
        self.assertGreaterEqual(step, sum(t < deadline - MARGIN_S for t in replied), replied)
        self.assertLessEqual(step, sum(t < deadline + MARGIN_S for t in replied), replied)
        self.assertDeadlineFailure(r, step)
        # Its own command, or none if the deadline came before it left.
        self.assertIn(self.creates(r), ([s[1] for s in STEPS[:step]], [s[1] for s in STEPS[:step + 1]]))

    def test_a_deployment_that_comes_back_within_the_deadline_is_used(self):
        r = self.result('comes back')
        self.assertIsNotNone(r.exited_at, 'the tool never exited')
        self.assertLess(r.exited_at, DEADLINE_S - MARGIN_S)
        self.assertSucceeded(r.tool, r.uri)
        self.assertEqual(len(r.server.received('createIndexes')), len(STEPS))

    def test_silent_server(self):
        r = self.result('silent')
        self.assertDeadlineFailure(r, 0)
        self.assertTrue(r.server.connections, 'the tool never connected')

    def assertAboutTwoSeconds(self, seconds):
        """2 s from the start, the string's timeout. The driver's clock starts when the process
        that runs it has started, which an emulator (RUNNER) can take a second or more to do
        under load: there, well before the deadline is what shows the timeout applied."""
        self.assertIsNotNone(seconds)
        self.assertGreaterEqual(seconds, 2.0 - MARGIN_S)
        self.assertLessEqual(seconds, DEADLINE_S - 2 * MARGIN_S if RUNNER else 2.0 + MARGIN_S)

    def test_smaller_timeouts_of_the_connection_string_apply(self):
        for name in ('socketTimeoutMS', 'serverSelectionTimeoutMS'):
            with self.subTest(name):
                r = self.result(name)
                self.assertFailedAt(r.tool, r.uri, 0)
                self.assertAboutTwoSeconds(r.failed_at)
        with self.subTest('connectTimeoutMS'):
            # A silent server: the handshake is given up after 2 s, the run goes on to the deadline.
            # Another connection, opened early for the commands, waits for them till the end.
            r = self.result('connectTimeoutMS')
            self.assertFailedAt(r.tool, r.uri, 0)
            closed = [c.closed for c in r.server.connections if c.closed is not None]
            self.assertTrue(closed, 'no connection was given up')
            self.assertAboutTwoSeconds(min(closed) - r.tool.start)

    def test_disconnect_after_the_deadline_is_immediate_and_silent(self):
        r = self.result('enter after deadline')
        self.assertTookDeadline(r.failed_at, 'failure line')
        self.assertTrue(r.waiting, 'the tool did not wait for Enter')
        self.assertIsNotNone(r.exited_at, 'the tool never exited')
        self.assertLessEqual(r.exited_at - r.enter_at, MARGIN_S)
        self.assertFailedAt(r.tool, r.uri, 0)
        self.assertEqual([c for c in r.server.connections if c.closed is None], [])
        self.assertEqual(r.server.received('endSessions'), [])
