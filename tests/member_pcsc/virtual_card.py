#!/usr/bin/env python3
"""A virtual contactless card on the vpcd virtual reader, behaving as the real cards do.

Cards: MIFARE Classic 1K and 4K (sector trailers, keys A and B, access conditions enforced
as the card does, a sector blocked for good by access bits whose inverted copies disagree,
a failed authentication that leaves the card deaf until it is reset, as the card does and
as readers that do not select it again show),
NTAG213/215/216 (pages, the capability container, read-only and one-time pages), and a card
of another kind. The reader answers the PC/SC storage card commands: FF CA (UID), FF 82
(load key), FF 86 (general authenticate), FF B0 (read binary), FF D6 (update binary).

Run as: virtual_card.py --rig DIR
  inside a private mount and network namespace (the test starts it under unshare): binds
  DIR/run over /run/pcscd, brings up lo, starts pcscd with a vpcd reader on a port of its own
  and serves the control socket DIR/control.sock. Without a namespace (--plain) it only
  starts pcscd and the card.

Control socket: one line per command, one line of answer ("ok ...", "error ...").
  new NAME KIND UIDHEX       a blank card (KIND classic1k classic4k ntag213 ntag215 ntag216 other)
  insert NAME                puts the card on the reader (takes away the one on it)
  remove                     takes the card away
  cut N                      the card goes away when the N+1th APDU from now arrives
  apdus                      the number of APDUs answered so far
  seen                       1 when pcscd has powered the card on the reader (asked its ATR)
  dump NAME                  the card's memory as hex
  flip NAME INDEX            inverts one byte of the card's memory
  copydata SRC DST           copies the data blocks (not the trailers, not block 0) or the
                             user pages from SRC to DST
  settrailer NAME SECTOR HEX writes a sector trailer directly (a card of someone else)
  probe NAME SECTOR KEYHEX A|B read|write
                             what the card answers to an authentication with that key and a
                             read or write of the sector's first data block: the status word
  blocked NAME               the sectors blocked by bad access bits
"""

import argparse
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

SW_OK = b"\x90\x00"
SW_AUTH_FAILED = b"\x63\x00"
SW_FORBIDDEN = b"\x69\x82"
SW_WRONG_ADDRESS = b"\x6a\x82"
SW_WRONG_LENGTH = b"\x67\x00"
SW_NOT_SUPPORTED = b"\x6a\x81"
SW_WRONG_INS = b"\x6d\x00"
SW_WRONG_CLA = b"\x6e\x00"
SW_WRONG_P1P2 = b"\x6b\x00"

TRANSPORT_TRAILER = bytes([0xFF] * 6 + [0xFF, 0x07, 0x80, 0x69] + [0xFF] * 6)


def storage_atr(name_code):
    body = bytes([0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03,
                  name_code >> 8, name_code & 0xFF, 0x00, 0x00, 0x00, 0x00])
    tck = 0
    for b in body:
        tck ^= b
    return bytes([0x3B]) + body + bytes([tck])


def access_bits(trailer):
    """The (C1, C2, C3) of each block of a sector, or None when the inverted copies disagree."""
    b6, b7, b8 = trailer[6], trailer[7], trailer[8]
    c1, c2, c3 = b7 >> 4, b8 & 0x0F, b8 >> 4
    if (~b6 & 0x0F) != c1 or ((~b6 >> 4) & 0x0F) != c2 or (~b7 & 0x0F) != c3:
        return None
    return [((c1 >> i) & 1, (c2 >> i) & 1, (c3 >> i) & 1) for i in range(4)]


# Data block conditions by (C1, C2, C3): (read, write), each a set of keys allowed.
AB, A_, B_, NEVER = {"A", "B"}, {"A"}, {"B"}, set()
DATA_RULES = {
    (0, 0, 0): (AB, AB), (0, 1, 0): (AB, NEVER), (1, 0, 0): (AB, B_), (1, 1, 0): (AB, B_),
    (0, 0, 1): (AB, NEVER), (0, 1, 1): (B_, B_), (1, 0, 1): (B_, NEVER), (1, 1, 1): (NEVER, NEVER),
}
# Trailer conditions: (key A write, access bits read, access bits write, key B read, key B write).
TRAILER_RULES = {
    (0, 0, 0): (A_, A_, NEVER, A_, A_), (0, 1, 0): (NEVER, A_, NEVER, A_, NEVER),
    (1, 0, 0): (B_, AB, NEVER, NEVER, B_), (1, 1, 0): (NEVER, AB, NEVER, NEVER, NEVER),
    (0, 0, 1): (A_, A_, A_, A_, A_), (0, 1, 1): (B_, AB, B_, NEVER, B_),
    (1, 0, 1): (NEVER, AB, B_, NEVER, NEVER), (1, 1, 1): (NEVER, AB, NEVER, NEVER, NEVER),
}


