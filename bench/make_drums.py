#!/usr/bin/python3
"""make_drums.py - sequences a drum recording with sox from Debian's sampled Hydrogen kits.

usage: /usr/bin/python3 bench/make_drums.py SECONDS SEED WORKDIR OUT.pcm

Songs played by the drummer of grooves.py follow one another until SECONDS,
each on one of three kits (one mono kit panned per instrument, two recorded in
stereo), the velocity choosing the sample layer as the kit defines it and
scaling its level; timing is humanised by a few milliseconds, and a hi-hat hit
chokes the one before. A song ends as its last cymbal and room fall below one
step of 16 bits, so between songs there are runs of all-zero frames, tenths of a
second long, as on a record. Writes OUT.pcm: 44.1 kHz, two signed 16-bit
little-endian values a frame, exactly SECONDS long.

Only sox touches the audio, at 32 bits until the last step, which rounds to
16 bits without dither (-D on every call, so the bytes never vary). Starting a
sox process costs tens of milliseconds while mixing costs little, so a song is
built from whole files only: its hits are dealt out to lanes in which no two
overlap, each lane one sox call concatenating, in time order, runs of silence
(from files of 2^k frames) and the hits' samples, each at its own level
(sox -v); the lanes are then mixed. WORKDIR keeps the prepared samples, a hi-hat
or ride shortened where the next one chokes it, and one song at a time.
"""

import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from concurrent.futures import ThreadPoolExecutor

from dice import Dice
from grooves import plan_song, play_song

RATE = 44100
KITS_DIR = "/usr/share/hydrogen/data/drumkits"
# Role -> the kit's instrument name (exact, or followed by " (...)").
KITS = {
    "The Black Pearl 1.0": {
        "kick": "Pearl Kick", "snare": "Pearl Snare", "sidestick": "Pearl Side Stick",
        "hat_closed": "Sabian Hat Closed", "hat_open": "Sabian Hat Open", "hat_semi": "Sabian Hat Semi-Open",
        "hat_pedal": "Sabian Hat Pedal", "ride": "Paiste Ride", "crash_ride": "Paiste Ride Flink",
        "crash": "Sabian Crash", "crash2": "Sabian Crash Flink", "splash": "Zildjian Splash",
        "tom_hi": "Pearl Tom 1", "tom_mid": "Pearl Tom 2", "tom_low": "Pearl Tom Floor"},
    "ForzeeStereo": {
        "kick": "Kick", "snare": "Snare", "sidestick": "Rim Click", "hat_closed": "Hi-Hat Closed",
        "hat_open": "Hi-Hat Open", "hat_semi": "Hi-Hat Semiopen", "hat_pedal": "Hi-Hat Pedal",
        "ride": "Ride", "crash_ride": "Crash/Ride", "crash": "Crash", "crash2": "China", "splash": "Splash",
        "tom_hi": "Tom High", "tom_mid": "Tom Mid", "tom_low": "Tom Low"},
    "BJA_Pacific": {
        "kick": "BassDrum", "snare": "Snare", "sidestick": "Snare Dry", "hat_closed": "Hi Hat Closed",
        "hat_open": "Hi Hat Opened", "hat_semi": "Hi Hat Free", "hat_pedal": "Hi Hat Closed",
        "ride": "Ride", "crash_ride": "Ride 2", "crash": "Crash Left", "crash2": "Crash Right",
        "splash": "Ride Bell", "tom_hi": "Tom", "tom_mid": "Tom", "tom_low": "Floor Tom"},
}
# The drummer's balance; a hit's level is this times its velocity times the kit's own gains.
ROLE_GAIN = {"kick": 1.0, "snare": 0.9, "sidestick": 0.7, "hat_closed": 0.5, "hat_open": 0.45,
             "hat_semi": 0.45, "hat_pedal": 0.5, "ride": 0.5, "crash_ride": 0.5, "crash": 0.55,
             "crash2": 0.5, "splash": 0.45, "tom_hi": 0.8, "tom_mid": 0.8, "tom_low": 0.85}
