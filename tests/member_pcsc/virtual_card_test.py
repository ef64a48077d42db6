#!/usr/bin/env python3
"""The virtual card against the cards' datasheets: MIFARE Classic access conditions (the
tables of the sector trailer and of the data blocks), wrong keys, a sector blocked by bad
access bits, and NTAG pages. The driver's tests are only as good as this card."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import virtual_card as vc  # noqa: E402

FF = b"\xff" * 6
KEY_A = bytes.fromhex("a0a1a2a3a4a5")
KEY_B = bytes.fromhex("b0b1b2b3b4b5")
OK, AUTH_FAILED, FORBIDDEN = "9000", "6300", "6982"


def access_bytes(data, trailer_bits=(0, 1, 1)):
    """The access bytes 6..8 as the datasheet lays them out, for blocks 0..2 all with the
    conditions `data` and the trailer with `trailer_bits`."""
    bits = [data, data, data, trailer_bits]
    c1, c2, c3 = (sum(bits[i][k] << i for i in range(4)) for k in range(3))
    return bytes([(~c2 & 15) << 4 | (~c1 & 15), c1 << 4 | (~c3 & 15), c3 << 4 | c2])


def trailer(access, key_a=KEY_A, key_b=KEY_B):
    return key_a + access + b"\x69" + key_b


class ClassicTest(unittest.TestCase):
    def setUp(self):
        self.card = vc.Classic(bytes.fromhex("04a1b2c3"), 16)

    def op(self, block, key_type, key, write=False, data=b"\x11" * 16):
        self.card.reset()  # each probe on a freshly selected card
        sw = self.card.authenticate(block, key_type, key)
        if sw != vc.SW_OK:
            return sw.hex()
        answer = self.card.update(block, data) if write else self.card.read(block, 16)
        return answer[-2:].hex()

    def test_transport_configuration(self):
        self.assertEqual(self.op(4, "A", FF), OK)
        self.assertEqual(self.op(4, "A", FF, write=True), OK)
        self.assertEqual(self.op(4, "A", KEY_A), AUTH_FAILED)
        # Key B can be read in the transport configuration, so it serves for nothing.
        self.assertEqual(self.op(4, "B", FF), FORBIDDEN)
        # The trailer read with key A: key A as zeros, the access bits, key B.
        self.card.authenticate(7, "A", FF)
        self.assertEqual(self.card.read(7, 16)[:16].hex(), "000000000000ff078069ffffffffffff")
        # Block 0, the maker's block, is never written.
        self.assertEqual(self.op(0, "A", FF, write=True), FORBIDDEN)

    def test_data_block_conditions(self):
        # data conditions (C1, C2, C3) -> (read A, read B, write A, write B), key B not readable
        cases = {
            (0, 0, 0): (OK, OK, OK, OK),
            (0, 1, 0): (OK, OK, FORBIDDEN, FORBIDDEN),
            (1, 0, 0): (OK, OK, FORBIDDEN, OK),
            (0, 1, 1): (FORBIDDEN, OK, FORBIDDEN, OK),
            (1, 0, 1): (FORBIDDEN, OK, FORBIDDEN, FORBIDDEN),
            (1, 1, 1): (FORBIDDEN, FORBIDDEN, FORBIDDEN, FORBIDDEN),
        }
        for data, expected in cases.items():
            with self.subTest(data=data):
                self.card = vc.Classic(bytes.fromhex("04a1b2c3"), 16)
                self.card.authenticate(7, "A", FF)
                self.assertEqual(self.card.update(7, trailer(access_bytes(data))), vc.SW_OK)
                self.assertEqual(self.card.blocked, set())
                got = (self.op(4, "A", KEY_A), self.op(4, "B", KEY_B),
                       self.op(4, "A", KEY_A, write=True), self.op(4, "B", KEY_B, write=True))
                self.assertEqual(got, expected)

    def test_trailer_of_the_driver(self):
        self.assertEqual(access_bytes((0, 1, 1)).hex(), "0f00ff")
        self.card.authenticate(7, "A", FF)
        self.card.update(7, trailer(access_bytes((0, 1, 1))))
        self.assertEqual(self.op(4, "A", FF), AUTH_FAILED)
        self.assertEqual(self.op(4, "A", KEY_A), FORBIDDEN)
        self.assertEqual(self.op(4, "B", KEY_B), OK)
        # Key B reads the trailer with both keys hidden, and writes it; key A may not.
        self.card.authenticate(7, "B", KEY_B)
        self.assertEqual(self.card.read(7, 16)[:16].hex(), "0000000000000f00ff69000000000000")
        transport = trailer(access_bytes((0, 0, 0), (0, 0, 1)), FF, FF)
        self.assertEqual(transport.hex(), "ffffffffffffff078069ffffffffffff")
        self.assertEqual(self.op(7, "A", KEY_A, write=True, data=transport), FORBIDDEN)
        self.assertEqual(self.op(7, "B", KEY_B, write=True, data=transport), OK)
        self.assertEqual(self.op(4, "A", FF), OK)

    def test_bad_access_bits_block_the_sector_for_good(self):
        self.card.authenticate(7, "A", FF)
        self.assertEqual(self.card.update(7, trailer(bytes.fromhex("0f00fe"))), vc.SW_OK)
        self.assertEqual(self.card.blocked, {1})
        for key_type, key in (("A", KEY_A), ("B", KEY_B), ("A", FF)):
            self.assertEqual(self.op(4, key_type, key), AUTH_FAILED)
        self.assertEqual(self.op(8, "A", FF), OK)  # the next sector is untouched

    def test_a_failed_authentication_leaves_the_card_deaf_until_reset(self):
        self.assertEqual(self.card.authenticate(4, "A", KEY_A), vc.SW_AUTH_FAILED)
        self.assertEqual(self.card.authenticate(4, "A", FF), vc.SW_AUTH_FAILED)
        self.card.reset()
        self.assertEqual(self.card.authenticate(4, "A", FF), vc.SW_OK)

    def test_authentication_holds_for_its_sector_only(self):
        self.card.authenticate(4, "A", FF)
        self.assertEqual(self.card.read(8, 16).hex(), FORBIDDEN)
        self.assertEqual(self.card.read(64, 16).hex(), vc.SW_WRONG_ADDRESS.hex())


class NtagTest(unittest.TestCase):
    def test_sizes_pages_and_capability_container(self):
        for kind, pages, cc in (("ntag213", 45, 0x12), ("ntag215", 135, 0x3E), ("ntag216", 231, 0x6D)):
            with self.subTest(kind=kind):
                card = vc.Ntag(bytes.fromhex("04518a12cd3f80"), kind)
                self.assertEqual(card.pages, pages)
                self.assertEqual(card.read(3, 16)[:4], bytes([0xE1, 0x10, cc, 0x00]))
                self.assertEqual(list(card.user_pages())[-1], pages - 6)
                self.assertEqual(card.update(1, b"\0" * 4), vc.SW_FORBIDDEN)
                self.assertEqual(card.update(3, b"\x00\x00\x01\x00"), vc.SW_OK)
                self.assertEqual(card.read(3, 16)[2], cc | 1)  # one-time bits only ever set
                self.assertEqual(card.update(pages, b"\0" * 4), vc.SW_WRONG_ADDRESS)
                self.assertEqual(card.update(4, b"abcd"), vc.SW_OK)
                self.assertEqual(card.read(pages - 1, 16)[4:8], card.read(0, 16)[:4])  # rolls over


if __name__ == "__main__":
    unittest.main()