class Classic:
    def __init__(self, uid, sectors):
        self.uid = uid
        self.kind_code = 0x0001 if sectors == 16 else 0x0002
        self.sector_count = sectors
        blocks = sum(self.sector_blocks(s) for s in range(sectors))
        self.memory = bytearray(16 * blocks)
        bcc = 0
        for b in uid[:4]:
            bcc ^= b
        self.memory[0:16] = (uid[:4] + bytes([bcc, 0x08, 0x04, 0x00]) + b"VIRTCARD")[:16]
        for s in range(sectors):
            t = self.trailer_block(s)
            self.memory[16 * t:16 * t + 16] = TRANSPORT_TRAILER
        self.blocked = set()
        self.reset()

    def reset(self):
        self.auth = None  # (sector, "A" or "B")
        self.halted = False  # a failed authentication sends the card to sleep until a reset

    @staticmethod
    def sector_blocks(sector):
        return 4 if sector < 32 else 16

    def first_block(self, sector):
        return sector * 4 if sector < 32 else 128 + (sector - 32) * 16

    def trailer_block(self, sector):
        return self.first_block(sector) + self.sector_blocks(sector) - 1

    def sector_of(self, block):
        return block // 4 if block < 128 else 32 + (block - 128) // 16

    def block_count(self):
        return len(self.memory) // 16

    def block(self, n):
        return bytes(self.memory[16 * n:16 * n + 16])

    def index_in_sector(self, block):
        """Which access bits govern the block: 0..2 data, 3 the trailer."""
        sector = self.sector_of(block)
        offset = block - self.first_block(sector)
        if block == self.trailer_block(sector):
            return 3
        return offset if sector < 32 else offset // 5

    def key_b_readable(self, sector):
        bits = access_bits(self.block(self.trailer_block(sector)))
        return bits is not None and bits[3] in ((0, 0, 0), (0, 1, 0), (0, 0, 1))

    def authenticate(self, block, key_type, key):
        self.auth = None
        if block >= self.block_count():
            return SW_WRONG_ADDRESS
        sector = self.sector_of(block)
        if self.halted:
            return SW_AUTH_FAILED
        trailer = self.block(self.trailer_block(sector))
        stored = trailer[0:6] if key_type == "A" else trailer[10:16]
        if sector in self.blocked or stored != key:
            self.halted = True
            return SW_AUTH_FAILED
        self.auth = (sector, key_type)
        return SW_OK

    def allowed(self, block, write):
        """The status word for a read or write of the block under the current authentication."""
        if self.halted or self.auth is None or self.auth[0] != self.sector_of(block):
            return SW_FORBIDDEN
        sector, key = self.auth
        if key == "B" and self.key_b_readable(sector):
            return SW_FORBIDDEN  # key B that can be read serves for nothing
        bits = access_bits(self.block(self.trailer_block(sector)))
        if bits is None:
            return SW_FORBIDDEN
        index = self.index_in_sector(block)
        if index == 3:
            rules = TRAILER_RULES[bits[3]]
            needed = (rules[0] | rules[2] | rules[4]) if write else rules[1]
            return SW_OK if key in needed else SW_FORBIDDEN
        if block == 0 and write:
            return SW_FORBIDDEN
        read_keys, write_keys = DATA_RULES[bits[index]]
        return SW_OK if key in (write_keys if write else read_keys) else SW_FORBIDDEN

    def read(self, block, length):
        if length not in (0, 16):
            return SW_WRONG_LENGTH
        if block >= self.block_count():
            return SW_WRONG_ADDRESS
        sw = self.allowed(block, False)
        if sw != SW_OK:
            return sw
        data = bytearray(self.block(block))
        if self.index_in_sector(block) == 3:
            sector, key = self.auth
            rules = TRAILER_RULES[access_bits(bytes(data))[3]]
            data[0:6] = b"\x00" * 6
            if key not in rules[3]:
                data[10:16] = b"\x00" * 6
        return bytes(data) + SW_OK

    def update(self, block, data):
        if len(data) != 16:
            return SW_WRONG_LENGTH
        if block >= self.block_count():
            return SW_WRONG_ADDRESS
        sw = self.allowed(block, True)
        if sw != SW_OK:
            return sw
        if self.index_in_sector(block) == 3:
            sector, key = self.auth
            old = self.block(block)
            rules = TRAILER_RULES[access_bits(old)[3]]
            new = bytearray(old)
            if key in rules[0]:
                new[0:6] = data[0:6]
            if key in rules[2]:
                new[6:10] = data[6:10]
            if key in rules[4]:
                new[10:16] = data[10:16]
            self.memory[16 * block:16 * block + 16] = new
            if access_bits(bytes(new)) is None:
                self.blocked.add(sector)  # for good: the card never opens this sector again
            self.auth = None
            return SW_OK
        self.memory[16 * block:16 * block + 16] = data
        return SW_OK

    def data_blocks(self):
        return [b for b in range(1, self.block_count()) if self.index_in_sector(b) != 3]