# A hit in one of these groups is cut (faded over the given frames) where the n-th next hit of
# its group starts: a hi-hat chokes the one before, a ride rings under a few strokes.
CHOKE = {"hat_closed": ("hat", 1, RATE // 100), "hat_open": ("hat", 1, RATE // 100),
         "hat_semi": ("hat", 1, RATE // 100), "hat_pedal": ("hat", 1, RATE // 100),
         "ride": ("ride", 3, RATE // 20), "crash_ride": ("crash_ride", 3, RATE // 20)}
CUT_STEP = 512  # cut lengths are rounded down to this many frames, so that few cut copies are made
MASTER = 0.6  # with the samples' own halving, headroom in the 32-bit mix; each song is normalised at the end
LONGEST = 6 * RATE  # long cymbal samples are faded out by here
TIMING_SPREAD = RATE * 4 // 1000  # a human drummer's few milliseconds


SILENCE_BITS = 24  # silence files of 1, 2, 4 ... 2^23 frames


def sox(*args, cwd=None):
    """Runs sox without dither; fails loudly on any warning about clipping."""
    result = subprocess.run(["sox", "-D", *args], capture_output=True, text=True, cwd=cwd)
    if result.returncode != 0 or "clip" in result.stderr:
        sys.exit(f"make_drums.py: sox {' '.join(args)}:\n{result.stderr}")


def soxi(option, paths):
    result = subprocess.run(["soxi", option, *paths], capture_output=True, text=True, check=True)
    return result.stdout.split()[: len(paths)]


def parallel(function, items):
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return list(pool.map(function, items))


class Kit:
    """A Hydrogen kit's layers for each role, prepared as stereo 44.1 kHz 32-bit files in workdir/s."""

    def __init__(self, name, roles, workdir):
        self.layers = {}  # role -> [(min velocity, max velocity, gain, path in workdir, frames)]
        root = ElementTree.parse(os.path.join(KITS_DIR, name, "drumkit.xml")).getroot()
        ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
        instruments = {i.findtext(ns + "name"): i for i in root.iter(ns + "instrument")}
        jobs = {}  # prepared path -> (source, pan)
        for role, wanted in roles.items():
            found = [i for n, i in instruments.items() if n == wanted or n.startswith(wanted + " (")]
            if not found:
                sys.exit(f"make_drums.py: {name} has no instrument {wanted}")
            instrument = found[0]
            pan = (float(instrument.findtext(ns + "pan_L")), float(instrument.findtext(ns + "pan_R")))
            volume = float(instrument.findtext(ns + "volume") or 1) * float(instrument.findtext(ns + "gain") or 1)
            self.layers[role] = []
            for layer in instrument.iter(ns + "layer"):
                filename = layer.findtext(ns + "filename")
                stem = "".join(c if c.isalnum() else "_" for c in f"{name}-{os.path.splitext(filename)[0]}")
                path = f"s/{stem}-{pan[0]:g}-{pan[1]:g}.sox"
                jobs[path] = (os.path.join(KITS_DIR, name, filename), pan)
                self.layers[role].append([float(layer.findtext(ns + "min")), float(layer.findtext(ns + "max")),
                                          volume * float(layer.findtext(ns + "gain") or 1), path, 0])
            self.layers[role].sort()
        os.makedirs(os.path.join(workdir, "s"), exist_ok=True)
        paths = sorted(jobs)
        sources = [jobs[p][0] for p in paths]
        channels = dict(zip(paths, soxi("-c", sources)))
        rates = dict(zip(paths, soxi("-r", sources)))
        seconds = dict(zip(paths, soxi("-D", sources)))

        def prepare(path):
            source, pan = jobs[path]
            effects = ["vol", "0.5"]  # room for the resampler's overshoot on full-scale samples
            effects += ["rate", "-v", str(RATE)] if float(rates[path]) != RATE else []
            effects += ["remix", f"1v{pan[0]}", f"{2 if int(channels[path]) > 1 else 1}v{pan[1]}"]
            if float(seconds[path]) * RATE > LONGEST:
                effects += ["fade", "h", "0", f"{LONGEST}s", f"{RATE}s"]
            sox(source, "-t", "sox", "-b", "32", "-e", "signed-integer", path, *effects, cwd=workdir)

        parallel(prepare, paths)
        frames = dict(zip(paths, soxi("-s", [os.path.join(workdir, p) for p in paths])))
        for layers in self.layers.values():
            for layer in layers:
                layer[4] = int(frames[layer[3]])

    def layer(self, role, velocity):
        """(gain, path, frames) of the layer the velocity falls in."""
        for low, high, gain, path, frames in self.layers[role]:
            if low <= velocity <= high:
                return gain, path, frames
        return tuple(self.layers[role][-1][2:])


def make_silences(workdir):
    os.makedirs(os.path.join(workdir, "z"), exist_ok=True)
    parallel(lambda bit: sox("-r", str(RATE), "-c", "2", "-n", "-t", "sox", "-b", "32", "-e", "signed-integer",
                             f"z/{bit}.sox", "trim", "0", f"{1 << bit}s", cwd=workdir),
             range(SILENCE_BITS))


def silence(frames):
    """Files of silence that, one after another, last the given frames."""
    pieces = [f"z/{SILENCE_BITS - 1}.sox"] * (frames >> (SILENCE_BITS - 1))
    return pieces + [f"z/{bit}.sox" for bit in range(SILENCE_BITS - 1) if frames >> bit & 1]


def render_song(dice, song, kit, workdir, index, limit):
    """Writes workdir/song-INDEX.sox (32-bit, with a little room, peaking at -1 dBFS), leaving out hits
    from frame limit on; returns its name."""
    per_sixteenth = RATE * 60.0 / song.tempo / 4
    hits = []  # [frame, role, level, path, frames]
    for bar, position, role, velocity in play_song(dice, song):
        frame = max(0, round((bar * 16 + position) * per_sixteenth) + dice.jitter(TIMING_SPREAD))
        gain, path, frames = kit.layer(role, velocity)
        hits.append([frame, role, ROLE_GAIN[role] * velocity * gain * MASTER, path, frames])
    hits = sorted((hit for hit in hits if hit[0] < limit), key=lambda hit: (hit[0], hit[1]))
    # Cut choked hits: a copy of the sample, shortened and faded, made once per length.
    cuts = {}  # cut path -> (source path, frames, fade)
    starts = {}  # choke group -> starts of its hits, in order
    for hit in hits:
        if hit[1] in CHOKE:
            starts.setdefault(CHOKE[hit[1]][0], []).append(hit[0])
    seen = {group: 0 for group in starts}
    for hit in hits:
        if hit[1] not in CHOKE:
            continue
        group, voices, fade = CHOKE[hit[1]]
        later = starts[group][seen[group] + voices:seen[group] + voices + 1]
        seen[group] += 1
        if later:
            length = (later[0] - hit[0]) // CUT_STEP * CUT_STEP
            if CUT_STEP <= length < hit[4]:
                cut = f"c/{os.path.basename(hit[3])[:-4]}-{length}.sox"
                cuts[cut] = (hit[3], length, min(fade, length))
                hit[3], hit[4] = cut, length
    os.makedirs(os.path.join(workdir, "c"), exist_ok=True)
    parallel(lambda cut: sox(cuts[cut][0], cut, "fade", "h", "0", f"{cuts[cut][1]}s", f"{cuts[cut][2]}s",
                             cwd=workdir),
             [cut for cut in sorted(cuts) if not os.path.exists(os.path.join(workdir, cut))])
    # Deal the hits to lanes: each goes to the first lane free by its start.
    lanes = []  # [end frame, sox arguments]
    for frame, _, level, path, frames in hits:
        lane = next((lane for lane in lanes if lane[0] <= frame), None)
        if lane is None:
            lane = [0, []]
            lanes.append(lane)
        lane[1] += silence(frame - lane[0]) + ["-v", f"{level:.6f}", path]
        lane[0] = frame + frames
    lane_files = [f"lane-{i}.sox" for i in range(len(lanes))]
    parallel(lambda i: sox(*lanes[i][1], lane_files[i], cwd=workdir), range(len(lanes)))
    song_file = f"song-{index}.sox"
    mix = ["-m", *lane_files] if len(lane_files) > 1 else lane_files
    # A small stereo room around the kit; then the song peaks at -1 dBFS.
    sox(*mix, song_file, "reverb", "20", "60", "40", "100", "4", "-10", "gain", "-n", "-1", cwd=workdir)
    for name in lane_files:
        os.remove(os.path.join(workdir, name))
    return song_file


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: make_drums.py SECONDS SEED WORKDIR OUT.pcm")
    seconds, dice, workdir, out = float(sys.argv[1]), Dice(int(sys.argv[2])), sys.argv[3], sys.argv[4]
    out = os.path.abspath(out)
    make_silences(workdir)
    kit_names = sorted(KITS)
    first_kit = dice.between(0, len(kit_names) - 1)
    kits = {}
    songs, elapsed = [], 0.0
    while elapsed < seconds:
        name = kit_names[(first_kit + len(songs)) % len(kit_names)]
        if name not in kits:
            kits[name] = Kit(name, KITS[name], workdir)
        song = plan_song(dice, busy=dice.uniform(0.3, 0.9))
        limit = round((seconds - elapsed) * RATE)
        songs.append(render_song(dice, song, kits[name], workdir, len(songs), limit))
        elapsed += float(soxi("-D", [os.path.join(workdir, songs[-1])])[0])
    frames = round(seconds * RATE)
    sox(*songs, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", out, "trim", "0", f"{frames}s",
        cwd=workdir)
    for name in songs:
        os.remove(os.path.join(workdir, name))


if __name__ == "__main__":
    main()
