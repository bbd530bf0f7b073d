#!/usr/bin/env python3
"""Writes the audio-file fuzzer's seed corpus: tiny audio files, one per way in.

Each file holds the same 40 frames of a two-tone signal: 16-bit WAV, WAV with
WAVE_FORMAT_EXTENSIBLE, 24-bit WAV, 32-bit float WAV, mono WAV, AIFF, FLAC
(verbatim subframes, so no encoder is needed), WAV with a data size of 0 (open), two damaged
WAVs (a data chunk that claims more than the file holds, and a format chunk cut short), a
float WAV holding a NaN, three bare MPEG audio frames, and two files that only begin like MPEG.
Names beginning "refused_" are files the library must refuse; every other
seed must be measured (with 16-bit conversion allowed). Written byte by byte
here, so the seeds are the same on every machine.

    python3 fuzz/make_audio_corpus.py fuzz/corpus-audio
"""
import math
import os
import struct
import sys

FRAMES = 40
RATE = 8000


def signal():
    """(left, right) pairs as floats in [-1, 1)."""
    return [(0.5 * math.sin(i / 3.0) + 0.1 * math.sin(i * 1.7),
             0.4 * math.sin(i / 3.0 + 0.6) - 0.05 * math.cos(i * 2.3)) for i in range(FRAMES)]


def as_int(x, bits):
    top = (1 << (bits - 1)) - 1
    return max(-top - 1, min(top, int(round(x * (top + 1)))))


def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad


def wav(frames, bits=16, channels=2, float_samples=False, extensible=False, data_size=None):
    samples = []
    for left, right in frames:
        samples += [left, right][:channels]
    if float_samples:
        data = b"".join(struct.pack("<f", x) for x in samples)
        format_tag = 3
    else:
        width = bits // 8
        data = b"".join(as_int(x, bits).to_bytes(width, "little", signed=True) for x in samples)
        format_tag = 1
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else format_tag, channels, RATE,
                      RATE * block, block, bits)
    if extensible:
        sub_format = struct.pack("<I", format_tag) + bytes.fromhex("000010008000" "00aa00389b71")
        fmt += struct.pack("<HHI", 22, bits, (1 << channels) - 1) + sub_format
    body = chunk(b"fmt ", fmt)
    if data_size is None:
        body += chunk(b"data", data)
    else:  # a size that does not match what follows
        body += b"data" + struct.pack("<I", data_size) + data
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


def extended80(value):
    """An integer sample rate as the 80-bit IEEE extended number AIFF wants."""
    exponent = value.bit_length() - 1
    mantissa = value << (63 - exponent)
    return struct.pack(">HQ", 16383 + exponent, mantissa)


def aiff(frames):
    data = b"".join(struct.pack(">hh", as_int(l, 16), as_int(r, 16)) for l, r in frames)
    comm = struct.pack(">hIh", 2, len(frames), 16) + extended80(RATE)
    ssnd = struct.pack(">II", 0, 0) + data
    body = b"AIFF" + chunk_be(b"COMM", comm) + chunk_be(b"SSND", ssnd)
    return b"FORM" + struct.pack(">I", len(body)) + body


def chunk_be(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack(">I", len(body)) + body + pad


class Bits:
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, width):
        self.value = (self.value << width) | (value & ((1 << width) - 1))
        self.count += width

    def bytes(self):
        pad = -self.count % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big")


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def flac(frames):
    """One frame, two independent channels, verbatim subframes, 16 bits."""
    n = len(frames)
    info = Bits()
    info.put(n, 16)  # min block size
    info.put(n, 16)  # max block size
    info.put(0, 24)  # min frame size: unknown
    info.put(0, 24)  # max frame size: unknown
    info.put(RATE, 20)
    info.put(2 - 1, 3)
    info.put(16 - 1, 5)
    info.put(n, 36)
    streaminfo = info.bytes() + bytes(16)  # MD5 unknown
    header = Bits()
    header.put(0b11111111111110, 14)  # sync
    header.put(0, 1)
    header.put(0, 1)  # fixed block size
    header.put(0b0110, 4)  # block size - 1 in the 8 bits after the frame number
    header.put(0b0000, 4)  # sample rate from STREAMINFO
    header.put(0b0001, 4)  # two channels, left and right
    header.put(0b100, 3)  # 16 bits per sample
    header.put(0, 1)
    header.put(0, 8)  # frame number 0
    header.put(n - 1, 8)
    frame = header.bytes()
    frame += bytes([crc8(frame)])
    body = Bits()
    for channel in range(2):
        body.put(0, 1)
        body.put(0b000001, 6)  # verbatim
        body.put(0, 1)  # no wasted bits
        for pair in frames:
            body.put(as_int(pair[channel], 16), 16)
    frame += body.bytes()
    frame += struct.pack(">H", crc16(frame))
    return b"fLaC" + bytes([0x80]) + len(streaminfo).to_bytes(3, "big") + streaminfo + frame


def mpeg_frames():
    """Three MPEG-1 layer III frames of silence-like zeros, 128 kb/s at 44.1 kHz: 417 bytes
    each, so each header stands where the one before ends."""
    return (b"\xff\xfb\x90\x64" + bytes(417 - 4)) * 3


def wav_mpeg_format_tag():
    fmt = struct.pack("<HHIIHHH", 0x55, 2, RATE, 16000, 1, 0, 12) + bytes(12)
    body = chunk(b"fmt ", fmt) + chunk(b"data", bytes(200))
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


def main(directory):
    frames = signal()
    seeds = {
        "wav16_stereo.wav": wav(frames),
        "wav16_extensible.wav": wav(frames, extensible=True),
        "wav24_stereo.wav": wav(frames, bits=24),
        "wav_float_stereo.wav": wav(frames, bits=32, float_samples=True),
        "refused_mono.wav": wav(frames, channels=1),
        "aiff16_stereo.aiff": aiff(frames),
        "flac16_stereo.flac": flac(frames),
        "refused_data_size_past_the_end.wav": wav(frames, data_size=4 * FRAMES * 1000),
        "refused_damaged_format_chunk.wav": wav(frames)[:30],
        "wav16_data_size_0.wav": wav(frames, data_size=0),
        "refused_float_nan.wav": wav([(math.nan, r) if i == 7 else (l, r)
                                      for i, (l, r) in enumerate(frames)],
                                     bits=32, float_samples=True),
        "refused_mpeg_layer_3_frames.mp3": mpeg_frames(),
        # What libsndfile once handed to its MPEG decoder, which wrote to stderr: a WAV file
        # whose format tag says MPEG layer III over no MPEG data, and an empty ID3 tag before
        # bytes that begin like a frame.
        "refused_wav_mpeg_format_tag.wav": wav_mpeg_format_tag(),
        "refused_id3_empty_tag.mp3": b"ID3\x04\x00\x00\x00\x00\x00\x00\x00\x00" +
        b"\xff\xfb\x90\x64" + bytes(60),
    }
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
