#!/usr/bin/env python3
"""An independent live-link client (standard library only) that speaks the frame
format to farmlink-peer: host names, echoed messages, a stream in chunks, the
resynchronisation rules and the refusals, each refusal closing only its own
connection. Usage: wire_client.py PATH-TO-FARMLINK-PEER"""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

MAGIC = 0x63270900
TRAILER = 0x63270901
VERSION = 291

NM_MESSAGE = 1002
NM_STREAM_BEGIN = 1004
NM_STREAM_END = 1005
NM_STREAM_NEXT = 1006
NM_STREAM_CHUNK = 1007
NM_GET_HOST_NAME = 1008
NM_HOST_NAME = 1009
NM_STREAM_FAILED = 1010

PEER = None
TIMEOUT = 10.0


def frame(kind, payload=b"", arg=0, version=VERSION, counter=1, trailer=TRAILER, length=None):
    n = len(payload) if length is None else length
    header = struct.pack("<8I", MAGIC, int(time.time()) & 0xFFFFFFFF, version, counter, arg, kind, n, 0)
    return header + payload + struct.pack("<I", trailer)


def session_header(session, type_, a1=0, a2=0, a3=0, flag=0):
    return struct.pack("<7I", session, type_, a1, a2, a3, 0, flag)


def stream_header(session, type_, source, sink, position=0):
    return struct.pack("<6I", session, type_, source & 0xFFFFFFFF, sink & 0xFFFFFFFF, 0, position)


def pattern(start, n):
    block = bytes(((i * 7 + 13) & 0xFF) for i in range(256))
    offset = start % 256
    reps = (offset + n) // 256 + 1
    return (block * reps)[offset:offset + n]


def read_exactly(sock, n):
    data = bytearray()
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            raise ConnectionError("closed after %d of %d bytes" % (len(data), n))
        data += part
    return bytes(data)


def read_frame(sock):
    header = struct.unpack("<8I", read_exactly(sock, 32))
    magic, _, version, counter, arg, kind, length, _ = header
    if magic != MAGIC or version != VERSION:
        raise ValueError("bad header %r" % (header,))
    payload = read_exactly(sock, length)
    (trailer,) = struct.unpack("<I", read_exactly(sock, 4))
    if trailer != TRAILER:
        raise ValueError("bad trailer %#x" % trailer)
    return {"kind": kind, "arg": arg, "counter": counter, "payload": payload}


def closed_by_peer(sock):
    """True once the peer has closed the connection (end of stream or reset)."""
    sock.settimeout(TIMEOUT)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


