"""Draws one recording's timeline: where its bits go, its level and the prediction gain, to a PNG.

    PYTHONPATH=build/python /usr/bin/python3 examples/timeline_plot.py FILE [-o timeline.png]
        [--segment FRAMES] [--raw] [--title TEXT] [--explain [--rungs R3,R4]]

Three panels on one time axis, each channel as a step per segment (one second by default): bits
per coded value, with each channel's whole-file figure as a dashed line; the RMS and peak level
in dBFS, with the segments holding clipped samples marked; and the prediction gain in dB. The
lead channel is drawn solid (its whole-file figure dashed), the follow channel dotted (dash-dot),
so the picture reads in grey as well. With --explain, the bits panel also draws the ladder's
rungs segment by segment (--rungs: which, default R3 and R4, as the report shows them first):
each rung's ideal bits per value of the segment's values, in the channel's colour and dash,
each rung with a mark of its own (R0 circles, R1 squares, R2 diamonds, R3 triangles, R4
crosses).
Needs matplotlib (Debian: python3-matplotlib).
"""
import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import stereo_ratio  # noqa: E402

# Each channel: its line, its whole-file line and its colour; the lines tell them apart in grey.
CHANNELS = (("lead", "solid", "dashed", "tab:blue"), ("follow", "dotted", "dashdot", "tab:orange"))
RUNGS = ("R0", "R1", "R2", "R3", "R4")
RUNG_MARKS = {"R0": "o", "R1": "s", "R2": "D", "R3": "^", "R4": "x"}


def steps(timeline, figures, frames_end):
    """x and y for a step per segment: each segment's start, then where the last one ends."""
    starts = timeline.first_frame[:len(figures)] / timeline.sample_rate
    return (np.append(starts, frames_end / timeline.sample_rate),
            np.append(figures, figures[-1:]))


def plot(result, title, rungs=()):
    timeline = result.timeline
    figure, (bits, level, gain) = plt.subplots(3, 1, sharex=True, figsize=(10, 8),
                                               constrained_layout=True)
    figure.suptitle(title)
    for name, style, whole_style, colour in CHANNELS:
        channel, whole = getattr(timeline, name), getattr(result, name)
        if len(channel.stream_bytes) == 0:
            continue
        # A channel cut short ends with the frame it was cut at.
        end = whole.cut_index + 1 if whole.cut_index else result.frames
        x, y = steps(timeline, channel.bits_per_value, end)
        bits.plot(x, y, drawstyle="steps-post", linestyle=style, color=colour,
                  label=f"{name} channel")
        if whole.coded_values > 0:
            bits.axhline(8 * whole.stream_bytes / whole.coded_values, linestyle=whole_style,
                         color=colour, linewidth=1, label=f"{name}, whole file")
        if result.explanation is not None:
            ladder = getattr(result.explanation, name)
            for rung in rungs:
                figures = ladder.segment_bits_per_value[RUNGS.index(rung)]
                figures = figures[:len(channel.stream_bytes)]
                if len(figures) == 0 or not np.isfinite(figures).any():
                    continue  # no figure for this rung (a value beyond the model)
                x, y = steps(timeline, figures, end)
                bits.plot(x, y, drawstyle="steps-post", linestyle=style, color=colour,
                          linewidth=0.8, alpha=0.7, marker=RUNG_MARKS[rung], markevery=(0, 1),
                          markersize=4, label=f"{name} {rung} ideal")
        x, y = steps(timeline, channel.rms_dbfs, end)
        level.plot(x, y, drawstyle="steps-post", linestyle=style, color=colour,
                   label=f"{name} RMS")
        x, y = steps(timeline, channel.peak_dbfs, end)
        level.plot(x, y, drawstyle="steps-post", linestyle=style, color=colour, linewidth=0.8,
                   alpha=0.6, label=f"{name} peak")
        clipped = channel.clipped > 0
        if clipped.any():
            starts = timeline.first_frame[:len(channel.clipped)] / timeline.sample_rate
            level.plot(starts[clipped], np.zeros(clipped.sum()), linestyle="none",
                       marker="v" if name == "lead" else "^", color=colour,
                       label=f"{name}: clipped samples")
        x, y = steps(timeline, channel.prediction_gain_db, end)
        gain.plot(x, y, drawstyle="steps-post", linestyle=style, color=colour,
                  label=f"{name} channel")
    bits.set_title("Coded size per segment")
    bits.set_ylabel("bits per value")
    level.set_title("Signal level (0 dBFS: full scale, 32768)")
    level.set_ylabel("level (dBFS)")
    gain.set_title("Prediction gain: signal RMS over residual RMS")
    gain.set_ylabel("gain (dB)")
    gain.set_xlabel("time (s)")
    for axes in (bits, level, gain):
        axes.grid(True, linewidth=0.3)
        axes.legend(loc="best", fontsize="small", ncol=2 if axes is bits and rungs else 1)
    return figure


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", help="a recording: an audio file or the raw layout")
    parser.add_argument("-o", "--output", default="timeline.png", help="the PNG to write")
    parser.add_argument("--segment", type=int, default=0,
                        help="frames per segment (default: one second)")
    parser.add_argument("--raw", action="store_true", help="read the file in the raw layout")
    parser.add_argument("--title", help="the picture's title (default: the file's name)")
    parser.add_argument("--explain", action="store_true",
                        help="also draw the ladder's rungs segment by segment on the bits panel")
    parser.add_argument("--rungs", default="R3,R4",
                        help="with --explain, the rungs to draw, comma-separated (default R3,R4)")
    args = parser.parse_args(argv)
    rungs = [rung.strip().upper() for rung in args.rungs.split(",") if rung.strip()]
    if any(rung not in RUNGS for rung in rungs):
        parser.error(f"--rungs takes rungs among {','.join(RUNGS)}, not {args.rungs}")
    try:
        result = stereo_ratio.measure_file(args.file, raw=args.raw, timeline=True,
                                           segment_frames=args.segment, explain=args.explain)
    except (OSError, ValueError) as error:
        print(f"timeline_plot.py: {error}", file=sys.stderr)
        return 1
    title = args.title or (f"{os.path.basename(args.file)}: lead {result.lead.ratio:.6f}, "
                           f"follow {result.follow.ratio:.6f}")
    plot(result, title, rungs if args.explain else ()).savefig(args.output, dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main())
