#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that delays every byte by a one-way delay in each direction, as a
distant network would (this kernel has no netem).

  delay_proxy.py --delay-ms D PORT...

Listens on one ephemeral port in front of each 127.0.0.1:PORT, prints the listening
addresses (host:port, comma-separated) on its first stdout line and serves until SIGTERM.

Connecting costs one round trip, as TCP's handshake would: the kernel accepts at once, so the
proxy holds what the client sends first until three one-way delays after the connection opened
(SYN, SYN-ACK, then the client's first bytes). Bytes keep their order; each chunk read is
delivered whole at its time."""
import argparse
import os
import queue
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                'tests', 'e2e'))
from raw_server import no_delay  # noqa: E402


def pump(source, dest, delay, hold_until, done):
    """Reads `source`, writes each chunk to `dest` `delay` seconds after it arrived (not before
    `hold_until`); the end of input is passed on the same way."""
    chunks = queue.SimpleQueue()

    def deliver():
        try:
            while True:
                due, data = chunks.get()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if not data:
                    dest.shutdown(socket.SHUT_WR)
                    return
                dest.sendall(data)
        except OSError:
            for sock in (source, dest):  # a broken side ends both directions
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        finally:
            done()

    threading.Thread(target=deliver, daemon=True).start()
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            data = b''
        chunks.put((max(time.monotonic() + delay, hold_until), data))
        if not data:
            return


def serve_connection(client, upstream_port, delay, opened):
    try:
        upstream = socket.create_connection(('127.0.0.1', upstream_port))
    except OSError:
        client.close()
        return
    no_delay(client)
    no_delay(upstream)
    left = [2]
    lock = threading.Lock()

    def done():
        with lock:
            left[0] -= 1
            if left[0]:
                return
        client.close()
        upstream.close()

    threading.Thread(target=pump, args=(upstream, client, delay, 0.0, done), daemon=True).start()
    pump(client, upstream, delay, opened + 3 * delay, done)


def listen(listener, upstream_port, delay):
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        opened = time.monotonic()
        threading.Thread(target=serve_connection, args=(client, upstream_port, delay, opened),
                         daemon=True).start()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--delay-ms', type=float, required=True, help='one-way delay')
    ap.add_argument('ports', type=int, nargs='+', help='the ports on 127.0.0.1 to stand in front of')
    a = ap.parse_args()
    delay = a.delay_ms / 1000.0
    addresses = []
    for port in a.ports:
        listener = socket.create_server(('127.0.0.1', 0), backlog=64)
        addresses.append('127.0.0.1:%d' % listener.getsockname()[1])
        threading.Thread(target=listen, args=(listener, port, delay), daemon=True).start()
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    print(','.join(addresses), flush=True)
    while not done.wait(3600):
        pass


if __name__ == '__main__':
    main()
