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
DATA, ANSWER, ANSWER_IN_PIECES, LONG_DATA, OLDER_ANSWER, CLOSE, RECV_ERROR, WAIT_ERROR = 0, 1, 2, 3, 4, 5, 6, 7
# The variations of an answer the peer makes (param bits 4-7), in order.
VARIATIONS = ["sound", "pair", "wrong-type", "error", "groups-off", "group-char", "bad-checksum", "other-element",
              "flip", "head", "tail", "type-of", "junk", "write-count", "lower", "no-groups"]
# The station's slot (head byte 0, bits 2-3).
OURS, NO_LINK, UNKNOWN_SOCKET, OTHER_SOCKET = 0, 1, 2, 3
DURING_WAIT = 31


def checksum(text):
    total = sum(ord(c) for c in text[1:15])
    try:
        n = int(text[13:15], 16)
    except ValueError:
        n = 0
    total += sum(ord(c) for c in text[15:15 + 4 * n])
    return total & 0xFFFF


def echo_of(letter, element):
    code = CODES.get(letter, 0) if not (letter == "V" and element > 0xFFFF) else 0x0101
    return "%04X%04X" % (code, element & 0xFFFF)


def reply(status="0", groups=(), letter="V", element=100, kind="05", n=None, echo=None):
    n = len(groups) if n is None else n
    echo = echo_of(letter, element) if echo is None else echo
    text = "[%s%s0%s%02X" % (kind, status, echo, n) + "".join(groups)
    return text + "%04X]" % checksum(text)


def read_reply(words, **kw):
    return reply(groups=["%04X" % w for w in words], **kw)


def write_reply(count=1, **kw):
    return reply(groups=["%04X" % count], kind=kw.pop("kind", "07"), **kw)


def error_reply(code="0032", kind="05", **kw):
    return reply(status="1", groups=["0000", "0000", code], kind=kind, **kw)


def command(op, letter="V", element=100, bit=255, count=1, value=0, relink=False):
    letter_byte = LETTERS.index(letter) if letter in LETTERS else max(224, ord(letter))
    bit_byte = bit if 0 <= bit <= 15 else 220 if bit == 255 else 240 + [16, 17, 31, 32, 254, 256, -1, -16].index(bit)
    count_field = count if count >= 0 else (count & 0xFFFF)
    return struct.pack("<BBIBHH", OPS[op] | (4 if relink else 0), letter_byte, element & 0x1FFFF, bit_byte,
                       count_field, value & 0xFFFF)


