"""grooves.py - a drummer for the benchmark's generated songs: a song's plan, then its hits.

The band's MIDI file (make_midi.py) and the drum recording sequenced from
sampled kits (make_drums.py) play the same kind of drummer. A song is 4/4 with
16 sixteenths to the bar; a hit is (bar, position in sixteenths, role,
velocity 0..1), the position already swung. Roles are kit pieces by name
("kick", "snare", "hat_closed", ...); each caller maps them to its instruments.
Humanising the timing is left to the caller, in its own units.
"""

from dataclasses import dataclass, field

# Tempo range and swing (how far an offbeat sixteenth or eighth is pushed late, in sixteenths).
STYLES = {
    "rock": ((96, 150), 0.0),
    "funk16": ((88, 112), 0.12),
    "halftime": ((70, 88), 0.0),
    "disco": ((112, 126), 0.0),
    "shuffle": ((100, 138), 0.62),
    "jazz": ((126, 176), 0.55),
}
STYLE_WEIGHTS = ["rock", "rock", "rock", "funk16", "halftime", "disco", "shuffle", "jazz"]
TOMS = ["tom_hi", "tom_mid", "tom_low"]


@dataclass
class Song:
    tempo: int
    style: str
    swing: float
    sections: list  # (name, bars)
    verse_keeper: str  # what keeps time in verses: hat_closed, ride, ...
    chorus_keeper: str
    busy: float  # 0..1: ghost notes, fills, extra kicks
    bars: int = field(init=False)

    def __post_init__(self):
        self.bars = sum(bars for _, bars in self.sections)


def plan_song(dice, busy):
    style = dice.pick(STYLE_WEIGHTS)
    (low, high), swing = STYLES[style]
    verse = dice.pick([8, 8, 16])
    sections = [("intro", dice.pick([2, 4, 4, 8])), ("verse", verse), ("chorus", 8), ("verse", verse),
                ("chorus", 8), ("bridge", dice.pick([4, 8, 8])), ("chorus", 8), ("chorus", 8),
                ("outro", dice.pick([2, 4]))]
    if dice.chance(0.3):
        sections.insert(5, ("solo", 8))
    if style == "jazz":
        verse_keeper, chorus_keeper = "ride", dice.pick(["ride", "ride", "crash_ride"])
    else:
        verse_keeper = dice.pick(["hat_closed", "hat_closed", "hat_closed", "ride"])
        chorus_keeper = dice.pick(["hat_open", "hat_semi", "ride", "crash_ride", "hat_closed"])
    return Song(dice.between(low, high), style, swing, sections, verse_keeper, chorus_keeper, busy)


def _swung(step, swing, style):
    if style == "funk16":
        return step + (swing if step % 2 == 1 else 0.0)
    return step + (swing if step % 4 == 2 else 0.0)


def _keeper_steps(style):
    if style == "funk16" or style == "halftime":
        return range(16)
    if style == "jazz":
        return [0, 4, 6, 8, 12, 14]
    return range(0, 16, 2)


def _groove_bar(dice, song, keeper, busy):
    """One bar of the style's groove: {step: [(role, velocity)]}."""
    bar = {}

    def put(step, role, velocity):
        bar.setdefault(step, []).append((role, velocity))

    style = song.style
    for step in _keeper_steps(style):
        accent = 0.78 if step % 4 == 0 else (0.6 if step % 2 == 0 else 0.42)
        role = keeper
        if keeper == "hat_closed" and step in (6, 14) and dice.chance(0.1 + 0.2 * busy):
            role = "hat_open"
        if style == "disco" and step % 4 == 2:
            role = "hat_open"
        put(step, role, accent)
    if style == "disco":
        kicks = [0, 4, 8, 12]
    elif style == "halftime":
        kicks = [0] + [s for s in (3, 6, 10, 11, 14) if dice.chance(0.25 + 0.3 * busy)]
    elif style == "jazz":
        kicks = [s for s in (0, 4, 8, 12) if dice.chance(0.5)] + [s for s in (6, 10, 14) if dice.chance(0.15)]
    else:
        kicks = [0, 8] + [s for s in (3, 6, 10, 11, 14) if dice.chance(0.12 + 0.3 * busy)]
    for step in kicks:
        put(step, "kick", 0.92 if step % 8 == 0 else 0.74)
    if style == "halftime":
        backbeats = [8]
    elif style == "jazz":
        backbeats = []
        put(4, "hat_pedal", 0.6)
        put(12, "hat_pedal", 0.6)
    else:
        backbeats = [4, 12]
    snare = "sidestick" if keeper == "hat_closed" and dice.chance(0.05) else "snare"
    for step in backbeats:
        put(step, snare, 0.95)
    ghost_steps = range(1, 16) if style != "jazz" else (2, 6, 10, 14, 7, 11, 15)
    for step in ghost_steps:
        if step not in backbeats and dice.chance(0.06 + 0.22 * busy):
            put(step, "snare", dice.uniform(0.15, 0.35) if style != "jazz" else dice.uniform(0.25, 0.6))
    return bar