class Peer:
    def __init__(self, program, env=None):
        self.errors = tempfile.TemporaryFile()
        environment = dict(os.environ)
        environment["PROSKET_DEBUG_OUTPUT"] = "1"
        environment.update(env or {})
        self.process = subprocess.Popen([program, "listen", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors, env=environment)
        first = self.process.stdout.readline().decode()
        if not first.startswith("listening 127.0.0.1:"):
            raise RuntimeError("peer said %r" % first)
        self.port = int(first.strip().rsplit(":", 1)[1])
        self.lines = []
        self.reader = threading.Thread(target=self._collect, daemon=True)
        self.reader.start()

    def _collect(self):
        for line in self.process.stdout:
            self.lines.append(line.decode().rstrip("\n"))

    def connect(self, source="127.0.0.1"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((source, 0))
        sock.settimeout(TIMEOUT)
        sock.connect(("127.0.0.1", self.port))
        return sock

    def debug_output(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def stop(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=30)
        self.reader.join(timeout=5)
        self.process.stdout.close()
        self.errors.close()
        return code


def echo(test, sock, marker, data=b"payload"):
    sock.sendall(frame(NM_MESSAGE, session_header(5, 4098, marker, 2, 3, 0) + data))
    reply = read_frame(sock)
    test.assertEqual(reply["kind"], NM_MESSAGE)
    test.assertEqual(reply["payload"], session_header(5, 4098, marker, 2, 3, 0) + data)


class WireTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = Peer(PEER)

    @classmethod
    def tearDownClass(cls):
        code = cls.peer.stop()
        assert code == 0, "peer exited with %d" % code

    def test_1_host_name_exchange_and_first_counter(self):
        with self.peer.connect() as sock:
            sock.sendall(frame(NM_GET_HOST_NAME))
            reply = read_frame(sock)
            self.assertEqual(reply["kind"], NM_HOST_NAME)
            self.assertEqual(reply["payload"], socket.gethostname().lower().encode() + b"\0")
            # The peer's first frame carries the first counter.
            self.assertEqual(reply["counter"], 7000)

    def test_echo_keeps_the_sub_header(self):
        with self.peer.connect() as sock:
            echo(self, sock, 1)
            echo(self, sock, 2, b"")
            echo(self, sock, 3, bytes(range(256)) * 300)

    def test_stream_of_2500000_bytes_in_three_chunks(self):
        with self.peer.connect() as sock:
            size = struct.pack("<Q", 2500000)
            sock.sendall(frame(NM_STREAM_BEGIN, stream_header(9, 0x3000, -1, 3) + struct.pack("<I", 8) + size, arg=1))
            received = 0
            sizes = []
            while True:
                reply = read_frame(sock)
                if reply["kind"] != NM_STREAM_CHUNK:
                    break
                header = reply["payload"][:24]
                session, type_, source, sink, _, position = struct.unpack("<6I", header)
                data = reply["payload"][24:]
                self.assertEqual((session, type_, sink), (9, 0x3000, 3))
                self.assertEqual(data, pattern(received, len(data)))
                received += len(data)
                self.assertEqual(position, received)
                sizes.append(len(data))
                sock.sendall(frame(NM_STREAM_NEXT, header))
            self.assertEqual(sizes, [1000000, 1000000, 500000])
            self.assertEqual(reply["kind"], NM_STREAM_END)
            self.assertEqual(struct.unpack("<6I", reply["payload"])[:2], (9, 0x3000))

    def test_garbage_before_a_frame_is_skipped(self):
        with self.peer.connect() as sock:
            sock.sendall(b"\x01\x02\x03" + frame(NM_GET_HOST_NAME))
            self.assertEqual(read_frame(sock)["kind"], NM_HOST_NAME)

    def test_wrong_trailer_drops_what_is_buffered_and_the_connection_goes_on(self):
        with self.peer.connect() as sock:
            bad = frame(NM_MESSAGE, session_header(5, 4098, 10, 2, 3, 0), trailer=0x12345678)
            good = frame(NM_MESSAGE, session_header(5, 4098, 11, 2, 3, 0))
            sock.sendall(bad + good)
            # A message that reaches the buffer before the bad frame is examined goes
            # with it, so ask again until one is answered: never 10 or 11.
            sock.settimeout(0.5)
            for marker in range(12, 40):
                sock.sendall(frame(NM_MESSAGE, session_header(5, 4098, marker, 2, 3, 0)))
                try:
                    reply = read_frame(sock)
                    break
                except socket.timeout:
                    continue
            else:
                self.fail("no message was answered after the wrong trailer")
            self.assertEqual(reply["kind"], NM_MESSAGE)
            self.assertGreaterEqual(struct.unpack("<7I", reply["payload"][:28])[2], 12)

    def test_other_version_is_dropped_silently(self):
        with self.peer.connect() as sock:
            sock.sendall(frame(NM_MESSAGE, session_header(5, 4098, 20, 2, 3, 0), version=290))
            echo(self, sock, 21)

    def assert_refused(self, bad, reason, before=None):
        """bad closes its own connection (after answering before), while a second
        connection's exchange completes."""
        with self.peer.connect() as other, self.peer.connect() as sock:
            echo(self, other, 30)
            local_port = sock.getsockname()[1]
            if before is not None:
                sock.sendall(before + bad)
                self.assertEqual(read_frame(sock)["kind"], NM_MESSAGE)
            else:
                sock.sendall(bad)
            self.assertTrue(closed_by_peer(sock), "connection stayed open after: " + reason)
            echo(self, other, 31)
            deadline = time.time() + TIMEOUT
            line = "refused frame from 127.0.0.1:%d: %s" % (local_port, reason)
            while line not in self.peer.debug_output() and time.time() < deadline:
                time.sleep(0.05)
            self.assertIn(line, self.peer.debug_output())

    def test_refusals_close_only_their_connection(self):
        cases = [
            (frame(NM_MESSAGE, b"short"), "message shorter than its 28-byte header"),
            (frame(NM_STREAM_NEXT, b"12345678"), "stream frame shorter than its 24-byte header"),
            (frame(NM_STREAM_BEGIN, stream_header(1, 0x3000, -1, 0) + struct.pack("<I", 1000) + b"xy", arg=1),
             "stream request's inline data runs past the payload"),
            (frame(NM_STREAM_NEXT, stream_header(1, 0x3000, 999, 0)), "stream slot out of range"),
            (frame(NM_STREAM_CHUNK, stream_header(1, 0x3000, 0, 999) + b"data"), "stream slot out of range"),
            (frame(NM_MESSAGE, length=0x7FFFFFF0)[:32], "frame of 2147483668 bytes is above the limit of 268435456"),
        ]
        for bad, reason in cases:
            with self.subTest(reason=reason):
                self.assert_refused(bad, reason)

    def test_frames_before_a_refusal_stay_delivered(self):
        self.assert_refused(frame(NM_MESSAGE, b"short"), "message shorter than its 28-byte header",
                            before=frame(NM_MESSAGE, session_header(5, 4098, 40, 2, 3, 0)))

    def test_another_connections_stream_is_refused(self):
        with self.peer.connect() as owner, self.peer.connect() as thief:
            size = struct.pack("<Q", 1500000)
            owner.sendall(frame(NM_STREAM_BEGIN, stream_header(7, 0x3000, -1, 0) + struct.pack("<I", 8) + size,
                                arg=1))
            first = read_frame(owner)
            self.assertEqual(first["kind"], NM_STREAM_CHUNK)
            header = first["payload"][:24]
            thief.sendall(frame(NM_STREAM_NEXT, header))
            self.assertTrue(closed_by_peer(thief))
            owner.sendall(frame(NM_STREAM_NEXT, header))
            second = read_frame(owner)
            self.assertEqual(second["kind"], NM_STREAM_CHUNK)
            self.assertEqual(second["payload"][24:], pattern(1000000, 500000))
            owner.sendall(frame(NM_STREAM_NEXT, second["payload"][:24]))
            self.assertEqual(read_frame(owner)["kind"], NM_STREAM_END)
        self.assertIn("stream slot belongs to another connection or session", self.peer.debug_output())

    def test_frame_events_are_printed(self):
        with self.peer.connect() as sock:
            echo(self, sock, 50)
        deadline = time.time() + TIMEOUT
        while time.time() < deadline and not any("a1=50" in l for l in self.peer.lines):
            time.sleep(0.05)
        self.assertTrue(any(l.startswith("frame key=") and "kind=1002" in l for l in self.peer.lines))
        self.assertTrue(any(l.startswith("message key=") and "a1=50" in l for l in self.peer.lines))
        self.assertTrue(any(l.startswith("connect key=") for l in self.peer.lines))


class AllowedPeersTest(unittest.TestCase):
    def test_connection_from_outside_the_allowed_peers_is_closed(self):
        peer = Peer(PEER, {"FARMLINK_ALLOWED_PEERS": "127.0.0.1/32"})
        try:
            with peer.connect("127.0.0.2") as outsider:
                self.assertTrue(closed_by_peer(outsider))
            with peer.connect("127.0.0.1") as insider:
                echo(self, insider, 60)
            self.assertIn("refused connection from 127.0.0.2:", peer.debug_output())
        finally:
            self.assertEqual(peer.stop(), 0)


if __name__ == "__main__":
    PEER = sys.argv.pop(1)
    unittest.main(verbosity=2)
