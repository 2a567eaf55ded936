#!/usr/bin/env python3
"""An independent live-link client (standard library only) that speaks the frame
format to farmlink-peer: host names, echoed messages, a stream in chunks, the
resynchronisation rules and the refusals, each refusal closing only its own
connection. With --session it plays a render session's client against
server_host instead: capabilities, the scene stream, the frames and the end.
With --live-link it plays the whole session against livelink, the headless
server over libfarmlink.so, answering the server's data requests itself.
Usage: wire_client.py PATH-TO-FARMLINK-PEER
       wire_client.py --session PATH-TO-SERVER-HOST
       wire_client.py --live-link PATH-TO-LIVELINK LIBRARY-FOLDER
       wire_client.py --coretool PATH-TO-CORETOOL LIBRARY-FOLDER PLUGIN-FOLDER
With --coretool it sends a scene and its edits in change blocks to coretool's live link
and checks the batches the program's frame step applied."""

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


def stop_child(process, reader, errors):
    """Closes a child's input, which tells it to stop, and collects it: its exit code."""
    process.stdin.close()
    code = process.wait(timeout=30)
    reader.join(timeout=5)
    process.stdout.close()
    errors.close()
    return code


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
        return stop_child(self.process, self.reader, self.errors)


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


TM_PING = 256
TM_START_RENDER = 4096
TM_GET_DATA = 4097
TM_DATA = 8192
TM_DATA_PENDING = 8194
TM_END_RENDER = 4101
TM_RENDER_DONE = 4102
TM_SERVER_TEXT = 4104
TM_SERVER_STARTED = 4105
TM_GET_CAPABILITIES = 4113
TM_CAPABILITIES = 4114
TM_ASSETS_CACHE_LIMITS = 4117
TM_SERVER_STATUS = 4112
AT_ONCE = 1
SCENE_STREAM = 4096

SERVER_HOST = None


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ServerHost:
    """server_host on a free port, its broadcasts caught on a UDP socket of ours."""

    def __init__(self, *options):
        self.launch(lambda port, udp: [SERVER_HOST, str(port), str(udp)] + list(options), "listening ")
        if self.ready.strip() != "listening 127.0.0.1:%d" % self.port:
            raise RuntimeError("server_host said %r" % self.ready)
        self.version = int(self.process.stdout.readline().decode().split()[1], 16)
        self.start_collecting()

    def launch(self, command, ready_prefix, cache_prefix="server_host_cache_"):
        """Starts command(port, udp port) and reads up to the line that says it listens."""
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.settimeout(TIMEOUT)
        self.port = free_port()
        environment = dict(os.environ)
        environment["ZETH_DR_SUBNET"] = "127.0.0.1"
        environment["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix=cache_prefix)
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command(self.port, self.udp.getsockname()[1]), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.errors, env=environment)
        # The network thread's first calls may come before the listening line.
        self.lines = []
        while True:
            line = self.process.stdout.readline().decode()
            if not line:
                raise RuntimeError("%s ended before listening" % command(0, 0)[0])
            if line.startswith(ready_prefix):
                break
            self.lines.append(line.rstrip("\n"))
        self.ready = line

    def start_collecting(self):
        self.reader = threading.Thread(target=self._collect, daemon=True)
        self.reader.start()

    def _collect(self):
        for line in self.process.stdout:
            self.lines.append(line.decode().rstrip("\n"))

    def calls(self):
        return [line for line in self.lines if not line.startswith("progress ")]

    def wait_line(self, prefix):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            if any(line.startswith(prefix) for line in self.lines):
                return True
            time.sleep(0.02)
        return False

    def broadcast(self):
        while True:
            datagram = self.udp.recv(1024)
            session, type_, a1, a2, _, _, flag = struct.unpack("<7I", datagram[32:60])
            if type_ == TM_SERVER_STARTED:
                return a1, a2, flag

    def stop(self):
        self.udp.close()
        return stop_child(self.process, self.reader, self.errors)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        code = self.stop()
        if failure[0] is None and code != 0:
            raise AssertionError("server_host exited with %d" % code)


