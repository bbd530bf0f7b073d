"""_results.py - what a measurement found, as plain Python records: picklable, comparable, data.

The records are frozen dataclasses: they pickle (to other processes: multiprocessing, Dask), compare
with == (coefficients by their bits, so that an unsolved NaN equals itself), and turn into JSON
(to_dict) or a table row with the tool's columns (to_row). Jupyter shows a Result and an
Explanation as a small HTML table (_repr_html_); a timeline and a ladder become pandas
DataFrames in one call (Timeline.to_frame, Explanation.to_frame).
"""
import dataclasses
import html
import math
import struct
from decimal import ROUND_HALF_UP, Decimal
from typing import Optional, Tuple

from . import _core

# The tool's table columns, in its order (stereo-ratio -f tsv|csv|jsonl), as the tool lists them.
COLUMNS = _core.table_columns(False)
# The columns explain=True (stereo-ratio --explain) adds after them: each rung's ideal bits per
# value, lead then follow, and the entropy of the values coded.
EXPLAIN_COLUMNS = _core.table_columns(True)[len(COLUMNS):]
# The columns reference= (stereo-ratio --reference) adds after all of those: the coder, its
# library and version, its bytes, bits per value and ratio over both channels.
REFERENCE_COLUMNS = _core.table_columns(False, reference=True)[len(COLUMNS):]


def _bits(value):
    return struct.pack("<d", value)


def _json_number(value):
    """A float for JSON: None where JSON has no number (an unsolved NaN, an infinity)."""
    return value if math.isfinite(value) else None


def _six_decimals(value):
    """A figure as the tool prints it: six decimals of its exact binary value, a half rounded
    away from zero, no minus sign before a figure that rounds to zero; "-" when not finite (no
    figure), as its ladder lines show it."""
    if value is None or not math.isfinite(value):
        return "-"
    text = format(Decimal(value).quantize(Decimal("0.000001"), rounding=ROUND_HALF_UP), "f")
    return text[1:] if text == "-0.000000" else text


def _pandas():
    from ._corpus import pandas
    return pandas()


# The ladder as the tool's --explain lines label it: each rung, R4's residuals alone, then R3 as
# coded and its entropy (and the reference coder's, both channels only).
def _ladder_stages(explanation, reference=None):
    """(label, lead figure, follow figure, both channels' figure, lead rung or None, follow rung
    or None) per stage."""
    both = explanation.both
    both_rungs = both.rungs if both is not None else ()
    nan = math.nan

    def both_figure(figure):
        return figure.bits_per_value if figure is not None else nan

    stages = [(f"{lead.rung} {lead.title}", lead.ideal_bits_per_value,
               follow.ideal_bits_per_value,
               both_figure(both_rungs[r] if r < len(both_rungs) else None), lead, follow)
              for r, (lead, follow) in enumerate(zip(explanation.lead.rungs,
                                                     explanation.follow.rungs))]
    lead_residuals, follow_residuals = explanation.lead.r4_residuals, explanation.follow.r4_residuals
    stages.append(("R4 residuals alone, no code length",
                   lead_residuals.ideal_bits_per_value if lead_residuals is not None else nan,
                   follow_residuals.ideal_bits_per_value if follow_residuals is not None else nan,
                   both_figure(both.r4_residuals if both is not None else None),
                   lead_residuals, follow_residuals))
    stages.append(("R3 as coded", explanation.lead.coded_bits_per_value,
                   explanation.follow.coded_bits_per_value,
                   both_figure(both.coded if both is not None else None), None, None))
    stages.append(("R3 entropy", explanation.lead.entropy_bits_per_value,
                   explanation.follow.entropy_bits_per_value,
                   both_figure(both.entropy if both is not None else None), None, None))
    if reference is not None:
        stages.append((f"Reference {reference.name}", nan, nan, reference.bits_per_value, None,
                       None))
    return stages


def _html_rows(rows, heading="th"):
    """<tr>s of (label, cells...), every text escaped."""
    return "".join(
        f"<tr><{heading}>{html.escape(str(label))}</{heading}>" +
        "".join(f"<td>{html.escape(str(cell))}</td>" for cell in cells) + "</tr>"
        for label, *cells in rows)


def _ladder_html(explanation, reference=None):
    def unsolved(lead, follow):
        counts = [f"{name} {rung.unsolved}" for name, rung in (("lead", lead), ("follow", follow))
                  if rung is not None and rung.unsolved > 0]
        return f"(unsolved: {', '.join(counts)})" if counts else ""

    return ("<tbody class=\"ladder\"><tr><th>Bits per value</th><th>lead</th><th>follow</th>"
            "<th>both</th><th></th></tr>"
            + _html_rows((label, _six_decimals(lead), _six_decimals(follow), _six_decimals(both),
                          unsolved(lead_rung, follow_rung))
                         for label, lead, follow, both, lead_rung, follow_rung
                         in _ladder_stages(explanation, reference))
            + "</tbody>")


