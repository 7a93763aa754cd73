"""The wait for Enter: what ends it, and that it starts only once the prompt is out."""

import subprocess
import tempfile

from mongo_server import MongoServer, connection_string
from tool import DEADLINE_S, PROMPT, Tool, ToolTestCase


class StdinTest(ToolTestCase):

    def setUp(self):
        self.server = self.start_server(MongoServer())
        self.uri = connection_string([self.server.address_string])

    def start_tool(self, stdin=subprocess.PIPE):
        tool = Tool(self.uri, stdin=stdin)
        self.addCleanup(tool.kill)
        return tool

    def prompted(self, tool):
        self.assertIsNotNone(tool.seen('stdout', PROMPT, DEADLINE_S), 'no prompt: %r' % tool.stderr)

    def test_end_of_input_ends_the_wait(self):
        with tempfile.TemporaryFile() as empty:
            for name, stdin in [('closed pipe', subprocess.PIPE), ('empty file', empty)]:
                with self.subTest(name):
                    tool = self.start_tool(stdin)
                    tool.close_stdin()
                    self.assertIsNotNone(tool.wait(DEADLINE_S), 'still waiting at the end of input')
                    self.assertSucceeded(tool, self.uri)

    def test_open_pipe_waits_until_a_line_end_or_64_kib(self):
        # name, what arrives first (must not end the wait), what ends it
        cases = [
            ('a line', b'', b'x\n'),
            ('65,536 bytes without a line end', b'x' * 65535, b'x'),
        ]
        for name, before, last in cases:
            with self.subTest(name):
                tool = self.start_tool()
                self.prompted(tool)
                if before:
                    tool.send(before)
                self.assertTrue(tool.running_after(1.0), 'ended before %s' % name)
                tool.send(last)
                self.assertIsNotNone(tool.wait(5), '%s did not end the wait' % name)
                self.assertSucceeded(tool, self.uri)

    def test_enter_typed_at_once_ends_the_run_promptly_after_the_prompt(self):
        tool = self.start_tool()
        tool.send(b'\n')
        exited = tool.wait(DEADLINE_S)
        self.assertIsNotNone(exited, 'still running')
        # The Enter waited in the pipe: the whole run and the prompt came first.
        self.assertSucceeded(tool, self.uri)
        # Disconnecting before the deadline must not sit out the rest of it.
        self.assertLess(exited, DEADLINE_S / 2)
        self.assertTrue(self.server.wait_for(lambda s: all(c.closed for c in s.connections), 1.0))