class SessionClient:
    """The client end of a render session in session S."""

    def __init__(self, port, session):
        self.session = session
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.stream_requests = []

    def send(self, type_, a1=0, a2=0, flag=AT_ONCE, data=b""):
        self.sock.sendall(frame(NM_MESSAGE, session_header(self.session, type_, a1, a2, 0, flag) + data))

    def next_message(self, scene=None):
        """The next session message but pings; a scene request on the way is served."""
        while True:
            reply = read_frame(self.sock)
            if reply["kind"] == NM_STREAM_BEGIN:
                self.serve(reply, scene)
                continue
            if reply["kind"] != NM_MESSAGE:
                continue
            header = struct.unpack("<7I", reply["payload"][:28])
            if header[1] == TM_PING:
                continue
            return {"session": header[0], "type": header[1], "a1": header[2], "a2": header[3], "flag": header[6],
                    "data": reply["payload"][28:]}

    def serve(self, begin, scene):
        session, type_, _, sink, _, _ = struct.unpack("<6I", begin["payload"][:24])
        (length,) = struct.unpack("<I", begin["payload"][24:28])
        request = begin["payload"][28:28 + length]
        self.stream_requests.append((begin["arg"], type_, session, request))
        self.sock.sendall(frame(NM_STREAM_CHUNK, stream_header(session, type_, 0, sink, len(scene)) + scene))
        while read_frame(self.sock)["kind"] != NM_STREAM_NEXT:
            pass
        self.sock.sendall(frame(NM_STREAM_END, stream_header(session, type_, 0, sink, len(scene))))