_TABLE_STYLE = ("<style>table.stereo-ratio td{text-align:right;font-variant-numeric:tabular-nums}"
                "table.stereo-ratio caption{text-align:left}</style>")


class _ComparedByKey:
    """Equality and hashing by _key(): floats by their bits, so that an unsolved NaN equals
    itself."""

    def __eq__(self, other):
        if not isinstance(other, type(self)):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self):
        return hash(self._key())


@dataclasses.dataclass(frozen=True)
class InputInfo:
    """What was measured. Channels are counted from 1, as measure_file's channels takes them."""

    name: str  #: the path as given, "-" for standard input, "" for memory
    format: str  #: "raw", "memory", or the container: "WAV", "FLAC", "AIFF", ...
    encoding: str  #: "16-bit PCM", "24-bit PCM", "32-bit float", ...
    sample_rate: int  #: 0 when the input does not say (raw, memory)
    bits: int  #: bits per sample as stored (0 for a compressed encoding that has none)
    channels: int  #: channels in the input
    follow_channel: int  #: the input's channel measured as follow, counted from 1
    lead_channel: int  #: the input's channel measured as lead, counted from 1
    converted: bool  #: whether the samples were converted to 16 bits
    #: a longer description of the format: the decoder's for an audio file ("WAV (Microsoft)",
    #: "FLAC (Free Lossless Audio Codec)"), the layout for raw and memory input
    format_description: str = ""
    frames: int = 0  #: the frames the input holds: Result.frames, or more for an excerpt
    #: a regular file's size in bytes as it was opened; -1 for input that is no file (a pipe,
    #: bytes, memory)
    file_size: int = -1
    #: its modification time then, in nanoseconds since the epoch (os.stat's st_mtime_ns)
    file_mtime_ns: int = 0

    def to_dict(self):
        return dataclasses.asdict(self)


@dataclasses.dataclass(frozen=True, eq=False)
class ChannelResult(_ComparedByKey):
    """One channel's figures."""

    ratio: float  #: stream_bytes * 0.5 / frames: the coded size over the raw size
    stream_bytes: int  #: the coded stream's length, its 7 closing bytes included
    #: values compared before the first difference: frames - 4 when all matched (1 for 5 frames
    #: or fewer)
    verified: int
    #: the first index whose decoded value differed; None when every value matched (the tool's
    #: --analyze writes null)
    mismatch_index: Optional[int]
    coded_values: int  #: values coded in full: frames - 1, fewer when coding was cut short
    #: where coding had to stop (a value far longer than any the model counted); None when every
    #: value was coded (the tool's --analyze writes null)
    cut_index: Optional[int]
    defect: int  #: unknowns the least-squares solver left unsolved
    #: the raw samples' largest magnitude and RMS over every measured frame, in dBFS as the
    #: timeline's (-inf for digital silence), and the samples at -32768 or 32767
    peak_dbfs: float
    rms_dbfs: float
    clipped: int
    #: the fitted predictor: 25 (lead) or 26 (follow) floats, NaN where unsolved
    coefficients: Tuple[float, ...] = dataclasses.field(repr=False)
    residual_crc32: Optional[int] = None  #: CRC-32 of the values after prediction (checksums=True)
    stream_crc32: Optional[int] = None  #: CRC-32 of the coded stream (checksums=True)

    def _key(self):
        return (_bits(self.ratio), self.stream_bytes, self.verified, self.mismatch_index,
                self.coded_values, self.cut_index, self.defect, _bits(self.peak_dbfs),
                _bits(self.rms_dbfs), self.clipped,
                tuple(_bits(value) for value in self.coefficients), self.residual_crc32,
                self.stream_crc32)

    @property
    def bits_per_value(self):
        """Stream bits per value coded in full, 8 * stream_bytes / coded_values (one division,
        as the tool's --analyze gives it); None when no value was coded in full."""
        return self.stream_bytes * 8 / self.coded_values if self.coded_values > 0 else None

    def to_dict(self):
        """The fields as JSON takes them: None for an unsolved coefficient, an unasked CRC or
        the level of silence."""
        fields = dataclasses.asdict(self)
        fields["coefficients"] = [_json_number(value) for value in self.coefficients]
        fields["peak_dbfs"] = _json_number(self.peak_dbfs)
        fields["rms_dbfs"] = _json_number(self.rms_dbfs)
        return fields


@dataclasses.dataclass(frozen=True, eq=False)
class ModelEntry(_ComparedByKey):
    """One bit position of the model."""

    visits: int
    stops: int
    bit_probability: float  #: the probability given to each bit symbol, a 32-bit float widened

    def _key(self):
        return (self.visits, self.stops, _bits(self.bit_probability))

    def to_dict(self):
        return dataclasses.asdict(self)


def _array_key(array):
    """An array as bytes with its dtype: equal only for the same values, bit for bit."""
    return (array.dtype.str, array.tobytes())


