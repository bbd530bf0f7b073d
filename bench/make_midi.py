#!/usr/bin/python3
"""make_midi.py - writes a standard MIDI file of band songs for the benchmark's "band" recording.

usage: /usr/bin/python3 bench/make_midi.py SECONDS SEED OUT.mid

Songs follow one another (each with its own tempo, key, instruments, chord
progressions and a drummer from grooves.py: drums on channel 10, bass, chords,
an arpeggio, a pad and a melody, each panned) until SECONDS of music; the last
one is cut there. The file is written byte by byte; the same arguments give the
same bytes.
"""

import struct
import sys

from dice import Dice
from grooves import plan_song, play_song

TICKS = 480  # per quarter note
SIXTEENTH = TICKS // 4
BAR = TICKS * 4

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
# Chord roots as scale degrees (0 = the key's own chord), one chord a bar.
MAJOR_PROGRESSIONS = [[0, 4, 5, 3], [0, 5, 3, 4], [1, 4, 0, 5], [0, 3, 0, 4], [5, 3, 0, 4], [0, 2, 3, 4],
                      [3, 4, 2, 5], [0, 0, 3, 4]]
MINOR_PROGRESSIONS = [[0, 5, 2, 6], [0, 3, 4, 0], [0, 6, 5, 6], [0, 5, 3, 4], [3, 0, 6, 5], [0, 3, 6, 2]]

# General MIDI programs (0-based) and drum keys.
BASSES = [32, 33, 33, 34, 35, 38]
CHORDS = [0, 0, 2, 4, 5, 16, 24, 25, 26, 27, 29, 30]
ARPEGGIOS = [0, 6, 11, 24, 25, 27, 46, 8]
PADS = [48, 49, 50, 52, 89, 91, 19, 61]
LEADS = [56, 64, 65, 66, 71, 73, 80, 81, 40, 22, 29, 68]
DRUM_KEYS = {"kick": 36, "snare": 38, "sidestick": 37, "hat_closed": 42, "hat_pedal": 44,
             "hat_open": 46, "hat_semi": 46, "ride": 51, "crash_ride": 59, "crash": 49,
             "crash2": 57, "splash": 55, "tom_hi": 50, "tom_mid": 47, "tom_low": 43}

DRUMS, BASS, CHORD, ARPEGGIO, PAD, LEAD = 9, 0, 1, 2, 3, 4


class Track:
    def __init__(self):
        self.events = []  # (tick, order, bytes): at one tick, note-offs (order 0) go first

    def note(self, channel, start, length, key, velocity):
        key = min(127, max(0, key))
        velocity = min(127, max(1, int(velocity)))
        start = max(start, 0)
        self.events.append((start, 2, bytes([0x90 | channel, key, velocity])))
        self.events.append((start + max(length, 1), 0, bytes([0x80 | channel, key, 64])))

    def control(self, channel, tick, number, value):
        self.events.append((tick, 1, bytes([0xB0 | channel, number, value])))

    def program(self, channel, tick, number):
        self.events.append((tick, 1, bytes([0xC0 | channel, number])))

    def meta(self, tick, kind, data):
        self.events.append((tick, 1, bytes([0xFF, kind]) + variable_length(len(data)) + data))

    def cut(self, end):
        """Drops what starts at or after end and ends the notes still sounding there."""
        kept = []
        for tick, order, data in self.events:
            if order == 0 and tick > end:
                kept.append((end, 0, data))
            elif tick < end or (order == 0 and tick == end):
                kept.append((tick, order, data))
        self.events = kept

    def chunk(self):
        body = bytearray()
        now = 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            body += variable_length(tick - now) + data
            now = tick
        body += variable_length(0) + b"\xff\x2f\x00"  # end of track
        return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def pitch(key, scale, degree, base):
    """The note of a scale degree (any integer) above MIDI note base + key."""
    octave, step = divmod(degree, 7)
    return base + key + 12 * octave + scale[step]


def nearest(candidates, target):
    return min(candidates, key=lambda c: (abs(c - target), c))