def _fill(dice, start):
    """A fill from step start to the bar's end: snare and toms, loudening."""
    bar = {}
    shape = dice.pick(["down", "down", "snare", "mixed", "triplet"])
    steps = list(range(start, 16))
    for i, step in enumerate(steps):
        if shape == "triplet" and step % 4 == 3:
            continue
        if shape == "down":
            role = (["snare", "snare"] + [t for t in TOMS for _ in range(2)])[min(i * 8 // len(steps), 7)]
        elif shape == "snare":
            role = "snare"
        else:
            role = dice.pick(["snare", "tom_hi", "tom_mid", "tom_low", "snare"])
        velocity = 0.55 + 0.4 * i / max(len(steps) - 1, 1) + dice.uniform(-0.06, 0.06)
        bar.setdefault(step, []).append((role, velocity))
        if step % 4 == 0 and dice.chance(0.5):
            bar[step].append(("kick", 0.7))
    return bar


def _intro_bar(dice, song, bar_in_section):
    bar = {}
    if song.style in ("rock", "halftime") and dice.chance(0.5):
        for step in (0, 3, 6, 8, 11, 14):
            bar.setdefault(step, []).append(("tom_low", 0.7 + dice.uniform(-0.1, 0.1)))
        bar.setdefault(0, []).append(("kick", 0.85))
        bar.setdefault(8, []).append(("kick", 0.8))
    else:
        for step in range(0, 16, 4 if bar_in_section == 0 else 2):
            bar.setdefault(step, []).append((song.verse_keeper, 0.55 + (0.15 if step % 8 == 0 else 0.0)))
        bar.setdefault(0, []).append(("kick", 0.8))
    return bar


def play_song(dice, song):
    """Every hit of the song: [(bar, position in sixteenths, role, velocity)], in time order."""
    hits = []
    first_bar = 0
    for index, (name, bars) in enumerate(song.sections):
        keeper = song.chorus_keeper if name in ("chorus", "solo") else song.verse_keeper
        for bar_in_section in range(bars):
            last = bar_in_section == bars - 1
            if name == "intro":
                bar = _intro_bar(dice, song, bar_in_section)
            elif name == "outro" and last:
                bar = {0: [("crash", 1.0), ("kick", 1.0), ("crash2", 0.9)]}
            else:
                bar = _groove_bar(dice, song, keeper, song.busy if name != "bridge" else song.busy * 0.5)
            fill_every = 4 if song.busy > 0.6 else 8
            if name != "outro" and (last or (bar_in_section % fill_every == fill_every - 1
                                             and dice.chance(0.3 + 0.5 * song.busy))):
                start = dice.pick([12, 12, 8, 14] if last else [12, 14])
                bar = {s: v for s, v in bar.items() if s < start}
                for step, notes in _fill(dice, start).items():
                    bar.setdefault(step, []).extend(notes)
            if bar_in_section == 0 and index > 0 and name != "outro":
                bar.setdefault(0, []).append((dice.pick(["crash", "crash", "crash2", "splash"]), 0.95))
            elif name == "chorus" and bar_in_section % 4 == 0 and dice.chance(0.5):
                bar.setdefault(0, []).append(("crash2", 0.8))
            for step in sorted(bar):
                for role, velocity in bar[step]:
                    velocity = min(1.0, max(0.05, velocity + dice.uniform(-0.07, 0.07)))
                    hits.append((first_bar + bar_in_section, _swung(step, song.swing, song.style), role, velocity))
        first_bar += bars
    return hits
