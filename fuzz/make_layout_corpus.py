#!/usr/bin/env python3
"""Writes the chunk-walk fuzzer's seed corpus: tiny files of every container the walks read.

Each holds a few frames of silence behind the header its container has: WAV, big-endian RIFX
with a chunk before the data, RF64 with its 64-bit sizes in ds64, W64, AIFF with COMM and SSND,
AIFC, AIFF as sox writes it to a pipe, CAF with a data chunk of open size, AU of unknown size,
WAV with a data size of 0, and FLAC stream information behind an ID3 tag. Names beginning "damaged_" are headers that cannot
be right (the walks must say so); "flac_" ones hold a FLAC stream information block; every
other seed has a data chunk the walks find. Written byte by byte here, so the seeds are the same
on every machine.

    python3 fuzz/make_layout_corpus.py fuzz/corpus-layout
"""
import os
import struct
import sys

FRAMES = 8
DATA = bytes(4 * FRAMES)  # 16-bit stereo silence
RATE = 8000


def chunk(tag, body, order="<"):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack(order + "I", len(body)) + body + pad


def fmt(order="<"):
    return struct.pack(order + "HHIIHH", 1, 2, RATE, RATE * 4, 4, 16)


def wav(*chunks):
    chunks = chunks or (chunk(b"fmt ", fmt()), chunk(b"LIST", b"INFOtags"), chunk(b"data", DATA))
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def rifx():
    body = (b"WAVE" + chunk(b"fmt ", fmt(">"), ">") + chunk(b"fact", struct.pack(">I", FRAMES), ">")
            + chunk(b"data", DATA, ">"))
    return b"RIFX" + struct.pack(">I", len(body)) + body


def rf64():
    ds64 = struct.pack("<QQQI", 0, len(DATA), FRAMES, 0)
    body = (b"WAVE" + chunk(b"ds64", ds64) + chunk(b"fmt ", fmt()) + b"data" +
            struct.pack("<I", 0xFFFFFFFF) + DATA)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body


W64_GUID = bytes.fromhex("f3acd3118cd100c04f8edb8a")  # the tail of every W64 chunk GUID


def w64_chunk(tag, body):
    size = 24 + len(body)
    return tag + W64_GUID + struct.pack("<Q", size) + body + bytes(-size % 8)


def w64():
    body = (b"wave" + W64_GUID + w64_chunk(b"fmt ", fmt()) + w64_chunk(b"data", DATA))
    return b"riff" + bytes.fromhex("2e91cf11a5d628db04c10000") + struct.pack("<Q", 24 + len(body)) + body


def extended80(value):
    exponent = value.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, value << (63 - exponent))


def aiff(form=b"AIFF", frames=FRAMES, ssnd_size=None, offset=0, comm_extra=b"", rate=RATE):
    comm = struct.pack(">hIh", 2, frames, 16) + (extended80(rate) if rate else bytes(10)) + \
        comm_extra
    ssnd = struct.pack(">II", offset, 0) + DATA
    ssnd_chunk = chunk(b"SSND", ssnd, ">")
    if ssnd_size is not None:
        ssnd_chunk = b"SSND" + struct.pack(">I", ssnd_size) + ssnd
    body = form + chunk(b"COMM", comm, ">") + ssnd_chunk
    return b"FORM" + struct.pack(">I", len(body)) + body


def caf(trailing=b""):
    desc = struct.pack(">dIIIIII", float(RATE), int.from_bytes(b"lpcm", "big"), 2, 4, 1, 2, 16)
    data = b"data" + struct.pack(">q", -1) + bytes(4) + DATA  # open size, an edit count of 0
    return b"caff" + struct.pack(">HH", 1, 0) + b"desc" + struct.pack(">q", len(desc)) + desc + \
        data + trailing


def au(offset=24, size=0xFFFFFFFF):
    header = b".snd" + struct.pack(">IIIII", offset, size, 3, RATE, 2)  # 16-bit linear
    return header + DATA


def flac_with_id3():
    info = (struct.pack(">HH", FRAMES, FRAMES) + bytes(6) +
            ((RATE << 44) | ((2 - 1) << 41) | ((16 - 1) << 36) | FRAMES).to_bytes(8, "big") +
            bytes(16))
    tag = b"ID3\x04\x00\x00" + bytes([0, 0, 0, 10]) + bytes(10)
    return tag + b"fLaC" + bytes([0x80, 0, 0, len(info)]) + info


SEEDS = {
    "wav16.wav": wav(),
    "rifx16.wav": rifx(),
    "rf64_ds64.wav": rf64(),
    "w64_16.w64": w64(),
    "aiff16.aiff": aiff(),
    "aifc_sowt.aifc": aiff(b"AIFC", comm_extra=b"sowt\x00"),
    "aiff_sox_pipe.aiff": aiff(frames=0x7F000000 // 4, ssnd_size=0x7F000008),
    "caf_open_data.caf": caf(),
    "au_unknown_size.au": au(),
    "damaged_caf_chunk_after_open_data.caf": caf(b"free" + struct.pack(">q", 6) + bytes(6)),
    "damaged_aiff_offset_past_the_file.aiff": aiff(offset=0xFFFFFFF8),
    "damaged_au_offset_past_the_file.au": au(offset=4096),
    "damaged_au_offset_inside_the_header.au": au(offset=8),
    "damaged_aiff_sample_rate_0.aiff": aiff(rate=0),
    "damaged_wav_data_before_fmt.wav": wav(chunk(b"data", DATA), chunk(b"fmt ", fmt())),
    "damaged_wav_two_fmt_chunks.wav": wav(chunk(b"fmt ", fmt()), chunk(b"fmt ", fmt()),
                                          chunk(b"data", DATA)),
    "wav_data_size_0.wav": wav(chunk(b"fmt ", fmt()), b"data" + struct.pack("<I", 0) + DATA),
    "flac_after_id3.flac": flac_with_id3(),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                             "corpus-layout")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()