def _read_only(value, copy):
    """value with each numpy array in it (value itself, or a tuple's items) read-only: a
    writeable one made so in place, or with copy=True a read-only copy, where the caller may
    keep the writeable array."""
    if isinstance(value, tuple):
        return tuple(_read_only(item, copy) for item in value)
    if hasattr(value, "setflags") and value.flags.writeable:
        if copy:
            value = value.copy()
        value.setflags(write=False)
    return value


class _ReadOnlyArrays:
    """Records whose numpy arrays (fields, or a tuple field's items) are read-only however the
    record was made, as a measurement gives them: numpy makes an unpickled or deep-copied array
    writeable (__setstate__ sees those), and an array given to the constructor or to
    dataclasses.replace is copied (__post_init__) unless it is read-only already."""

    def __setstate__(self, state):
        self.__dict__.update({name: _read_only(value, copy=False)
                              for name, value in state.items()})

    def __post_init__(self):
        for name, value in self.__dict__.items():
            object.__setattr__(self, name, _read_only(value, copy=True))


def _json_figures(array):
    """A numpy array of figures as JSON takes them: None where a figure is not finite."""
    return [value if isinstance(value, int) or math.isfinite(value) else None
            for value in array.tolist()]


@dataclasses.dataclass(frozen=True, eq=False)
class ChannelTimeline(_ComparedByKey, _ReadOnlyArrays):
    """One channel's figures segment by segment: numpy arrays, element i for segment i. Those a
    measurement returns are read-only views of the library's own memory (nothing is copied). A
    channel whose coding was cut short ends with the segment holding the cut index. Levels are in
    dBFS, relative to full scale 32768: -inf for digital silence; NaN where a figure has nothing
    to go by."""

    #: int64: body bytes the segment's values produced, one per renormalisation step of their
    #: symbols; their sum + 7 is the channel's stream_bytes
    stream_bytes: "numpy.ndarray"
    coded_values: "numpy.ndarray"  #: int32: values coded in full
    bits_per_value: "numpy.ndarray"  #: 8 * stream_bytes / coded_values; NaN when none was coded
    rms_dbfs: "numpy.ndarray"  #: the raw samples' RMS in dBFS
    peak_dbfs: "numpy.ndarray"  #: the largest raw sample magnitude in dBFS
    clipped: "numpy.ndarray"  #: int32: raw samples at -32768 or 32767
    residual_rms_dbfs: "numpy.ndarray"  #: the RMS of the values after prediction, in dBFS
    prediction_gain_db: "numpy.ndarray"  #: rms_dbfs - residual_rms_dbfs

    def _key(self):
        return tuple(_array_key(getattr(self, field.name))
                     for field in dataclasses.fields(self))

    def to_dict(self):
        """Lists as the tool's --analyze document holds them: None where not finite."""
        return {field.name: _json_figures(getattr(self, field.name))
                for field in dataclasses.fields(self)}

    def __repr__(self):
        return f"ChannelTimeline({len(self.stream_bytes)} segments)"