NTAG_LAYOUT = {  # pages in all, capability container size byte
    "ntag213": (45, 0x12),
    "ntag215": (135, 0x3E),
    "ntag216": (231, 0x6D),
}


class Ntag:
    def __init__(self, uid, kind):
        self.uid = uid
        self.kind_code = 0x0003
        pages, cc_size = NTAG_LAYOUT[kind]
        self.pages = pages
        self.memory = bytearray(4 * pages)
        bcc0 = 0x88 ^ uid[0] ^ uid[1] ^ uid[2]
        bcc1 = uid[3] ^ uid[4] ^ uid[5] ^ uid[6]
        self.memory[0:12] = uid[0:3] + bytes([bcc0]) + uid[3:7] + bytes([bcc1, 0x48, 0x00, 0x00])
        self.memory[12:16] = bytes([0xE1, 0x10, cc_size, 0x00])
        self.memory[16:20] = bytes([0x03, 0x00, 0xFE, 0x00])
        config = 4 * (pages - 5)
        self.memory[config + 4:config + 8] = bytes([0x04, 0x00, 0x00, 0xFF])
        self.memory[config + 12:config + 16] = b"\xFF\xFF\xFF\xFF"
        self.blocked = set()

    def reset(self):
        pass

    def user_pages(self):
        return range(4, self.pages - 5)

    def read(self, page, length):
        if length not in (0, 16):
            return SW_WRONG_LENGTH
        if page >= self.pages:
            return SW_WRONG_ADDRESS
        data = bytearray()
        for p in range(page, page + 4):
            q = p % self.pages  # the card rolls over at its end
            chunk = bytes(self.memory[4 * q:4 * q + 4])
            if q >= self.pages - 2:
                chunk = b"\x00" * 4  # the password and its acknowledge read as zeros
            data += chunk
        return bytes(data) + SW_OK

    def update(self, page, data):
        if len(data) != 4:
            return SW_WRONG_LENGTH
        if page >= self.pages:
            return SW_WRONG_ADDRESS
        if page < 3:
            return SW_FORBIDDEN
        if page == 3:  # one-time programmable: bits are only ever set
            old = self.memory[12:16]
            self.memory[12:16] = bytes(a | b for a, b in zip(old, data))
            return SW_OK
        self.memory[4 * page:4 * page + 4] = data
        return SW_OK

    def data_blocks(self):
        return list(self.user_pages())


class OtherCard:
    def __init__(self, uid):
        self.uid = uid
        self.memory = bytearray(64)
        self.blocked = set()

    def reset(self):
        pass


def new_card(kind, uid):
    if kind == "classic1k":
        return Classic(uid, 16)
    if kind == "classic4k":
        return Classic(uid, 40)
    if kind in NTAG_LAYOUT:
        return Ntag(uid, kind)
    if kind == "other":
        return OtherCard(uid)
    raise ValueError("unknown kind " + kind)