def write_song(dice, tracks, start, song):
    """Writes one song from tick start; returns its length in ticks."""
    key = dice.between(0, 11)
    minor = dice.chance(0.4)
    scale = MINOR if minor else MAJOR
    progressions = MINOR_PROGRESSIONS if minor else MAJOR_PROGRESSIONS
    by_section = {name: dice.pick(progressions) for name, _ in song.sections}
    programs = {BASS: dice.pick(BASSES), CHORD: dice.pick(CHORDS), ARPEGGIO: dice.pick(ARPEGGIOS),
                PAD: dice.pick(PADS), LEAD: dice.pick(LEADS)}
    pans = {BASS: 64, CHORD: dice.between(24, 44), ARPEGGIO: dice.between(84, 104),
            PAD: 64, LEAD: dice.between(54, 74), DRUMS: 64}
    tracks[0].meta(start, 0x51, struct.pack(">I", 60_000_000 // song.tempo)[1:])
    for channel, number in programs.items():
        tracks[channel + 1 if channel != DRUMS else 6].program(channel, start, number)
    for channel, pan in pans.items():
        track = tracks[channel + 1 if channel != DRUMS else 6]
        track.control(channel, start, 10, pan)
        track.control(channel, start, 7, dice.between(90, 115))
        track.control(channel, start, 91, dice.between(20, 60))  # reverb send
    swing_ticks = int(song.swing * SIXTEENTH)

    def at(bar, step):
        """The tick of a sixteenth, eighth-note offbeats swung like the drummer's."""
        off = swing_ticks if (step % 4 == 2 if song.style != "funk16" else step % 2 == 1) else 0
        return start + bar * BAR + step * SIXTEENTH + off

    for bar, position, role, velocity in play_song(dice, song):
        tick = start + bar * BAR + int(position * SIXTEENTH) + max(0, dice.jitter(6))
        tracks[6].note(DRUMS, tick, SIXTEENTH, DRUM_KEYS[role], 20 + velocity * 107)

    bar = 0
    melody_note = pitch(key, scale, 7, 60)
    for name, bars in song.sections:
        progression = by_section[name]
        loud = name in ("chorus", "solo", "outro")
        motif = [d for d in (dice.pick([2, 2, 2, 4, 4, 1, 3, 6, 8]) for _ in range(12))]
        rests = [dice.chance(0.18) for _ in motif]
        comp = dice.pick(["whole", "quarters", "eighths", "push", "offbeats"])
        arpeggio = dice.pick([None, 2, 1, 2]) if name != "intro" else 2
        bass_style = dice.pick(["roots", "eighths", "fifths", "syncopated"] if song.style != "jazz" else ["walk"])
        for bar_in_section in range(bars):
            degree = progression[bar_in_section % len(progression)]
            root = pitch(key, scale, degree, 36)
            while root > 47:
                root -= 12
            chord = [pitch(key, scale, degree + d, 48) for d in (0, 2, 4)]
            if dice.chance(0.3):
                chord.append(pitch(key, scale, degree + 6, 48))
            chord = [c + 12 if c < 52 else c for c in chord]
            chord_tones = [c + 12 * o for c in chord for o in (-1, 0, 1, 2)]
            # Bass.
            if bass_style == "roots":
                notes = [(0, 8, root), (8, 8, root if dice.chance(0.7) else root + 7)]
            elif bass_style == "eighths":
                notes = [(s, 2, root + (12 if s == 14 and dice.chance(0.3) else 0)) for s in range(0, 16, 2)]
            elif bass_style == "fifths":
                notes = [(0, 4, root), (4, 4, root + 7), (8, 4, root + 12), (12, 4, root + 7)]
            elif bass_style == "syncopated":
                notes = [(0, 3, root), (3, 3, root), (6, 2, root + 7), (10, 2, root), (12, 4, root + 10)]
            else:  # walking quarters toward the next chord
                notes = [(s, 4, nearest([root + i for i in (0, 3, 4, 5, 7, 9, 10, 12)],
                                        root + dice.between(-2, 12))) for s in range(0, 16, 4)]
            for step, length, note in notes:
                tracks[BASS + 1].note(BASS, at(bar, step) + dice.jitter(8), length * SIXTEENTH - 20, note,
                                      (95 if loud else 82) + dice.jitter(10))
            # Chords.
            if comp == "whole":
                hits = [(0, 16)]
            elif comp == "quarters":
                hits = [(s, 3) for s in range(0, 16, 4)]
            elif comp == "eighths":
                hits = [(s, 2) for s in range(0, 16, 2)]
            elif comp == "push":
                hits = [(0, 6), (6, 4), (10, 6)]
            else:
                hits = [(s, 2) for s in range(2, 16, 4)]
            for step, length in hits:
                for i, note in enumerate(chord):
                    tracks[CHORD + 1].note(CHORD, at(bar, step) + i * dice.between(0, 12) + dice.jitter(6),
                                           length * SIXTEENTH - 30, note, (80 if loud else 66) + dice.jitter(12))
            # Arpeggio (broken chord), in the choruses and now and then elsewhere.
            if arpeggio and (loud or dice.chance(0.4)):
                for n, step in enumerate(range(0, 16, arpeggio)):
                    note = chord_tones[4 + (n * dice.pick([1, 1, 2]) % 8)]
                    tracks[ARPEGGIO + 1].note(ARPEGGIO, at(bar, step) + dice.jitter(6), arpeggio * SIXTEENTH,
                                              note, 58 + dice.jitter(14) + (12 if step % 4 == 0 else 0))
            # Pad: sustained chords under the louder sections.
            if loud or name == "bridge":
                for note in chord:
                    tracks[PAD + 1].note(PAD, at(bar, 0), BAR - 10, note - 12, 52 + dice.jitter(8))
            # Melody: a motif of note lengths repeated, pitches walking, chord tones on the beat.
            if name in ("verse", "chorus", "solo", "bridge"):
                step, m = 0, bar_in_section % 2 * 7
                while step < 16:
                    length = motif[m % len(motif)]
                    if not rests[m % len(rests)] or name == "solo":
                        if step % 4 == 0:
                            melody_note = nearest(chord_tones, melody_note + dice.jitter(4))
                        else:
                            candidates = [pitch(key, scale, d, 48) for d in range(0, 28)]
                            moved = melody_note + dice.pick([-2, -1, 1, 2, 2, 3, -3]) * 2
                            melody_note = nearest(candidates, moved)
                        low, high = (67, 88) if loud else (60, 81)
                        while melody_note < low:
                            melody_note += 12
                        while melody_note > high:
                            melody_note -= 12
                        if name == "solo":
                            length = dice.pick([1, 1, 2])
                        tracks[LEAD + 1].note(LEAD, at(bar, step) + dice.jitter(10),
                                              min(length, 16 - step) * SIXTEENTH - 15, melody_note,
                                              (92 if loud else 80) + dice.jitter(14))
                    step += length
                    m += 1
            bar += 1
    return (song.bars + 1) * BAR  # a bar of rest between songs


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_midi.py SECONDS SEED OUT.mid")
    seconds = float(sys.argv[1])
    dice = Dice(int(sys.argv[2]))
    tracks = [Track() for _ in range(7)]  # tempo map, bass, chords, arpeggio, pad, lead, drums
    tracks[0].meta(0, 0x58, bytes([4, 2, 24, 8]))  # 4/4
    start, elapsed = 0, 0.0
    while elapsed < seconds:
        song = plan_song(dice, busy=dice.uniform(0.1, 0.6))
        length = write_song(dice, tracks, start, song)
        song_seconds = length / TICKS * 60.0 / song.tempo
        if elapsed + song_seconds >= seconds:
            end = start + int((seconds - elapsed) * song.tempo / 60.0 * TICKS)
            for track in tracks:
                track.cut(end)
        start += length
        elapsed += song_seconds
    with open(sys.argv[3], "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TICKS))
        for track in tracks:
            out.write(track.chunk())


if __name__ == "__main__":
    main()