@dataclasses.dataclass(frozen=True, eq=False)
class Timeline(_ComparedByKey, _ReadOnlyArrays):
    """The recording cut into segments, each channel's figures segment by segment
    (timeline=True)."""

    segment_frames: int  #: frames per segment (the last may be shorter)
    sample_rate: int  #: the rate the segments are timed by
    first_frame: "numpy.ndarray"  #: int32: each segment's first frame
    lead: ChannelTimeline
    follow: ChannelTimeline

    def _key(self):
        return (self.segment_frames, self.sample_rate, _array_key(self.first_frame), self.lead,
                self.follow)

    def to_dict(self):
        """The tool's --analyze "timeline" object: lists, None where a figure is not finite."""
        return {"segment_frames": self.segment_frames, "sample_rate": self.sample_rate,
                "first_frame": self.first_frame.tolist(), "lead": self.lead.to_dict(),
                "follow": self.follow.to_dict()}

    def __repr__(self):
        return (f"Timeline(segment_frames={self.segment_frames}, sample_rate={self.sample_rate}, "
                f"segments={len(self.first_frame)})")

    def to_frame(self, explanation=None, reference=None):
        """The timeline as a pandas.DataFrame with the rows and columns of the tool's --timeline
        file (without its file column): one row per segment and channel, lead then follow in
        each segment, a channel cut short ending at its cut. Columns: channel, segment,
        first_frame, start_seconds (first_frame / sample_rate), stream_bytes, coded_values,
        bits_per_value, rms_dbfs, peak_dbfs, clipped, residual_rms_dbfs, prediction_gain_db;
        with explanation (result.explanation, measured with the timeline), also the channel's
        r0_bits_per_value .. r4_bits_per_value in the segment, the correlation and
        side_rms_dbfs of the two channels (the same on both rows), then r5_bits_per_value,
        r4_residuals_bits_per_value, r4_unsolved, entropy_bits_per_value (R3's values) and
        r4_entropy_bits_per_value, as --explain adds them; with reference (result.reference),
        reference_bits_per_value (both channels': the same on both rows), as --reference adds it.
        Figures are the arrays' own: -inf for a silent segment's levels, NaN where a figure has
        nothing to go by (the file writes both as empty fields). Counts are int64 (the segment's
        stream_bytes) or int32, the channel a string."""
        import numpy as np
        pd = _pandas()
        fields = [field.name for field in dataclasses.fields(ChannelTimeline)]
        explained = explanation is not None and explanation.per_segment
        parts = []
        for order, name in enumerate(("lead", "follow")):
            channel = getattr(self, name)
            count = len(channel.stream_bytes)
            part = {"channel": np.full(count, name, dtype=object),
                    "segment": np.arange(count, dtype=np.int64),
                    "first_frame": self.first_frame[:count],
                    "start_seconds": self.first_frame[:count] / float(self.sample_rate)}
            part.update((field, getattr(channel, field)) for field in fields)
            if explained:
                ladder = getattr(explanation, name)
                for rung, figures in enumerate(ladder.segment_bits_per_value[:5]):
                    part[f"r{rung}_bits_per_value"] = figures[:count]
                part["correlation"] = explanation.correlation[:count]
                part["side_rms_dbfs"] = explanation.side_rms_dbfs[:count]
                part["r5_bits_per_value"] = ladder.segment_bits_per_value[5][:count]
                part["r4_residuals_bits_per_value"] = \
                    ladder.r4_residuals_segment_bits_per_value[:count]
                part["r4_unsolved"] = ladder.segment_unsolved[:count]
                part["entropy_bits_per_value"] = ladder.segment_entropy_bits_per_value[:count]
                part["r4_entropy_bits_per_value"] = \
                    ladder.r4_segment_entropy_bits_per_value[:count]
            if reference is not None and len(reference.segment_bits_per_value):
                part["reference_bits_per_value"] = reference.segment_bits_per_value[:count]
            part["_order"] = np.full(count, order)
            parts.append(pd.DataFrame(part))
        table = pd.concat(parts, ignore_index=True)
        table = table.sort_values(["segment", "_order"], kind="stable").drop(columns="_order")
        table["channel"] = table["channel"].astype("string")
        return table.reset_index(drop=True)


@dataclasses.dataclass(frozen=True, eq=False)
class RungFigures(_ComparedByKey):
    """One rung of a channel's ladder: the ideal cost of the channel's coded values under the
    rung's own static model (same model form, counting and coded indices as the scheme; only the
    predictor differs; R5 keeps R4's predictor under a model that adapts while it codes). NaN
    where the rung has no figure (R4 and R5 without timeline=True, or a value that does not fit
    the model)."""

    rung: str  #: "R0" .. "R5"
    #: "values as they are", "own history", "both histories", "as measured",
    #: "refitted per segment", "adaptive model"
    title: str
    #: bits per coded value (indices 1 .. n-1); R4 and R5 with coefficient_bits
    ideal_bits_per_value: float
    ideal_ratio: float  #: the same in the printed ratio's terms: ideal bytes over 2 per frame
    #: coefficients the solver left unsolved (R4: summed over the segments; R5: R4's)
    unsolved: int
    #: the first coded index whose value does not fit the model; None when every value fits (the
    #: tool's --analyze writes null)
    out_of_range_index: Optional[int]
    #: R4 and R5: the bits of ideal_bits_per_value's total that pay for the refit's coefficients,
    #: 64 for each one a segment's solve left solved; 0.0 for R0 .. R3
    coefficient_bits: float = 0.0

    def _key(self):
        return (self.rung, self.title, _bits(self.ideal_bits_per_value),
                _bits(self.ideal_ratio), self.unsolved, self.out_of_range_index,
                _bits(self.coefficient_bits))

    def to_dict(self):
        """As the tool's --analyze writes a rung: None for a figure that is not finite."""
        return {"rung": self.rung, "title": self.title,
                "ideal_bits_per_value": _json_number(self.ideal_bits_per_value),
                "ideal_ratio": _json_number(self.ideal_ratio), "unsolved": self.unsolved,
                "out_of_range_index": self.out_of_range_index,
                "coefficient_bits": self.coefficient_bits}


def _empty_array(dtype="float64"):
    import numpy as np
    array = np.empty(0, dtype=dtype)
    array.setflags(write=False)
    return array