def atr_of(card):
    if isinstance(card, OtherCard):
        return bytes([0x3B, 0x81, 0x80, 0x01, 0x80, 0x80])  # an ISO 14443-4 card, no storage card
    return storage_atr(card.kind_code)


class Reader:
    """The reader's state (its key slots) and the card on it. Guarded by lock."""

    def __init__(self):
        self.lock = threading.Condition()
        self.cards = {}
        self.present = None
        self.generation = 0  # raised at every insert and remove
        self.keys = {}
        self.cut_after = None
        self.answered = 0
        self.seen = -1  # the generation whose card pcscd has asked for its ATR

    def apdu(self, card, apdu):
        if len(apdu) < 4:
            return SW_WRONG_LENGTH
        cla, ins, p1, p2 = apdu[0], apdu[1], apdu[2], apdu[3]
        if cla != 0xFF:
            return SW_WRONG_CLA
        body = apdu[5:] if len(apdu) > 5 else b""
        if ins == 0xCA:
            if p1 == 0x00:
                return card.uid + SW_OK
            return SW_NOT_SUPPORTED
        if isinstance(card, OtherCard):
            return SW_WRONG_INS
        if ins == 0x82:
            if len(body) != 6 or apdu[4] != 6:
                return SW_WRONG_LENGTH
            self.keys[p2] = bytes(body)
            return SW_OK
        if ins == 0x86:
            if not isinstance(card, Classic):
                return SW_NOT_SUPPORTED
            if len(body) != 5 or body[0] != 0x01:
                return SW_WRONG_LENGTH
            block, key_type, key_number = (body[1] << 8) | body[2], body[3], body[4]
            if key_type not in (0x60, 0x61) or key_number not in self.keys:
                return SW_WRONG_P1P2
            return card.authenticate(block, "A" if key_type == 0x60 else "B", self.keys[key_number])
        address = (p1 << 8) | p2
        if ins == 0xB0:
            return card.read(address, apdu[4] if len(apdu) > 4 else 0)
        if ins == 0xD6:
            if len(apdu) < 5 or len(body) != apdu[4]:
                return SW_WRONG_LENGTH
            return card.update(address, bytes(body))
        return SW_WRONG_INS


def send_message(sock, data):
    sock.sendall(struct.pack(">H", len(data)) + data)


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


# pcscd sees a card come and go through a poll every 400 ms: another card is put on the
# reader only after the field has been empty for longer than that, as a hand swapping cards
# does, so that pcscd never takes the new card for the old one.
SWAP_GAP = 1.0


def serve_card(reader, port, stop):
    """Keeps the card on the reader connected to vpcd while one is present."""
    last_name, left_at = None, 0.0
    while not stop.is_set():
        with reader.lock:
            while reader.present is None and not stop.is_set():
                reader.lock.wait(0.5)
            if stop.is_set():
                return
            name, generation = reader.present, reader.generation
            card = reader.cards[name]
        if name != last_name:
            gap = left_at + SWAP_GAP - time.monotonic()
            if gap > 0:
                stop.wait(gap)
                continue
        last_name = name
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            stop.wait(0.05)
            continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(0.2)
        card.reset()
        header = b""
        try:
            while not stop.is_set():
                with reader.lock:
                    if reader.generation != generation:
                        break
                try:
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                    header = sock.recv(2)
                except socket.timeout:
                    continue
                if not header:
                    break
                if len(header) == 1:
                    header += receive_exactly(sock, 1) or b""
                sock.settimeout(5)
                (length,) = struct.unpack(">H", header)
                message = receive_exactly(sock, length)
                sock.settimeout(0.2)
                if message is None:
                    break
                if length == 1:
                    code = message[0]
                    if code == 4:
                        send_message(sock, atr_of(card))
                        with reader.lock:
                            reader.seen = generation
                    elif code in (0, 1, 2):
                        card.reset()
                    continue
                with reader.lock:
                    if reader.generation != generation:
                        break
                    if reader.cut_after is not None:
                        if reader.cut_after == 0:
                            reader.cut_after = None
                            reader.present = None
                            reader.generation += 1
                            reader.lock.notify_all()
                            break  # the card leaves the field before it answers
                        reader.cut_after -= 1
                    response = reader.apdu(card, bytes(message))
                    reader.answered += 1
                send_message(sock, response)
        except OSError:
            pass
        finally:
            sock.close()
            left_at = time.monotonic()


