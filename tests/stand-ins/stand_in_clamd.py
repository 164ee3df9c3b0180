#!/usr/bin/env python3
"""stand_in_clamd.py MODE PORT_FILE

A clamd of the tests' own on a free loopback port, which it writes to
PORT_FILE, that misbehaves as MODE says once the engine has started (the
first connection's zVERSION is answered as clamd answers it):

  error   answers every stream with "<id>: Can't create temporary file ERROR"
  close   closes the session under its first stream, and every later
          connection as soon as it is accepted
  silent  takes every byte and answers nothing more

It runs until it is killed, for at most ten minutes. Its modes are the
rows of the same names in the table of the engine tests' stand-in
(tests/stand-ins/clamd/stand_in_clamd.h): the scripts run on the Linux
side, where a stand-in of their own starts at once, without Wine.
"""
import socket
import sys
import threading

mode = sys.argv[1]
first = threading.Event()   # the first connection has been accepted


def receive_exactly(conn, buffer, size):
    while len(buffer) < size:
        piece = conn.recv(65536)
        if not piece:
            return False
        buffer.extend(piece)
    return True


def serve(conn, is_first):
    buffer = bytearray()
    number = 0
    conn.settimeout(600)
    with conn:
        if mode == "close" and not is_first:
            return
        while True:
            while b"\0" not in buffer:
                piece = conn.recv(65536)
                if not piece:
                    return
                buffer.extend(piece)
            end = buffer.index(b"\0")
            command = bytes(buffer[:end])
            del buffer[:end + 1]
            if command == b"zIDSESSION":
                continue
            if command == b"zEND":
                return
            number += 1
            if command == b"zVERSION":
                if is_first or mode == "error":
                    conn.sendall(b"%d: ClamAV 1.4.6\0" % number)
                continue
            if command != b"zINSTREAM" or mode == "close":
                return
            while True:
                if not receive_exactly(conn, buffer, 4):
                    return
                length = int.from_bytes(buffer[:4], "big")
                if not receive_exactly(conn, buffer, 4 + length):
                    return
                del buffer[:4 + length]
                if length == 0:
                    break
            if mode == "error":
                conn.sendall(b"%d: Can't create temporary file ERROR\0" % number)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(600)
    with open(sys.argv[2], "w") as port_file:
        port_file.write("%d\n" % listener.getsockname()[1])
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        is_first = not first.is_set()
        first.set()
        threading.Thread(target=serve, args=(conn, is_first), daemon=True).start()


main()
