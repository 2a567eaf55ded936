#!/usr/bin/env python3
"""A live-link client for the application's tests, built on the transport's own wire
client (farmlink/tests/wire_client.py): it connects to the program's live link, starts a
session and answers the server's requests (the sequence parameters, one empty scene,
nothing new after it) until a line arrives on its standard input; then it ends the
session, closes the connection and exits.
Usage: live_link_client.py PATH-TO-WIRE-CLIENT PORT DR-VERSION"""

import importlib.util
import struct
import sys
import threading

loader_entry = importlib.util.spec_from_file_location("wire_client", sys.argv[1])
wire = importlib.util.module_from_spec(loader_entry)
loader_entry.loader.exec_module(wire)

SESSION = 0x6001


def main():
    port, version = int(sys.argv[2]), int(sys.argv[3], 0)
    client = wire.SessionClient(port, SESSION)
    sending = threading.Lock()

    def send(type_, a1=0, a2=0, flag=wire.AT_ONCE, data=b""):
        with sending:
            client.send(type_, a1, a2, flag, data)

    word = version << 2
    scene = wire.records_block(1, [wire.change_record(wire.AC_SCENE_SENT, 0),
                                   wire.change_record(wire.AC_CHANGE_COMPLETE, 0)])
    sent = [False]

    def answer():
        try:
            while True:
                message = client.next_message(b"scene")
                if message["type"] == wire.TM_GET_CAPABILITIES:
                    send(wire.TM_CAPABILITIES, word & 0xFFFFFFFF, word >> 32)
                elif message["type"] == wire.TM_GET_DATA:
                    kind = struct.unpack("<3I", message["data"][:12])[2]
                    if kind == 3:
                        send(wire.TM_DATA, wire.TM_GET_DATA, flag=0, data=b"sequence")
                    elif kind == 4 and not sent[0]:
                        sent[0] = True
                        send(wire.TM_DATA, wire.TM_GET_DATA, flag=0, data=scene)
                    else:
                        send(wire.TM_DATA_PENDING, wire.TM_GET_DATA, flag=0)
        except (OSError, ValueError, struct.error):
            pass

    reader = threading.Thread(target=answer, daemon=True)
    reader.start()
    send(wire.TM_START_RENDER, word & 0xFFFFFFFF, word >> 32)
    print("started", flush=True)
    sys.stdin.readline()
    try:
        send(wire.TM_END_RENDER)
    except OSError:
        pass
    reader.join(timeout=5)
    client.sock.close()
    print("left", flush=True)


if __name__ == "__main__":
    main()