class SessionScriptTest(unittest.TestCase):
    SESSION = 0x4001

    def start_session(self, host, scene):
        client = SessionClient(host.port, self.SESSION)
        word = host.version << 2
        client.send(TM_GET_CAPABILITIES)
        client.send(TM_START_RENDER, word & 0xFFFFFFFF, word >> 32)
        asked = client.next_message(scene)
        self.assertEqual((asked["type"], asked["session"], asked["flag"]), (TM_GET_CAPABILITIES, self.SESSION, 0))
        client.send(TM_CAPABILITIES, word & 0xFFFFFFFF, word >> 32)
        client.send(TM_ASSETS_CACHE_LIMITS, 1, struct.unpack("<I", struct.pack("<f", 2.5))[0])
        return client

    def texts_until(self, client, scene, last):
        texts = []
        while not texts or texts[-1] != last:
            message = client.next_message(scene)
            if message["type"] == TM_SERVER_TEXT:
                texts.append(message["data"])
        return texts

    def assert_calls_in_order(self, calls, expected):
        at = 0
        for line in expected:
            while at < len(calls) and not calls[at].startswith(line):
                at += 1
            self.assertLess(at, len(calls), "%r missing or out of order in %r" % (line, calls))

    def test_session_script(self):
        with ServerHost("--frames", "2", "--then", "2") as host:
            scene = b"scene:teapot with 3 objects"
            client = self.start_session(host, scene)
            texts = self.texts_until(client, scene, b"Starting frame 2\0")
            self.assertEqual(texts[0], b"Scene loaded; starting render\0")
            self.assertEqual(len(texts[0]), 30)
            self.assertEqual(texts[1:], [b"Starting frame 1\0", b"Starting frame 2\0"])
            # The scene's request: 12 bytes, u32 1 and the 64-bit version.
            self.assertEqual(len(client.stream_requests), 1)
            arg, type_, session, request = client.stream_requests[0]
            self.assertEqual((arg, type_, session), (1, SCENE_STREAM, self.SESSION))
            self.assertEqual(request, struct.pack("<IQ", 1, host.version))

            client.send(TM_END_RENDER)
            done = client.next_message(scene)
            self.assertEqual((done["type"], done["a1"], done["session"]), (TM_RENDER_DONE, 1, self.SESSION))
            completed = client.next_message(scene)
            self.assertEqual((completed["type"], completed["data"]), (TM_SERVER_TEXT, b"Render completed\0"))
            self.assertEqual(len(completed["data"]), 17)
            self.assertTrue(closed_by_peer(client.sock))
            a1, a2, flag = host.broadcast()
            self.assertEqual((a1 & 1, a2, flag), (1, host.port, 2))
            self.assertTrue(host.wait_line("deactivate"))
            self.assert_calls_in_order(host.calls(), [
                "threadStart", "activate", "createStream side=0 request=12 bytes",
                "sceneStreamReceived %d bytes: %s" % (len(scene), scene.decode()),
                "releaseStream failed=0", "makeSequenceData 15 bytes: sequence-params",
                "applyChanges 21 bytes flag=1 end=1: first", "applyChanges 22 bytes flag=1 end=2: second",
                "applyChanges 21 bytes flag=1 end=2: final", "beginSequence session=1",
                "makeFrameData frame=1", "applyChanges 23 bytes flag=0 end=3: frame-1", "beginFrame 1",
                "renderImage 1", "endFrame 1", "makeFrameData frame=2", "beginFrame 2", "renderImage 2",
                "endFrame 2", "endSequence", "endOfSession", "deactivate"])
            client.sock.close()

    def test_session_ends_by_itself_after_the_last_frame(self):
        with ServerHost("--frames", "1") as host:
            scene = b"small scene"
            client = self.start_session(host, scene)
            texts = []
            while True:
                message = client.next_message(scene)
                if message["type"] == TM_SERVER_TEXT:
                    texts.append(message["data"])
                elif message["type"] == TM_RENDER_DONE:
                    self.assertEqual(message["a1"], 1)
                    break
            self.assertEqual(texts, [b"Scene loaded; starting render\0", b"Starting frame 1\0"])
            self.assertEqual(client.next_message(scene)["data"], b"Render completed\0")
            self.assertTrue(closed_by_peer(client.sock))
            host.broadcast()
            client.sock.close()

    def test_a_stream_nobody_asked_for_gets_no_source_in_a_slot(self):
        with ServerHost() as host:
            target = os.path.join(tempfile.mkdtemp(prefix="unasked_stream_"), "made", "x.txt")
            name, path = b"whatever\0", target.encode() + b"\0"
            asset = struct.pack("<3I", 1, len(name), len(path)) + name + path
            no_path = struct.pack("<3I", 1, 0, 0)
            with socket.create_connection(("127.0.0.1", host.port), timeout=TIMEOUT) as sock:
                for type_, data, answer in [(8192, asset, NM_STREAM_FAILED), (8192, no_path, NM_STREAM_FAILED),
                                            (4096, b"", NM_STREAM_END)]:
                    inline = struct.pack("<I", len(data)) + data if data else b""
                    sock.sendall(frame(NM_STREAM_BEGIN, stream_header(0, type_, -1, 2) + inline,
                                       arg=1 if data else 0))
                    reply = read_frame(sock)
                    self.assertEqual(reply["kind"], answer)
                    # The request took a slot of the send table, and the answer names it.
                    self.assertEqual(struct.unpack("<6I", reply["payload"][:24]), (0, type_, 0, 2, 0, 0))
                sock.sendall(frame(NM_MESSAGE, session_header(0, TM_SERVER_STATUS, 0, 0, 0, AT_ONCE)))
                self.assertEqual(read_frame(sock)["kind"], NM_MESSAGE)
            self.assertFalse(os.path.exists(target))

    def test_second_start_while_busy_is_refused(self):
        with ServerHost("--then", "2") as host:
            scene = b"busy scene"
            first = self.start_session(host, scene)
            self.texts_until(first, scene, b"Starting frame 2\0")
            second = SessionClient(host.port, 0x7777)
            word = host.version << 2
            second.send(TM_START_RENDER, word & 0xFFFFFFFF, word >> 32)
            refused = second.next_message()
            self.assertEqual((refused["type"], refused["a1"], refused["session"]), (TM_RENDER_DONE, 0, 0x7777))
            first.send(TM_END_RENDER)
            self.assertEqual(first.next_message(scene)["a1"], 1)
            first.sock.close()
            second.sock.close()