@dataclasses.dataclass(frozen=True, eq=False)
class ChannelExplanation(_ComparedByKey, _ReadOnlyArrays):
    """One channel's ladder (explain=True)."""

    rungs: Tuple[RungFigures, ...]  #: R0 .. R5
    coded_bits_per_value: float  #: R3 as coded: 8 * stream_bytes / coded_values
    entropy_bits_per_value: float  #: the order-0 entropy of R3's coded values
    #: with timeline=True, one float64 array per rung (R0 .. R5): the rung's ideal bits per value
    #: of each segment's coded values under its whole-file model (R4 under its own, with the
    #: segment's coefficient bits; R5 the segment's share of the adaptive cost, with the same
    #: bits; NaN where a segment codes none); empty arrays otherwise. Read-only views of the
    #: library's memory.
    segment_bits_per_value: Tuple["numpy.ndarray", ...] = dataclasses.field(repr=False)
    #: R4's residuals alone, without the coefficients' bits (rung "R4"): no code length, since a
    #: decoder could not form the residuals without the coefficients
    r4_residuals: Optional[RungFigures] = dataclasses.field(default=None, repr=False)
    #: float64, per segment: R4's residuals alone (timeline=True)
    r4_residuals_segment_bits_per_value: "numpy.ndarray" = dataclasses.field(
        default_factory=_empty_array, repr=False)
    #: int32, per segment: the coefficients R4's refit left unsolved there (timeline=True)
    segment_unsolved: "numpy.ndarray" = dataclasses.field(
        default_factory=lambda: _empty_array("int32"), repr=False)
    #: float64, per segment: the order-0 entropy of the segment's coded values under the measured
    #: predictor (R3) and under R4's refit (timeline=True; NaN where a segment codes none)
    segment_entropy_bits_per_value: "numpy.ndarray" = dataclasses.field(
        default_factory=_empty_array, repr=False)
    r4_segment_entropy_bits_per_value: "numpy.ndarray" = dataclasses.field(
        default_factory=_empty_array, repr=False)

    def _key(self):
        return (self.rungs, _bits(self.coded_bits_per_value),
                _bits(self.entropy_bits_per_value),
                tuple(_array_key(array) for array in self.segment_bits_per_value),
                self.r4_residuals, _array_key(self.r4_residuals_segment_bits_per_value),
                _array_key(self.segment_unsolved), _array_key(self.segment_entropy_bits_per_value),
                _array_key(self.r4_segment_entropy_bits_per_value))

    def __repr__(self):
        figures = ", ".join(f"{rung.rung}={_six_decimals(rung.ideal_bits_per_value)}"
                            for rung in self.rungs)
        return (f"ChannelExplanation({figures}, coded={_six_decimals(self.coded_bits_per_value)}"
                f", entropy={_six_decimals(self.entropy_bits_per_value)})")

    def to_dict(self, per_segment=False):
        """The tool's --analyze "lead" or "follow" object of "explain"."""
        residuals = self.r4_residuals
        document = {"rungs": [rung.to_dict() for rung in self.rungs],
                    "coded_bits_per_value": _json_number(self.coded_bits_per_value),
                    "entropy_bits_per_value": _json_number(self.entropy_bits_per_value),
                    "r4_residuals": {
                        "ideal_bits_per_value": _json_number(
                            math.nan if residuals is None else residuals.ideal_bits_per_value),
                        "ideal_ratio": _json_number(
                            math.nan if residuals is None else residuals.ideal_ratio)}}
        if per_segment:
            segments = {rung.rung: _json_figures(array)
                        for rung, array in zip(self.rungs, self.segment_bits_per_value)}
            segments["r4_residuals"] = _json_figures(self.r4_residuals_segment_bits_per_value)
            document["segment_bits_per_value"] = segments
            document["segment_unsolved"] = self.segment_unsolved.tolist()
            document["segment_entropy_bits_per_value"] = {
                "R3": _json_figures(self.segment_entropy_bits_per_value),
                "R4": _json_figures(self.r4_segment_entropy_bits_per_value)}
        return document


@dataclasses.dataclass(frozen=True, eq=False)
class BothChannelsFigure(_ComparedByKey):
    """A figure over both channels: the two channels' bits added, per value both count, and as a
    ratio in the printed ratio's terms (those bits as bytes over 4 bytes per frame). NaN where
    either channel has no figure."""

    bits_per_value: float
    ratio: float

    def _key(self):
        return (_bits(self.bits_per_value), _bits(self.ratio))


@dataclasses.dataclass(frozen=True, eq=False)
class BothChannelsExplanation(_ComparedByKey):
    """The ladder over both channels (explain=True): what each rung costs the recording, each
    step's real effect. A channel's step is not what that channel gains alone where its
    predictor does not change (the lead channel's R2 -> R3): it is its share of the one model
    both channels count."""

    rungs: Tuple[BothChannelsFigure, ...]  #: R0 .. R5
    r4_residuals: BothChannelsFigure  #: R4's residuals alone (no code length)
    coded: BothChannelsFigure  #: R3 as coded: both streams' bits over the values both coded
    entropy: BothChannelsFigure  #: each channel's entropy times its n - 1 values, added

    def _key(self):
        return (self.rungs, self.r4_residuals, self.coded, self.entropy)

    def to_dict(self, titles=()):
        """The tool's --analyze "both" object of "explain"; titles: the rungs' (rung, title)."""
        def ideal(figure):
            return {"ideal_bits_per_value": _json_number(figure.bits_per_value),
                    "ideal_ratio": _json_number(figure.ratio)}

        def plain(figure):
            return {"bits_per_value": _json_number(figure.bits_per_value),
                    "ratio": _json_number(figure.ratio)}

        return {"rungs": [{"rung": rung, "title": title, **ideal(figure)}
                          for (rung, title), figure in zip(titles, self.rungs)],
                "r4_residuals": ideal(self.r4_residuals), "coded": plain(self.coded),
                "entropy": plain(self.entropy)}


