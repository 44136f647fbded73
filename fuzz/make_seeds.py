#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the driver's documented cases: sound, split, late, damaged and
error replies for each command, the station file examples, tag address
examples and conversion fields. Run by hand after changing an input layout;
the fuzzers' own findings are never written here (scripts/fuzz keeps them in
build/fuzz/corpus).
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

CODES = {"1": 0x0900, "2": 0x0A00, "3": 0x0E00, "4": 0x0F00, "C": 0x0800, "V": 0x0100, "X": 0x0600, "Y": 0x0700}
LETTERS = "1234CVXY"
OPS = {"read_words": 0, "read_bit": 1, "write_words": 2, "write_bit": 3}

# Segment kinds of the reply target's script (control byte >> 5).
DATA, LONG_DATA, CLOSE, RECV_ERROR, WAIT_ERROR = 0, 4, 5, 6, 7


def checksum(text):
    total = sum(ord(c) for c in text[1:15])
    try:
        n = int(text[13:15], 16)
    except ValueError:
        n = 0
    total += sum(ord(c) for c in text[15:15 + 4 * n])
    return total & 0xFFFF


def reply(status="0", groups=(), letter="V", element=100, kind="04", n=None):
    code = CODES.get(letter, 0) if not (letter == "V" and element > 0xFFFF) else 0x0101
    n = len(groups) if n is None else n
    text = "[%s%s0%04X%04X%02X" % (kind, status, code, element & 0xFFFF, n) + "".join(groups)
    return text + "%04X]" % checksum(text)


def read_reply(words, **kw):
    return reply(groups=["%04X" % w for w in words], **kw)


def error_reply(code="0032", kind="04"):
    return reply(status="1", groups=["0000", "0000", code], kind=kind)