LIVELINK = None
LIVELINK_LIBRARY = None


def change_block(end, extra=b""):
    return struct.pack("<4sIQ", b"ZETH", 0, end) + extra


class LiveLink(ServerHost):
    """livelink on a free port, loading the library from its folder."""

    def __init__(self, *options):
        self.launch(lambda port, udp: [LIVELINK, "--port", str(port), "--broadcast-port", str(udp), "--library",
                                       LIVELINK_LIBRARY] + list(options),
                    "live link listening on ", "livelink_cache_")
        expected = "live link listening on 127.0.0.1:%d, DR version 0x" % self.port
        if not self.ready.startswith(expected):
            raise RuntimeError("livelink said %r" % self.ready)
        self.version = int(self.ready.strip().rsplit("0x", 1)[1], 16)
        self.start_collecting()


class LiveLinkScriptTest(SessionScriptTest):
    SESSION = 0x5003

    def reply(self, client, type_, data=b""):
        client.send(type_, TM_GET_DATA, flag=0, data=data)

    def test_whole_session_through_the_core(self):
        with LiveLink() as host:
            scene = b"scene:live link with 2 lights"
            client = SessionClient(host.port, self.SESSION)
            word = host.version << 2
            client.send(TM_START_RENDER, word & 0xFFFFFFFF, word >> 32)
            changes = [change_block(1, b"first"), change_block(2, b"second")]
            pending_polls = []
            frames = [1, 2]
            texts = []
            requests = []
            ended = False
            while True:
                message = client.next_message(scene)
                if message["type"] == TM_GET_CAPABILITIES:
                    client.send(TM_CAPABILITIES, word & 0xFFFFFFFF, word >> 32)
                elif message["type"] == TM_SERVER_TEXT:
                    texts.append(message["data"])
                    if message["data"] == b"Starting frame 2\0" and not ended:
                        ended = True
                        client.send(TM_END_RENDER)
                elif message["type"] == TM_GET_DATA:
                    self.assertEqual(message["flag"], 0)
                    request = message["data"]
                    size, two, kind = struct.unpack("<3I", request[:12])
                    self.assertEqual((size, two), (len(request), 2))
                    requests.append(kind)
                    if kind == 3:
                        self.assertEqual(request, struct.pack("<4IQ", 24, 2, 3, 0, host.version))
                        self.reply(client, TM_DATA, b"sequence-params")
                    elif kind == 4:
                        self.assertEqual(len(request), 24)
                        (index,) = struct.unpack("<Q", request[16:24])
                        if changes:
                            self.reply(client, TM_DATA, changes.pop(0))
                        elif len(pending_polls) < 3:
                            pending_polls.append(time.monotonic())
                            self.assertEqual(index, 2)
                            self.reply(client, TM_DATA_PENDING)
                        else:
                            # Nothing new: the same end index ends the polling.
                            pending_polls.append(time.monotonic())
                            self.reply(client, TM_DATA, change_block(2, b"final"))
                    elif kind == 2:
                        self.assertEqual(len(request), 16)
                        if frames:
                            self.reply(client, TM_DATA, struct.pack("<II", 8, frames.pop(0)))
                        else:
                            self.reply(client, TM_DATA_PENDING)
                    else:
                        self.reply(client, TM_DATA_PENDING)
                elif message["type"] == TM_RENDER_DONE:
                    self.assertEqual((message["a1"], message["session"]), (1, self.SESSION))
                    break
            self.assertEqual(texts[:3], [b"Scene loaded; starting render\0", b"Starting frame 1\0",
                                         b"Starting frame 2\0"])
            self.assertEqual(client.next_message(scene)["data"], b"Render completed\0")
            self.assertTrue(closed_by_peer(client.sock))
            self.assertTrue(host.wait_line("deactivate"))
            a1, a2, flag = host.broadcast()
            self.assertEqual((a1 & 1, a2, flag), (1, host.port, 2))
            # While the live link is active a pending answer is asked again after
            # the scaled 30 ms, never at once.
            scale = float(os.environ.get("FARMLINK_TIME_SCALE", "1") or 1)
            gaps = [b - a for a, b in zip(pending_polls, pending_polls[1:])]
            self.assertEqual(len(gaps), 3)
            self.assertTrue(all(gap >= 0.025 * scale for gap in gaps), gaps)
            self.assertEqual(requests[:1], [3])
            self.assert_calls_in_order(host.calls(), [
                "activate", "scene %d bytes" % len(scene), "applyChanges size=21 end=1 flag=1",
                "applyChanges size=22 end=2 flag=1", "applyChanges size=21 end=2 flag=1", "beginSequence",
                "frame 1", "frame 2", "endSequence", "close", "deactivate"])
            client.sock.close()


