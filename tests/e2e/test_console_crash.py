"""The console side's own crash: a fault planted in it (ensure-indexes-faults, a test build's alone;
tests/faults/planted_fault.h) still ends the run with one ❌ line that names it where the run stood,
the failure summary and the prompt, then the wait for Enter, and exit code 0. The runs are made at
once in setUpClass."""

import os
import unittest

from mongo_server import MongoServer, connection_string
from tool import (CONNECT_ERROR, DEADLINE_S, FAILURE_STDOUT, PROMPT, REPO, RUNNER, SUCCESS_STDOUT,
                  Tool, ToolTestCase, free_port, in_parallel, step_error, step_line, success_log)

FAULTS = os.path.join(REPO, os.environ.get('ENSURE_INDEXES_FAULTS', 'build/tests/ensure-indexes-faults'))
WINDOWS = bool(RUNNER)
ACCESS = 'exception 0xC0000005' if WINDOWS else 'SIGSEGV'
SUCCESS_SUMMARY = SUCCESS_STDOUT[:-len(PROMPT)]


def stopped(what):
    return '[E705] the tool stopped unexpectedly (%s)' % what


# The kinds of crash, each where the run starts: kind -> how the ❌ line names it.
KINDS = {
    'access': ACCESS,
    'abort': 'SIGABRT',
    'throw': 'SIGABRT',  # An exception nothing catches aborts.
    'thread': ACCESS,
}
KINDS.update({'exception': 'exception 0xE0000023'} if WINDOWS else
             {signal: signal for signal in ('SIGBUS', 'SIGFPE', 'SIGILL')})


def crash(place, kind, served=True, enter_after_s=None):
    """A run of the faulty tool against a server (or a refused port), crashing at `place` with
    `kind`; stdin closed at once, or a line sent `enter_after_s` after the prompt."""
    def run():
        server = MongoServer().start() if served else None
        try:
            uri = connection_string([server.address_string if server else '127.0.0.1:%d' % free_port()])
            tool = Tool(uri, binary=FAULTS, environ={'ENSURE_INDEXES_FAULT': '%s %s' % (place, kind)})
            try:
                tool.uri = uri
                if enter_after_s is None:
                    tool.close_stdin()
                else:
                    tool.prompt_at = tool.seen('stdout', PROMPT, 3 * DEADLINE_S)
                    tool.waited = tool.running_after(enter_after_s)
                    tool.send(b'\n')
                tool.exited_at = tool.wait(3 * DEADLINE_S)
                return tool
            finally:
                tool.kill()
        finally:
            if server:
                server.stop()
    return run


class ConsoleCrashTest(ToolTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.isfile(FAULTS):
            raise FileNotFoundError('no faulty build at %s (set ENSURE_INDEXES_FAULTS)' % FAULTS)
        jobs = {'start ' + kind: crash('start', kind, served=False) for kind in KINDS}
        jobs.update({
            'client': crash('client', 'access'),
            'step 3': crash('step 3', 'access'),
            'succeeded': crash('succeeded', 'access'),
            'failed': crash('failed', 'access', served=False),
            'summary': crash('summary', 'access'),
            'prompt': crash('prompt', 'access'),
            'enter': crash('start', 'access', served=False, enter_after_s=1.0),
        })
        cls.runs = in_parallel(jobs)

    def assertEnded(self, tool, log, stdout):
        self.assertIsNotNone(tool.exited_at, 'still running; stderr: %r' % tool.stderr)
        self.assertExitedCleanly(tool)
        self.assertLog(tool, log)
        self.assertEqual(tool.stdout, stdout)

    def test_a_crash_as_the_run_starts_is_a_connect_error_that_names_it(self):
        for kind, what in KINDS.items():
            with self.subTest(kind):
                self.assertEnded(self.result('start ' + kind), [CONNECT_ERROR + stopped(what)],
                                 FAILURE_STDOUT)

    def test_a_crash_in_a_step_fails_that_step(self):
        tool = self.result('client')
        self.assertEnded(tool, ['DB_URI: ' + tool.uri, step_error(0, stopped(ACCESS))], FAILURE_STDOUT)
        tool = self.result('step 3')
        self.assertEnded(tool, ['DB_URI: ' + tool.uri] + [step_line(i) for i in range(3)] +
                         [step_error(3, stopped(ACCESS))], FAILURE_STDOUT)

    def test_a_crash_after_the_last_line(self):
        tool = self.result('succeeded')
        self.assertEnded(tool, success_log(tool.uri) + ['❌ ensureIndexes error: ' + stopped(ACCESS)],
                         FAILURE_STDOUT)
        # After a ❌ line, no second one.
        tool = self.result('failed')
        messages = tool.messages()
        self.assertEqual([m for m in messages if m.startswith('❌')], messages[-1:], messages)
        self.assertTrue(messages[-1].startswith(step_error(0)), messages)
        self.assertNotIn(stopped(ACCESS), messages[-1])
        self.assertEnded(tool, messages, FAILURE_STDOUT)

    def test_what_is_written_already_is_not_written_again(self):
        tool = self.result('summary')
        self.assertEnded(tool, success_log(tool.uri), SUCCESS_SUMMARY + PROMPT)
        tool = self.result('prompt')
        self.assertEnded(tool, success_log(tool.uri), SUCCESS_STDOUT)

    def test_the_prompt_waits_for_enter(self):
        tool = self.result('enter')
        self.assertIsNotNone(tool.prompt_at, tool.stdout)
        self.assertTrue(tool.waited, 'ended before Enter; stderr: %r' % tool.stderr)
        self.assertEnded(tool, [CONNECT_ERROR + stopped(ACCESS)], FAILURE_STDOUT)


if __name__ == '__main__':
    unittest.main()