@dataclasses.dataclass(frozen=True, eq=False)
class Explanation(_ComparedByKey, _ReadOnlyArrays):
    """What each stage of the scheme buys (explain=True)."""

    per_segment: bool  #: whether R4 and the figures per segment are there (timeline=True)
    lead: ChannelExplanation
    follow: ChannelExplanation
    #: float64, per segment: Pearson's correlation of the two channels' samples (NaN where either
    #: is constant); empty without timeline=True
    correlation: "numpy.ndarray" = dataclasses.field(repr=False)
    #: float64, per segment: the RMS of lead - follow in dBFS (-inf where the channels are
    #: identical); empty without timeline=True
    side_rms_dbfs: "numpy.ndarray" = dataclasses.field(repr=False)
    #: the figures over both channels: each step's real effect
    both: Optional[BothChannelsExplanation] = dataclasses.field(default=None, repr=False)

    def _key(self):
        return (self.per_segment, self.lead, self.follow, _array_key(self.correlation),
                _array_key(self.side_rms_dbfs), self.both)

    def __repr__(self):
        return (f"Explanation(per_segment={self.per_segment}, segments={len(self.correlation)}, "
                f"lead={self.lead!r}, follow={self.follow!r})")

    def _repr_html_(self):
        """The ladder as Jupyter shows it: the tool's --explain lines as a table."""
        return (_TABLE_STYLE + "<table class=\"stereo-ratio explanation\">"
                "<caption>What each stage of the scheme buys</caption>" + _ladder_html(self) +
                "</table>")

    def to_frame(self, reference=None):
        """The ladder as a pandas.DataFrame, one row per line of the tool's --explain ladder,
        indexed by its label ("R0 values as they are" .. "R5 adaptive model", "R4 residuals
        alone, no code length", "R3 as coded", "R3 entropy", and with reference, result.reference,
        "Reference flac -8"). Columns: lead_bits_per_value, follow_bits_per_value and
        both_bits_per_value (float64, NaN where a stage has no figure); for the rungs and R4's
        residuals also lead_ideal_ratio, follow_ideal_ratio (NaN for the other lines),
        lead_unsolved, follow_unsolved, lead_out_of_range_index, follow_out_of_range_index (Int64,
        <NA> where there is none), lead_coefficient_bits and follow_coefficient_bits (float64)."""
        pd = _pandas()
        stages = _ladder_stages(self, reference)
        columns = {"lead_bits_per_value": [stage[1] for stage in stages],
                   "follow_bits_per_value": [stage[2] for stage in stages],
                   "both_bits_per_value": [stage[3] for stage in stages]}
        for name, index in (("lead", 4), ("follow", 5)):
            rungs = [stage[index] for stage in stages]
            columns[f"{name}_ideal_ratio"] = [
                math.nan if rung is None else rung.ideal_ratio for rung in rungs]
            columns[f"{name}_unsolved"] = pd.array(
                [None if rung is None else rung.unsolved for rung in rungs], dtype="Int64")
            columns[f"{name}_out_of_range_index"] = pd.array(
                [None if rung is None else rung.out_of_range_index for rung in rungs],
                dtype="Int64")
            columns[f"{name}_coefficient_bits"] = [
                math.nan if rung is None else rung.coefficient_bits for rung in rungs]
        order = ["lead_bits_per_value", "follow_bits_per_value", "both_bits_per_value",
                 "lead_ideal_ratio", "follow_ideal_ratio", "lead_unsolved", "follow_unsolved",
                 "lead_out_of_range_index", "follow_out_of_range_index", "lead_coefficient_bits",
                 "follow_coefficient_bits"]
        return pd.DataFrame({column: columns[column] for column in order},
                            index=pd.Index([stage[0] for stage in stages], name="stage"))

    def to_dict(self):
        """The tool's --analyze "explain" object: lists, None where a figure is not finite."""
        document = {"per_segment": self.per_segment,
                    "lead": self.lead.to_dict(self.per_segment),
                    "follow": self.follow.to_dict(self.per_segment)}
        if self.per_segment:
            document["correlation"] = _json_figures(self.correlation)
            document["side_rms_dbfs"] = _json_figures(self.side_rms_dbfs)
        if self.both is not None:
            document["both"] = self.both.to_dict(
                [(rung.rung, rung.title) for rung in self.lead.rungs])
        return document