CORETOOL = None
CORETOOL_LIBRARY = None
CORETOOL_PLUGINS = None

AC_PLUGIN_DELETED = 0
AC_NEW_PLUGIN = 2
AC_PARAMVALUE_CHANGED = 3
AC_SCENE_SENT = 6
AC_CHANGE_COMPLETE = 8
KIND_TRANSFORM = 8
KIND_PLUGIN = 10
NODE_TYPE = 2004101811
STATIC_MESH_TYPE = 2004101812


def change_record(code, instance, type_id=0, payload=b""):
    return struct.pack("<IiQQII", 0, len(payload), type_id, instance, code, 0) + payload


def new_plugin(instance, type_id, name):
    return change_record(AC_NEW_PLUGIN, instance, type_id, name.encode() + b"\0")


def param(instance, name, kind, value):
    return change_record(AC_PARAMVALUE_CHANGED, instance, 0, name.encode() + b"\0" + struct.pack("<I", kind) + value)


def transform_at(x, y=0.0, z=0.0):
    """Three columns, then the offset: twelve little-endian floats."""
    return struct.pack("<12f", 1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z)


def reference(target):
    return struct.pack("<IQ", 0, target)


def records_block(end, records):
    return struct.pack("<4sIQ", b"ZETH", len(records), end) + b"".join(records)


class CoretoolLiveLink(ServerHost):
    """coretool livelink on a free port, stopping after the given number of batches."""

    def __init__(self, batches):
        self.launch(lambda port, udp: [CORETOOL, "livelink", "--port", str(port), "--frames", str(batches),
                                       "--broadcast-port", str(udp), "--library", CORETOOL_LIBRARY,
                                       "--plugins", CORETOOL_PLUGINS],
                    "live link listening on ", "coretool_livelink_cache_")
        self.version = int(self.ready.strip().rsplit("0x", 1)[1], 16)
        self.start_collecting()