def head(*commands, station=3, timeout_ms=2000, fail_mask=0, link=OURS):
    assert 1 <= len(commands) <= 3
    station_byte = station - 1 if 1 <= station <= 90 else 200 + {0: 0, -1: 1, 91: 2, 98: 3}[station]
    timeout_byte = max(0, min(249, (timeout_ms - 100) // 40))
    return struct.pack("<BBBI", (len(commands) - 1) | link << 2, station_byte, timeout_byte, fail_mask) + b"".join(
        commands)


def one(op, link=OURS, station=3, timeout_ms=2000, fail_mask=0, **kw):
    return head(command(op, **kw), station=station, timeout_ms=timeout_ms, fail_mask=fail_mask, link=link)


def segment(data=b"", after=1, kind=DATA):
    if isinstance(data, str):
        data = data.encode("latin-1")
    if kind != DATA:
        return bytes([kind << 5 | after])
    if len(data) > 255:
        return bytes([LONG_DATA << 5 | after]) + struct.pack("<H", len(data)) + data
    return bytes([after, len(data)]) + data


def answer(variation="sound", back=0, no_echo=False, value=0, after=1, pieces=None):
    """An answer the peer makes to the request `back` before the last one it received when it becomes available
    (or, that one answered already, to the oldest one still unanswered)."""
    param = back % 8 | (8 if no_echo else 0) | VARIATIONS.index(variation) << 4
    if pieces is not None:
        assert back < 8
        return bytes([ANSWER_IN_PIECES << 5 | after, param, value, pieces - 1])
    return bytes([(OLDER_ANSWER if back >= 8 else ANSWER) << 5 | after, param, value])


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
    rw, rb, ww, wb = "read_words", "read_bit", "write_words", "write_bit"
    s = {}
    # One command, the peer's bytes written out.
    s["read-sound-one-piece"] = one(rw, count=10) + segment(sound)
    s["read-header-by-bytes"] = one(rw, count=10) + pieces(sound, [1] * 15)
    s["read-rest-two-pieces"] = one(rw, count=10) + pieces(sound, [15, 20])
    s["read-rest-three-pieces"] = one(rw, count=10) + pieces(sound, [15, 10, 10])
    s["read-bad-checksum"] = one(rw, count=10) + segment(sound[:-5] + "0000]")
    s["read-error-reply-and-more"] = one(rw, count=10) + segment(error_reply() + "[junk]" * 3)
    s["read-no-reply"] = one(rw, count=10, timeout_ms=100)
    s["read-peer-closes"] = one(rw, count=10) + segment(sound[:7]) + segment(kind=CLOSE)
    s["read-recv-error"] = one(rw, count=10) + segment(sound[:15]) + segment(kind=RECV_ERROR)
    s["read-stale-then-sound"] = one(rw, count=10) + segment(read_reply([1, 2]), after=0) + segment(sound)
    s["read-late-reply"] = one(rw, count=10, timeout_ms=150) + segment(sound, after=2)
    s["read-rest-during-wait"] = one(rw, count=10) + segment(sound[:20]) + segment(sound[20:], after=DURING_WAIT)
    s["read-n-negative"] = one(rw) + segment("[050001000064-1" + "00010000]")
    s["read-wait-error"] = one(rw, count=10) + segment(kind=WAIT_ERROR) + segment(sound, after=2)
    s["read-send-fails"] = one(rw, count=10, fail_mask=1) + segment(sound)
    s["read-count-0"] = one(rw, count=0) + segment(read_reply([]))
    s["read-count-255"] = one(rw, count=255) + segment(read_reply(range(255)))
    s["read-fewer-groups"] = one(rw, count=10) + segment(read_reply([7, 8]))
    s["read-n-not-hex"] = one(rw, count=2) + segment("[050001000064ZZ00010002abcd]")
    s["read-odd-groups"] = one(rw, count=4) + segment(reply(groups=[" 0x1", "+7FF", "-001", "12 3"]))
    s["read-write-reply"] = one(rw) + segment(write_reply())
    s["read-other-element-then-sound"] = one(rw) + segment(read_reply([9], element=101) + read_reply([7]))
    s["read-v-extended"] = one(rw, element=70000) + segment(read_reply([0xBEEF], element=70000))
    s["read-letter-x"] = one(rw, letter="X", element=7000) + segment(read_reply([1], letter="X", element=7000))
    s["read-echoless"] = one(rw, count=2) + segment(read_reply([5, 6], kind="00", echo="00000000"))
    # Refused before sending, and slots without the driver's link.
    s["read-letter-x-too-far"] = one(rw, letter="X", element=70000) + segment(read_reply([1]))
    s["read-bad-station"] = one(rw, station=91) + segment(read_reply([1]))
    s["read-bad-letter"] = one(rw, letter="W") + segment(read_reply([1]))
    s["read-bad-count"] = one(rw, count=-5) + segment(read_reply([1]))
    s["bit-read-bad-bit"] = one(rb, bit=16) + segment(read_reply([1]))
    s["write-count-0"] = one(ww, count=0) + segment(write_reply(0))
    s["read-no-link"] = one(rw, count=10, link=NO_LINK)
    s["write-bit-no-link"] = one(wb, bit=3, value=1, link=NO_LINK)
    s["read-socket-not-ours"] = one(rw, link=UNKNOWN_SOCKET) + segment(read_reply([1]))
    s["read-other-socket-recorded"] = one(rw, link=OTHER_SOCKET) + segment(read_reply([1]))
    # Bit reads and writes.
    s["bit-read-3-set"] = one(rb, bit=3) + segment(read_reply([0x0008]))
    s["bit-read-15"] = one(rb, bit=15) + segment(read_reply([0x8000]))
    s["bit-read-whole"] = one(rb) + segment(read_reply([0xFFF7]))
    s["bit-read-fails"] = one(rb, bit=4, value=0x0010, timeout_ms=100)
    s["write-one-word"] = one(ww, value=0x1234) + segment(write_reply())
    s["write-three-words"] = one(ww, count=3, value=0x1234) + segment(write_reply(3))
    s["write-not-completed"] = one(ww, value=0x1234) + segment(write_reply(0))
    s["write-no-echo"] = one(ww, value=0x1234) + segment(reply(groups=["    "], kind="07"))
    s["write-error-reply"] = one(ww, value=1) + segment(error_reply("0105", kind="07"))
    s["write-bad-checksum-accepted"] = one(ww, value=2) + segment(write_reply()[:-5] + "FFFF]")
    s["write-read-reply"] = one(ww, value=2) + segment(read_reply([1]))
    s["write-no-reply"] = one(ww, value=3, timeout_ms=100)
    s["write-bit-5-set"] = one(wb, bit=5, value=1) + segment(read_reply([0x0000])) + segment(write_reply(), after=2)
    s["write-bit-5-clear"] = one(wb, bit=5, value=0) + segment(read_reply([0xFFFF])) + segment(write_reply(), after=2)
    s["write-bit-whole"] = one(wb, value=0x00FF) + segment(write_reply())
    s["write-bit-read-error"] = one(wb, bit=2, value=1) + segment(error_reply())
    s["write-bit-read-no-reply"] = one(wb, bit=2, value=1, timeout_ms=100)
    s["write-bit-write-no-reply"] = one(wb, bit=9, value=1, timeout_ms=100) + segment(read_reply([0x0100]))
    # Answers the peer makes from the requests it got.
    s["answer-sound"] = one(rw, count=3) + answer()
    s["answer-in-many-pieces"] = one(rw, count=20) + answer(pieces=3)
    s["answer-two-in-one-piece"] = one(rw, count=2, timeout_ms=100) + answer(after=2, variation="pair")
    s["answer-fewer-groups"] = one(rw, count=5) + answer("groups-off", value=0x81)
    s["answer-group-not-hex"] = one(rw, count=3) + answer("group-char", value=9)
    s["answer-wrong-type"] = one(rw) + answer("wrong-type")
    s["answer-write-wrong-type"] = one(ww, value=7) + answer("wrong-type")
    s["answer-error"] = one(rw) + answer("error", value=3)
    s["answer-error-echoless"] = one(ww) + answer("error", no_echo=True)
    s["answer-bad-checksum"] = one(rw) + answer("bad-checksum")
    s["answer-other-element-then-sound"] = one(rw) + answer("other-element") + answer()
    s["answer-head-then-tail-late"] = (one(rw, count=4) + answer("head", value=10) +
                                       answer("tail", value=10, after=DURING_WAIT))
    s["answer-junk-around"] = one(rw, count=2) + answer("junk", value=6) + answer()
    s["answer-write-count-wrong"] = one(ww, count=2) + answer("write-count")
    s["answer-lower-case"] = one(rw, count=2) + answer("lower")
    s["answer-no-groups"] = one(rw, count=2) + answer("no-groups")
    s["answer-type-of"] = one(rw) + answer("type-of", value=1)
    s["answer-bit-write"] = one(wb, bit=6, value=1) + answer() + answer(after=2)
    # Several commands on one link: late replies between them.
    late = dict(timeout_ms=100)
    s["late-reply-then-other-element"] = (head(command(rw), command(rw, element=200), **late) +
                                          answer(after=7, back=1) + answer(after=7))
    s["late-reply-same-element"] = (head(command(rw, count=2), command(rw, count=2), **late) +
                                    answer(after=7, back=1) + answer(after=7, value=1))
    s["late-reply-during-the-wait"] = (head(command(rw), command(rw, element=200), **late) +
                                       answer(after=DURING_WAIT, back=0) + answer(after=7))
    s["late-reply-echoless"] = (head(command(rw), command(rw, element=200), **late) +
                                answer(after=7, back=1, no_echo=True) + answer(after=7, no_echo=True))
    s["echoless-module-in-order"] = (head(command(rw, count=2), command(ww, value=5), command(rb, bit=1)) +
                                     answer(no_echo=True) + answer(after=2, no_echo=True) +
                                     answer(after=3, no_echo=True))
    s["late-write-then-read"] = (head(command(ww, value=9), command(rw), **late) + answer(after=7, back=1) +
                                 answer(after=7))
    s["late-reply-then-bit-write"] = (head(command(rw), command(wb, bit=2, value=1), **late) +
                                      answer(after=7, back=1) + answer(after=7) + answer(after=8))
    s["relink-between-commands"] = (head(command(rw), command(rw, element=200, relink=True), **late) +
                                    answer(after=7, back=1, no_echo=True) + answer(after=7, no_echo=True))
    s["refused-between-commands"] = (head(command(rw), command(rw, count=300), command(rw), **late) +
                                     answer(after=7, back=1) + answer(after=7))
    s["three-commands-sound"] = (head(command(rw, count=3), command(ww, count=2), command(rb, bit=4)) +
                                 answer() + answer(after=2) + answer(after=3))
    # A module's backlog after a read of another element: the reply to the
    # first read's second attempt comes when the same element is read again.
    s["late-backlog-same-element-again"] = (head(command(rw), command(rw, element=200), command(rw), **late) +
                                            answer(after=6, back=5, value=0x11) + answer(after=13, back=11))
    # A frame that begins to arrive while the read waits for the write's owed
    # replies, before the read's request goes out, and ends after it: it
    # cannot be the read's answer.
    begun = read_reply([0x1234])
    s["answer-begun-before-its-request"] = (head(command(ww, element=200, value=5), command(rw), **late) +
                                            answer(after=6, back=5) + segment(begun[:13], after=6) +
                                            b"".join(segment(c, after=DURING_WAIT) for c in begun[13:19]) +
                                            segment(begun[19:], after=7))
    # A bit write whose read is answered only after five attempts (so the
    # module looks slow and the attempts are paced far apart) and whose
    # write's first send fails; a lone "[" during the wait keeps the link
    # busy, so the next attempt falls due after the six time-outs are up,
    # while the call waits on for the frame under way: nothing may be sent,
    # and the call must still wait, not poll.
    s["bit-write-paced-past-its-attempts"] = (one(wb, bit=0, timeout_ms=900, fail_mask=1 << 5) + answer(after=5) +
                                              segment("[", after=DURING_WAIT))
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
        "many-illegal": "99=1.1.1.1\n" * 25 + "01=1.1.1.1\n",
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