@dataclasses.dataclass(frozen=True, eq=False)
class ReferenceResult(_ComparedByKey, _ReadOnlyArrays):
    """What a real coder made of the same frames (reference="flac" or "wavpack"): a reference set
    beside the scheme, whose figures depend on the coder library's version and build (named
    here), not part of the promise that every figure has the same bits everywhere. Only the
    coded units count (FLAC's frames; WavPack's blocks less the sub-blocks that restore the
    original file's header): no stream header or metadata."""

    coder: str  #: "flac" or "wavpack"
    setting: str  #: the level or mode it coded with: "8", "hh", "normal", ...
    library: str  #: "libFLAC" or "libwavpack"
    version: str  #: the library's own version string: "1.4.2"
    vendor: str  #: how the library names itself in full
    bytes: int  #: the coded units' bytes in all
    blocks: int  #: the coded units (FLAC frames, WavPack blocks)
    bits_per_value: float  #: 8 * bytes / (2 * frames): bits per value over both channels
    ratio: float  #: bytes / (4 * frames): the coded size over both channels' raw size
    #: float64, per segment (timeline=True): 8 * the segment's share of the bytes / (2 * its
    #: frames), each unit's bytes shared among the segments it spans in proportion to its
    #: samples; empty without the timeline. A read-only view of the library's memory.
    segment_bits_per_value: "numpy.ndarray" = dataclasses.field(repr=False)

    def _key(self):
        return (self.coder, self.setting, self.library, self.version, self.vendor, self.bytes,
                self.blocks, _bits(self.bits_per_value), _bits(self.ratio),
                _array_key(self.segment_bits_per_value))

    @property
    def name(self):
        """The coder and setting as its program names them: "flac -8", "wavpack -hh",
        "wavpack" (its normal mode)."""
        return self.coder if self.setting == "normal" else f"{self.coder} -{self.setting}"

    def to_dict(self, per_segment=False):
        """The tool's --analyze "reference" object (segment_bits_per_value None without the
        timeline)."""
        return {"coder": self.coder, "setting": self.setting, "library": self.library,
                "version": self.version, "vendor": self.vendor, "bytes": self.bytes,
                "blocks": self.blocks, "bits_per_value": _json_number(self.bits_per_value),
                "ratio": _json_number(self.ratio),
                "segment_bits_per_value":
                    _json_figures(self.segment_bits_per_value) if per_segment else None}


def _record(cls, fields):
    """A frozen record made straight from a dict of all its fields: a frozen dataclass's
    __init__ sets each field through object.__setattr__, which costs more than the measurement
    of a short recording when a result has 30 records."""
    record = object.__new__(cls)
    record.__dict__.update(fields)
    return record