class CoretoolLiveLinkTest(unittest.TestCase):
    SESSION = 0x5104

    def test_scene_then_a_move_a_new_node_and_a_deletion(self):
        none = "lights +0 ~0 -0 nodes +0 ~0 -0 instancers +0 ~0 -0 geometry ~0 -0 materials ~0 -0"
        scene = records_block(1, [
            new_plugin(1, STATIC_MESH_TYPE, "mesh"),
            new_plugin(10, NODE_TYPE, "left"), param(10, "transform", KIND_TRANSFORM, transform_at(-2)),
            param(10, "geometry", KIND_PLUGIN, reference(1)),
            new_plugin(11, NODE_TYPE, "right"), param(11, "transform", KIND_TRANSFORM, transform_at(2)),
            param(11, "geometry", KIND_PLUGIN, reference(1)),
            change_record(AC_SCENE_SENT, 0), change_record(AC_CHANGE_COMPLETE, 0)])
        edits = [
            (records_block(2, [param(10, "transform", KIND_TRANSFORM, transform_at(-3)),
                               change_record(AC_CHANGE_COMPLETE, 0)]),
             "batch camera 0 " + none.replace("nodes +0 ~0 -0", "nodes +0 ~1 -0")),
            (records_block(3, [new_plugin(12, NODE_TYPE, "middle"), param(12, "geometry", KIND_PLUGIN, reference(1)),
                               change_record(AC_CHANGE_COMPLETE, 0)]),
             "batch camera 0 " + none.replace("nodes +0 ~0 -0", "nodes +1 ~0 -0")),
            (records_block(4, [change_record(AC_PLUGIN_DELETED, 11), change_record(AC_CHANGE_COMPLETE, 0)]),
             "batch camera 0 " + none.replace("nodes +0 ~0 -0", "nodes +0 ~0 -1")),
        ]
        with CoretoolLiveLink(len(edits)) as host:
            client = SessionClient(host.port, self.SESSION)
            word = host.version << 2
            client.send(TM_START_RENDER, word & 0xFFFFFFFF, word >> 32)
            blocks = [(scene, "scene loaded instances 2 lights 0")] + edits
            expected = []
            deadline = time.time() + 60
            while time.time() < deadline:
                try:
                    message = client.next_message(b"scene")
                except ConnectionError:
                    self.fail("connection closed; coretool said %r" % host.lines)
                if message["type"] == TM_GET_CAPABILITIES:
                    client.send(TM_CAPABILITIES, word & 0xFFFFFFFF, word >> 32)
                elif message["type"] == TM_GET_DATA:
                    kind = struct.unpack("<3I", message["data"][:12])[2]
                    if kind == 3:
                        client.send(TM_DATA, TM_GET_DATA, flag=0, data=b"sequence")
                    elif kind == 4 and blocks and (not expected or expected[-1] in host.lines):
                        block, line = blocks.pop(0)
                        expected.append(line)
                        client.send(TM_DATA, TM_GET_DATA, flag=0, data=block)
                        if not blocks:
                            break
                    else:
                        # Nothing new yet: asked again after the poll interval.
                        client.send(TM_DATA_PENDING, TM_GET_DATA, flag=0)
            self.assertFalse(blocks, "not every block was asked for")
            self.assertTrue(host.wait_line(expected[-1]), host.lines)
            code = host.process.wait(timeout=30)
            self.assertEqual(code, 0)
            applied = [line for line in host.lines if line.startswith("batch ") or line.startswith("scene loaded")]
            self.assertEqual(applied, expected)
            client.sock.close()


if __name__ == "__main__":
    if sys.argv[1] == "--coretool":
        CORETOOL, CORETOOL_LIBRARY, CORETOOL_PLUGINS = sys.argv[2], sys.argv[3], sys.argv[4]
        del sys.argv[1:5]
        unittest.main(verbosity=2, defaultTest="CoretoolLiveLinkTest")
    elif sys.argv[1] == "--live-link":
        LIVELINK, LIVELINK_LIBRARY = sys.argv[2], sys.argv[3]
        del sys.argv[1:4]
        unittest.main(verbosity=2, defaultTest="LiveLinkScriptTest.test_whole_session_through_the_core")
    elif sys.argv[1] == "--session":
        SERVER_HOST = sys.argv[2]
        del sys.argv[1:3]
        unittest.main(verbosity=2, defaultTest="SessionScriptTest")
    else:
        PEER = sys.argv.pop(1)
        unittest.main(verbosity=2, defaultTest=["WireTest", "AllowedPeersTest"])