def head(op, station=3, letter="V", element=100, bit=255, count=1, value=0, fail_mask=0, timeout_ms=2000,
         no_link=False):
    station_byte = station - 1 if 1 <= station <= 90 else 200 + {0: 0, -1: 1, 91: 2, 98: 3}[station]
    letter_byte = LETTERS.index(letter) if letter in LETTERS else max(224, ord(letter))
    bit_byte = bit if 0 <= bit <= 15 else 220 if bit == 255 else 240 + [16, 17, 31, 32, 254, 256, -1, -16].index(bit)
    timeout_byte = max(0, min(249, (timeout_ms - 100) // 40))
    count_field = count if count >= 0 else (count & 0xFFFF)
    return struct.pack("<BBBIBHHHBB", OPS[op], station_byte, letter_byte, element & 0x1FFFF, bit_byte,
                       count_field, value & 0xFFFF, fail_mask, timeout_byte, 1 if no_link else 0)


def segment(data=b"", after=1, kind=DATA):
    if isinstance(data, str):
        data = data.encode("latin-1")
    if kind != DATA:
        return bytes([kind << 5 | after])
    if len(data) > 255:
        return bytes([LONG_DATA << 5 | after]) + struct.pack("<H", len(data)) + data
    return bytes([after, len(data)]) + data


def pieces(text, sizes, after=1):
    out, at = b"", 0
    for size in sizes:
        out += segment(text[at:at + size], after)
        at += size
    if at < len(text):
        out += segment(text[at:], after)
    return out


def reply_seeds():
    ten = list(range(0x1000, 0x100A))
    sound = read_reply(ten)
    s = {}
    s["read-sound-one-piece"] = head("read_words", count=10) + segment(sound)
    s["read-header-by-bytes"] = head("read_words", count=10) + pieces(sound, [1] * 15)
    s["read-rest-two-pieces"] = head("read_words", count=10) + pieces(sound, [15, 20])
    s["read-rest-three-pieces"] = head("read_words", count=10) + pieces(sound, [15, 10, 10])
    s["read-bad-checksum"] = head("read_words", count=10) + segment(sound[:-5] + "0000]")
    s["read-error-reply-and-more"] = head("read_words", count=10) + segment(error_reply()) + segment("[junk]" * 3)
    s["read-no-reply"] = head("read_words", count=10, timeout_ms=100)
    s["read-peer-closes"] = head("read_words", count=10) + segment(sound[:7]) + segment(kind=CLOSE)
    s["read-recv-error"] = head("read_words", count=10) + segment(sound[:15]) + segment(kind=RECV_ERROR)
    s["read-stale-then-sound"] = head("read_words", count=10) + segment(read_reply([1, 2]), after=0) + segment(sound)
    s["read-late-reply"] = head("read_words", count=10, timeout_ms=150) + segment(sound, after=2)
    s["read-rest-during-wait"] = head("read_words", count=10) + segment(sound[:20]) + segment(sound[20:], after=31)
    s["read-n-negative"] = head("read_words", count=1) + segment("[040001000064-1" + "00010000]")
    s["bit-read-bad-bit"] = head("read_bit", bit=16) + segment(read_reply([1]))
    s["read-wait-error"] = head("read_words", count=10) + segment(kind=WAIT_ERROR) + segment(sound, after=2)
    s["read-send-fails"] = head("read_words", count=10, fail_mask=1) + segment(sound)
    s["read-no-link"] = head("read_words", count=10, no_link=True)
    s["read-count-0"] = head("read_words", count=0) + segment(read_reply([]))
    s["read-count-255"] = head("read_words", count=255) + segment(read_reply(range(255)))
    s["read-fewer-groups"] = head("read_words", count=10) + segment(read_reply([7, 8]))
    s["read-n-not-hex"] = head("read_words", count=2) + segment("[040001000064ZZ00010002abcd]")
    s["read-odd-groups"] = head("read_words", count=4) + segment(reply(groups=[" 0x1", "+7FF", "-001", "12 3"]))
    s["read-v-extended"] = head("read_words", element=70000, count=1) + segment(read_reply([0xBEEF], element=70000))
    s["read-letter-x"] = head("read_words", letter="X", element=7000, count=1) + segment(read_reply([1], letter="X"))
    s["read-letter-x-too-far"] = head("read_words", letter="X", element=70000, count=1) + segment(read_reply([1]))
    s["read-bad-station"] = head("read_words", station=91, count=1) + segment(read_reply([1]))
    s["read-bad-letter"] = head("read_words", letter="W", count=1) + segment(read_reply([1]))
    s["read-bad-count"] = head("read_words", count=-5) + segment(read_reply([1]))
    s["bit-read-3-set"] = head("read_bit", bit=3) + segment(read_reply([0x0008]))
    s["bit-read-15"] = head("read_bit", bit=15) + segment(read_reply([0x8000]))
    s["bit-read-whole"] = head("read_bit", bit=255) + segment(read_reply([0xFFF7]))
    s["bit-read-fails"] = head("read_bit", bit=4, value=0x0010, timeout_ms=100)
    s["write-one-word"] = head("write_words", value=0x1234) + segment(reply(groups=["0001"], kind="06"))
    s["write-three-words"] = head("write_words", count=3, value=0x1234) + segment(reply(groups=["0003"], kind="06"))
    s["write-not-completed"] = head("write_words", value=0x1234) + segment(reply(groups=["0000"], kind="06"))
    s["write-no-echo"] = head("write_words", value=0x1234) + segment(reply(groups=["    "], kind="06"))
    s["write-error-reply"] = head("write_words", value=1) + segment(error_reply("0105", kind="06"))
    s["write-bad-checksum-accepted"] = head("write_words", value=2) + segment(reply(groups=["0001"], kind="06")[:-5] + "FFFF]")
    s["write-no-reply"] = head("write_words", value=3, timeout_ms=100)
    s["write-bit-5-set"] = (head("write_bit", bit=5, value=1) + segment(read_reply([0x0000]))
                            + segment(reply(groups=["0001"], kind="06"), after=2))
    s["write-bit-5-clear"] = (head("write_bit", bit=5, value=0) + segment(read_reply([0xFFFF]))
                              + segment(reply(groups=["0001"], kind="06"), after=2))
    s["write-bit-whole"] = head("write_bit", bit=255, value=0x00FF) + segment(reply(groups=["0001"], kind="06"))
    s["write-bit-read-error"] = head("write_bit", bit=2, value=1) + segment(error_reply())
    s["write-bit-read-no-reply"] = head("write_bit", bit=2, value=1, timeout_ms=100)
    s["write-bit-write-no-reply"] = head("write_bit", bit=9, value=1, timeout_ms=100) + segment(read_reply([0x0100]))
    return s


def station_file_seeds():
    return {
        "two-stations": "01=192.168.1.10\n12=10.0.0.7\n",
        "crlf": "01=192.168.1.10\r\n12=10.0.0.7\r\n",
        "blank-separator": "01 192.168.1.10\n",
        "one-digit-station": "1=192.168.1.10\n",
        "hex-letter-station": "0A=192.168.1.10\n",
        "illegal-stations": "00=192.168.1.10\n91=192.168.1.10\n90=192.168.1.10\n",
        "empty-and-blank-lines": "\n   \n05=\n",
        "long-address": "07=123.123.123.123.123.123\n",
        "last-line-ten": "02=1.2.3.4\n01=1.2.3.4",
        "last-line-nine": "02=1.2.3.4\n01=1.2.3.",
        "high-bytes": "0\x801=1\xff92.168.1.1\n",
        "only-invalid": "99=1.1.1.1\nxx\n\n",
        "twice-station-3": "03=10.0.0.1\n03=10.0.0.2\n",
        "spaced": "01 = 10.0.0.1\n\t02\t=\t10.0.0.2\n",
        "long-line": "04=" + "9" * 300 + "\n",
        "empty": "",
        "all-stations": "".join("%02d=10.0.%d.%d\n" % (s, s // 10, s) for s in range(1, 91)),
    }


def address_seeds():
    cases = [
        (0, 0, 0, "01V00100"), (0, 0, 0, "01v00100"), (0, 0, 0, "01100001"), (0, 6, 0, "01V0010007"),
        (0, 1, 0, "01V0010007"), (0, 6, 0, "01V00100"), (0, 6, 0, "01V001001"), (0, 6, 0, "01V0010015"),
        (0, 6, 0, "01V0010016"), (0, 6, 0, "01C00010"), (0, 1, 0, "01C0001003"), (0, 0, 0, "00V00100"),
        (0, 0, 0, "91V00100"), (0, 0, 0, "90V00100"), (0, 0, 0, "01V00000"), (0, 0, 0, "01X99999"),
        (0, 0, 0, "01W00100"), (0, 0, 0, "1V00100"), (0, 0, 0, ""), (0, 6, 0, "01V0010007X"),
        (0, 0, 0, "01V00100   more"), (0, 1, 0, "01V00100 5"), (0, 6, 0, "01V00100 5"),
        (1, 0, 250, "01V00100"), (1, 0, 251, "01V00100"), (1, 6, 0, "01V00100"), (1, 0, 10, "01V0010007"),
        (1, 0, -7, "05Y00001"), (0, 6, 0, "014123450 "),
    ]
    seeds = {}
    for i, (block, kind, length, text) in enumerate(cases):
        kind_byte = 0 if kind == 6 else (kind if kind % 4 else 1)  # byte % 4 == 0 means 6
        seeds["%02d-%s%s" % (i, "block-" if block else "", text.strip().replace(" ", "_") or "empty")] = (
            bytes([block, kind_byte]) + struct.pack("<I", (length + 300) % 600) + text.encode())
    return seeds


def conversion_seeds():
    texts = ["0381", "  1F", "-1", "+7f", "0x1A", "0X", "0xg", "1234567", "  ", "", "+", "- 5", "00100",
             "99999", "12 3", "\t\n42", "ffffffffffff", "-0x80000000"]
    seeds = {}
    for i, text in enumerate(texts):
        hex_width, dec_width = (0, 2, 4)[i % 3], (0, 2, 5)[i % 3]
        seeds["scan-hex-w%d-%02d" % (hex_width, i)] = bytes([3 * hex_width]) + text.encode()
        seeds["scan-dec-w%d-%02d" % (dec_width, i)] = bytes([3 * dec_width + 1]) + text.encode()
    for digits in (-1, 0, 2, 4):
        for value in (0, 0x12345):
            seeds["format-%d-%X" % (digits, value)] = bytes([3 * (digits + 2) + 2]) + struct.pack("<I", value)
    return seeds


def write(target, seeds):
    folder = os.path.join(CORPUS, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        if isinstance(data, str):
            data = data.encode("latin-1")
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    write("reply", reply_seeds())
    write("station_file", station_file_seeds())
    write("address", address_seeds())
    write("conversions", conversion_seeds())