def control(reader, line):
    words = line.split()
    if not words:
        return "error empty"
    command, args = words[0], words[1:]
    with reader.lock:
        cards = reader.cards
        if command == "new":
            cards[args[0]] = new_card(args[1], bytes.fromhex(args[2]))
            return "ok"
        if command == "insert":
            if args[0] not in cards:
                return "error no such card"
            reader.present = args[0]
            reader.generation += 1
            reader.lock.notify_all()
            return "ok"
        if command == "remove":
            reader.present = None
            reader.generation += 1
            reader.lock.notify_all()
            return "ok"
        if command == "cut":
            reader.cut_after = int(args[0])
            return "ok"
        if command == "apdus":
            return "ok %d" % reader.answered
        if command == "seen":
            return "ok %d" % (reader.present is not None and reader.seen == reader.generation)
        card = cards.get(args[0]) if args else None
        if card is None:
            return "error no such card"
        if command == "dump":
            return "ok " + card.memory.hex()
        if command == "flip":
            card.memory[int(args[1])] ^= 0xFF
            return "ok"
        if command == "copydata":
            target = cards[args[1]]
            size = 16 if isinstance(card, Classic) else 4
            for b in card.data_blocks():
                target.memory[size * b:size * b + size] = card.memory[size * b:size * b + size]
            return "ok"
        if command == "settrailer":
            t = card.trailer_block(int(args[1]))
            card.memory[16 * t:16 * t + 16] = bytes.fromhex(args[2])
            return "ok"
        if command == "probe":
            sector, key, key_type, op = int(args[1]), bytes.fromhex(args[2]), args[3], args[4]
            block = card.first_block(sector)
            saved = card.auth, card.halted
            card.halted = False
            sw = card.authenticate(block, key_type, key)
            if sw == SW_OK:
                sw = card.read(block, 16)[-2:] if op == "read" else card.allowed(block, True)
            card.auth, card.halted = saved
            return "ok " + sw.hex()
        if command == "blocked":
            return "ok " + ",".join(str(s) for s in sorted(card.blocked))
    return "error unknown command"


def serve_control(reader, path, stop):
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    server.settimeout(0.5)
    while not stop.is_set():
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=control_connection, args=(reader, conn), daemon=True).start()
    server.close()


def control_connection(reader, conn):
    with conn, conn.makefile("rwb") as stream:
        for raw in stream:
            try:
                answer = control(reader, raw.decode().strip())
            except Exception as error:  # a test's mistake, told back to it
                answer = "error " + repr(error)
            stream.write((answer + "\n").encode())
            stream.flush()


def end_with_parent():
    """The rig goes when the test that started it goes, even when the test is killed."""
    try:
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


def main():
    end_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--rig", required=True, help="the test's folder")
    parser.add_argument("--port", type=int, required=True, help="vpcd's port")
    parser.add_argument("--plain", action="store_true", help="no namespace: the system's /run/pcscd")
    options = parser.parse_args()
    rig = os.path.abspath(options.rig)
    conf = os.path.join(rig, "reader.conf.d")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "vpcd"), "w") as f:
        f.write('FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x%X\n'
                "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID 0x%X\n"
                % (options.port, options.port))
    if not options.plain:
        run = os.path.join(rig, "run")
        os.makedirs(run, exist_ok=True)
        os.makedirs("/run/pcscd", exist_ok=True)
        subprocess.run(["mount", "--bind", run, "/run/pcscd"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with open(os.path.join(rig, "pcscd.log"), "wb") as log:
        pcscd = subprocess.Popen(["pcscd", "--foreground", "-c", conf], stdout=log, stderr=log)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    reader = Reader()
    card_thread = threading.Thread(target=serve_card, args=(reader, options.port, stop), daemon=True)
    card_thread.start()
    control_thread = threading.Thread(
        target=serve_control, args=(reader, os.path.join(rig, "control.sock"), stop), daemon=True)
    control_thread.start()
    while not stop.is_set() and pcscd.poll() is None:
        stop.wait(0.2)
    stop.set()
    if pcscd.poll() is None:
        pcscd.terminate()
        try:
            pcscd.wait(10)
        except subprocess.TimeoutExpired:
            pcscd.kill()
    card_thread.join(2)
    control_thread.join(2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