@dataclasses.dataclass(frozen=True)
class Result:
    """What a measurement found: the figures of both channels, the model, the input."""

    frames: int  #: the frames measured
    #: where the measured frames begin in the input: 0, or the excerpt's first frame (skip=);
    #: the indices in lead and follow count from it
    first_frame: int
    lead: ChannelResult
    follow: ChannelResult
    model: Tuple[ModelEntry, ...] = dataclasses.field(repr=False)  #: the 24 bit positions
    checksums: bool  #: whether the CRC-32 fields were computed
    input: InputInfo
    #: the figures segment by segment, with timeline=True; else None
    timeline: Optional[Timeline] = dataclasses.field(default=None, repr=False)
    #: what each stage of the scheme buys, with explain=True; else None
    explanation: Optional[Explanation] = dataclasses.field(default=None, repr=False)
    #: the content key: the MD5 of the frames measured as a FLAC file's signature takes them
    #: (each frame's samples in the order the file holds its channels, 16-bit little-endian), 32
    #: hex digits: a plain 16-bit stereo FLAC file measured whole gives its own signature
    #: (metaflac --show-md5sum), the same audio in another container the same key
    audio_md5: str = ""
    #: what a real coder made of the same frames, with reference=; else None
    reference: Optional[ReferenceResult] = dataclasses.field(default=None, repr=False)

    @classmethod
    def _from_core(cls, fields):
        """The records for stereo_ratio._core's dicts, which hold every field of each."""
        timeline = fields["timeline"]
        if timeline is not None:
            timeline = _record(Timeline, dict(
                timeline, lead=_record(ChannelTimeline, timeline["lead"]),
                follow=_record(ChannelTimeline, timeline["follow"])))
        explanation = fields["explanation"]
        if explanation is not None:
            def channel(ladder):
                return _record(ChannelExplanation, dict(
                    ladder, rungs=tuple(_record(RungFigures, rung) for rung in ladder["rungs"]),
                    r4_residuals=_record(RungFigures, ladder["r4_residuals"])))

            def both(figure):
                return _record(BothChannelsFigure, figure)
            figures = explanation["both"]
            explanation = _record(Explanation, dict(
                explanation, lead=channel(explanation["lead"]),
                follow=channel(explanation["follow"]),
                both=_record(BothChannelsExplanation, dict(
                    rungs=tuple(both(figure) for figure in figures["rungs"]),
                    r4_residuals=both(figures["r4_residuals"]), coded=both(figures["coded"]),
                    entropy=both(figures["entropy"])))))
        reference = fields["reference"]
        if reference is not None:
            reference = _record(ReferenceResult, reference)
        fields = dict(fields, lead=_record(ChannelResult, fields["lead"]),
                      follow=_record(ChannelResult, fields["follow"]),
                      model=tuple(_record(ModelEntry, entry) for entry in fields["model"]),
                      input=_record(InputInfo, fields["input"]), timeline=timeline,
                      explanation=explanation, reference=reference)
        return _record(cls, fields)

    @property
    def status(self):
        """"ok" (both channels verified), "mismatch" (a decoded value differed; it outranks a
        cut) or "cut" (a channel's coding ended early), as the tool's table says."""
        return _core.row_status(self)

    def _repr_html_(self):
        """The result as Jupyter shows it: what was measured, each channel's figures as the
        tool's table gives them, any problem, and with an explanation the ladder."""
        info = self.input
        what = [f"{self.frames} frames"]
        if info.sample_rate > 0:
            what.append(f"{self.frames / info.sample_rate:.3f} s at {info.sample_rate} Hz")
        what.append(f"{info.format}, {info.encoding}" + (", converted" if info.converted else ""))
        if self.first_frame != 0 or self.frames != info.frames:
            what.append(f"frames {self.first_frame} to {self.first_frame + self.frames} of "
                        f"{info.frames}")
        caption = f"{info.name or '(samples in memory)'}: {'; '.join(what)}: {self.status}"
        channels = (self.lead, self.follow)

        def figures(label, value):
            return (label, *(value(channel) for channel in channels))

        rows = [
            figures("ratio", lambda c: _six_decimals(c.ratio)),
            figures("bits per value", lambda c: _six_decimals(c.bits_per_value)),
            figures("coded bytes", lambda c: c.stream_bytes),
            figures("verified", lambda c: c.verified),
            figures("peak (dBFS)", lambda c: _six_decimals(c.peak_dbfs)),
            figures("RMS (dBFS)", lambda c: _six_decimals(c.rms_dbfs)),
            figures("clipped", lambda c: c.clipped),
            ("channel", info.lead_channel, info.follow_channel),
        ]
        # What went wrong, as the tool's table says it (its error column).
        problem = self.to_row()["error"]
        body = ("<thead><tr><th></th><th>lead</th><th>follow</th></tr></thead><tbody>" +
                _html_rows(rows) + "</tbody>")
        if problem:
            body += ("<tbody class=\"problems\"><tr><td colspan=\"3\">" +
                     html.escape(problem) + "</td></tr></tbody>")
        if self.reference is not None:
            reference = self.reference
            body += ("<tbody class=\"reference\"><tr><th>" +
                     html.escape(f"Reference {reference.name} ({reference.library} "
                                 f"{reference.version})") +
                     "</th><td colspan=\"2\">" +
                     html.escape(f"bits per value {_six_decimals(reference.bits_per_value)}, "
                                 f"ratio {_six_decimals(reference.ratio)}") + "</td></tr></tbody>")
        if self.explanation is not None:
            body += _ladder_html(self.explanation, self.reference)
        return (_TABLE_STYLE + "<table class=\"stereo-ratio result\"><caption>" +
                html.escape(caption) + "</caption>" + body + "</table>")

    def to_dict(self):
        """Every field, nested as the attributes are, in types json.dumps writes as valid JSON:
        None for an unsolved (NaN) coefficient and for the CRC-32s when they were not computed.
        "timeline" is there only when the result has one, as in the tool's --analyze document."""
        document = {"frames": self.frames, "first_frame": self.first_frame,
                    "lead": self.lead.to_dict(),
                    "follow": self.follow.to_dict(),
                    "model": [entry.to_dict() for entry in self.model],
                    "checksums": self.checksums, "input": self.input.to_dict(),
                    "audio_md5": self.audio_md5}
        if self.timeline is not None:
            document["timeline"] = self.timeline.to_dict()
        if self.explanation is not None:
            document["explain"] = self.explanation.to_dict()
        if self.reference is not None:
            document["reference"] = self.reference.to_dict(self.timeline is not None)
        return document

    def to_row(self):
        """The tool's table row as a flat dict, COLUMNS in order, with the values its JSON Lines
        rows hold (stereo-ratio -f jsonl): ints, exact floats, str, bool, and None where a cell
        is empty (sample_rate and duration when the input does not say its rate, a level for
        silence). The tool itself makes it, from the record as it stands.
        pandas.DataFrame([r.to_row() for r in results]) makes the table. With an
        explanation, EXPLAIN_COLUMNS follow, as --explain adds them."""
        return _core.table_row(self)


def error_row(file, error):
    """The tool's table row for a file that was not measured: status "error", the error column
    as the tool words it (without the file's name), the measured columns None.

    file: the path as given; error: the exception measure_file (or measure_bytes) raised.
    """
    return _core.error_row(file, getattr(error, "_row_error", None) or str(error))
