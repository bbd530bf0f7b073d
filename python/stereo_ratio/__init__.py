"""How well a stereo 16-bit recording compresses losslessly, measured exactly.

measure() takes samples in memory (numpy arrays), measure_file() a file, measure_bytes() a
file's bytes or a file object; each returns a Result, the same figures the stereo-ratio tool
prints, to the bit. Results pickle and compare with ==, so they travel between processes
(multiprocessing, concurrent.futures, Dask); to_dict() and to_row() turn them into JSON or a
table row. Channels are counted from 1, going in (channels=(3, 4)) and coming out
(result.input.follow_channel).

Problems raise the exceptions Python users expect:

    OSError               the input could not be opened or read
      FileNotFoundError, PermissionError, IsADirectoryError, ...   the system said why:
                          errno, strerror and filename set, as open() sets them
      ReadError           opened, but no readable recording (a damaged audio file, a pipe given
                          by name, a file that changed while it was measured, a file object
                          that gave no data for read_timeout seconds); filename set
    ValueError            the recording cannot be measured, or an argument is wrong
    TypeError             an argument of the wrong type (a dtype that needs convert=True)
    MemoryError           memory ran out
    KeyboardInterrupt     Ctrl-C, within a fraction of a second

Messages name options as Python takes them (convert=True, raw=True, channels=(FOLLOW, LEAD));
every exception a call raises has a remedy attribute: the option that would help ("convert",
"raw", "channels"), or None. The GIL is released while measuring, so threads measure several
recordings at once.

measure_many() measures a corpus into a pandas DataFrame, the tool's table (stereo-ratio -f tsv),
in threads here or as tasks on a Dask cluster; summarize() gives the totals a study reports. In
Jupyter, a Result and an Explanation show as a small HTML table; result.timeline.to_frame() and
result.explanation.to_frame() give DataFrames.

python3 -m stereo_ratio FILE... is the stereo-ratio tool itself, options and output alike.
"""
import functools as _functools
import numbers as _numbers
import os as _os
import select as _select
import time as _time

import numpy as _np

from . import _core, _corpus
from ._corpus import TableMismatch, summarize
from ._errors import ReadError, exception_for as _exception_for
from ._results import (COLUMNS, EXPLAIN_COLUMNS, REFERENCE_COLUMNS, BothChannelsExplanation,
                       BothChannelsFigure, ChannelExplanation, ChannelResult, ChannelTimeline,
                       Explanation, InputInfo, ModelEntry, ReferenceResult, Result, RungFigures,
                       Timeline, error_row)

__version__ = _core.version
__all__ = ["measure", "measure_file", "measure_bytes", "measure_many", "summarize", "Result",
           "ChannelResult", "ModelEntry", "InputInfo", "Timeline", "ChannelTimeline",
           "Explanation", "ChannelExplanation", "RungFigures", "BothChannelsExplanation",
           "BothChannelsFigure", "ReferenceResult", "ReadError", "COLUMNS", "EXPLAIN_COLUMNS",
           "REFERENCE_COLUMNS", "reference_available", "error_row", "TableMismatch"]

#: Whether this build has the reference coders (reference="flac", "wavpack").
reference_available = _core.reference_available

_INT_MAX = 2**31 - 1
# Samples that convert=True converts, as audio files of those sample formats are.
_CONVERTED_DTYPES = (_np.dtype(_np.float32), _np.dtype(_np.float64), _np.dtype(_np.int32))


def _with_remedy(function):
    """Gives every exception the call raises a remedy attribute, None unless the problem named
    one: the package's own refusals of an argument and what Python raised on the way alike."""

    @_functools.wraps(function)
    def call(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except Exception as error:
            if not hasattr(error, "remedy"):
                try:
                    error.remedy = None
                except AttributeError:  # an exception type that takes no attributes
                    pass
            raise

    return call


def _refused(kind, message, remedy=None):
    """An exception of kind for a refused argument, with the option that would help."""
    error = kind(message)
    error.remedy = remedy
    return error


def _place(name, place):
    """skip= or until= as the tool spells it for _core: "" for the default, else a frame count
    (an int; a negative one counts from the end) or a place as the tool's --skip and --until
    take it ("90s", "1:30.5", "-10s", and for until "+10s")."""
    if place is None:
        return ""
    if _is_int(place):
        place = str(int(place))
    elif not isinstance(place, str):
        raise TypeError(f"{name} must be a frame count (int) or a place as a string ('90s', "
                        f"'1:30.5', '-10s'), not {type(place).__name__}")
    counted_from = _core.place_from(place)
    if counted_from is None or (name == "skip" and counted_from == "skip"):
        plus = "" if name == "skip" else "; '+10s': ten seconds after skip"
        raise ValueError(f"{name}={place!r} is no place: give a frame count or a time ('44100', "
                         f"'90s', '1:30.5'; '-10s': ten seconds before the end{plus})")
    return place


def _excerpt_args(skip, until):
    return _core.ExcerptArgs(_place("skip", skip), _place("until", until))


def _is_int(value):
    return isinstance(value, _numbers.Integral) and not isinstance(value, bool)


def _require_int(name, value):
    if not _is_int(value):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")


def _require_flags(**flags):
    """Each flag True or False (or numpy's bool): a string such as 'no' would mean yes."""
    for name, value in flags.items():
        if not isinstance(value, (bool, _np.bool_)):
            raise TypeError(f"{name} must be True or False, not {type(value).__name__}")


def _check_common(threads, progress):
    _require_int("threads", threads)
    if threads < 0 or threads > _INT_MAX:
        raise ValueError("threads must be 0 (as many as may run) or more")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be a callable taking the share done, 0 to 1, or None")


# The reference coders' settings, as their programs' options name them.
_REFERENCE_SETTINGS = {"flac": tuple("012345678"), "wavpack": ("f", "normal", "h", "hh")}


def _reference_args(reference):
    """(coder, setting) for _core from reference= as the tool's --reference spells it: None,
    "flac", "flac:5", "wavpack", "wavpack:h"; checked."""
    if reference is None:
        return "", ""
    if not isinstance(reference, str):
        raise TypeError(f"reference must be a str such as \"flac\" or \"wavpack:h\", or None, "
                        f"not {type(reference).__name__}")
    coder, colon, setting = reference.partition(":")
    if coder not in _REFERENCE_SETTINGS or (colon and setting not in _REFERENCE_SETTINGS[coder]):
        raise ValueError(f"reference must be \"flac\", \"flac:LEVEL\" (0 to 8), \"wavpack\" or "
                         f"\"wavpack:MODE\" (f, normal, h, hh), not {reference!r}")
    return coder, setting


def _timeline_args(timeline, segment_frames, default_sample_rate, explain, reference=None):
    """The timeline's, the ladder's and the reference coder's arguments for _core, checked."""
    _require_flags(timeline=timeline, explain=explain)
    for name, value in (("segment_frames", segment_frames),
                        ("default_sample_rate", default_sample_rate)):
        _require_int(name, value)
    if segment_frames < 0 or segment_frames > _INT_MAX:
        raise ValueError("segment_frames must be 1 or more frames, or 0 for one second (at least 1000 frames)")
    if default_sample_rate < 0 or default_sample_rate > _INT_MAX:
        raise ValueError("default_sample_rate must be a rate in Hz, or 0 for 44100")
    coder, setting = _reference_args(reference)
    return _core.TimelineArgs(bool(timeline), int(segment_frames), int(default_sample_rate),
                              bool(explain), coder, setting)


def _header_size(header_bytes):
    _require_int("header_bytes", header_bytes)
    if header_bytes < 0 or header_bytes > 2**62:
        raise ValueError("header_bytes must be the raw layout's header size, 0 or more bytes")
    return int(header_bytes)


def _channel_pair(channels):
    """(follow, lead) counted from 1 -> the library's, from 0; (-1, -1) for the default pair."""
    if channels is None:
        return -1, -1
    usage = "channels must be a (follow, lead) pair of channel numbers"
    if isinstance(channels, (str, bytes)) or not hasattr(channels, "__len__") or len(
            channels) != 2:
        raise TypeError(usage)
    pair = []
    for number in channels:
        if not _is_int(number):
            raise TypeError(usage)
        if number < 1 or number > _INT_MAX:
            raise ValueError(f"channel {number} asked for: channels are counted from 1")
        pair.append(int(number) - 1)
    return pair[0], pair[1]


def _call(function, *args):
    """Runs a _core measurement; its Failure becomes the exception Python users expect."""
    try:
        fields = function(*args)
    except _core.Failure as failure:
        raise _exception_for(failure) from None
    return Result._from_core(fields)


def _blocks(array, rows=1 << 16):
    for start in range(0, array.shape[0], rows):
        yield array[start:start + rows]


def _whole_16_bit_values(array):
    """Whether every value is a whole number within the 16-bit range: .astype(numpy.int16)
    would then keep each one exactly."""
    whole = array.dtype.kind in "iub"
    for block in _blocks(array):
        if block.size == 0:
            continue
        if not whole and not (_np.all(_np.isfinite(block)) and _np.all(_np.floor(block) == block)):
            return False
        if block.min() < -32768 or block.max() > 32767:
            return False
    return True


def _dtype_problem(array, what):
    """Why an array of this dtype is not measured as it is, with a remedy that keeps the
    signal: never a conversion that would lose it."""
    dtype = array.dtype
    fits = dtype.kind in "iufb" and _whole_16_bit_values(array)
    keep = (f"; its values are whole numbers within the 16-bit range, so if they are 16-bit "
            f"samples, {what}.astype(numpy.int16) keeps them exactly")
    if dtype.kind == "f" and dtype in _CONVERTED_DTYPES:
        return (f"{what} has dtype {dtype}: with convert=True float samples are scaled by 32768 "
                "and rounded to 16 bits, as float audio files are (full scale +-1.0)"
                + (keep if fits else ""))
    if dtype == _np.int32:
        return (f"{what} has dtype int32: with convert=True 32-bit samples (full scale +-2^31) "
                "are rounded to 16 bits, as 32-bit audio files are" + (keep if fits else ""))
    text = (f"{what} must have dtype int16, or with convert=True float32, float64 or int32; "
            f"not {dtype}")
    if fits:
        return text + keep
    if dtype == _np.float16:
        return text + f" ({what}.astype(numpy.float32) keeps float16 values, for convert=True)"
    if dtype.kind == "f":
        return text + (f" ({what}.astype(numpy.float64) rounds its values to float64, for "
                       "convert=True)")
    return text


def _sample_array(value, what, convert):
    """value as a numpy array of a dtype the library reads, or the reason it is not one."""
    if isinstance(value, _np.generic):
        raise TypeError(f"{what} must be a numpy array of dtype int16, not a single "
                        f"numpy.{type(value).__name__} value")
    if not isinstance(value, _np.ndarray):
        raise TypeError(f"{what} must be a numpy array of dtype int16, not "
                        f"{type(value).__name__}")
    dtype = value.dtype
    if dtype.kind in "iuf" and dtype.newbyteorder("=") == _np.int16:
        return value
    if convert and dtype.kind in "if" and dtype.newbyteorder("=") in _CONVERTED_DTYPES:
        return value
    # convert=True helps exactly where it would measure the samples as they are.
    helps = dtype.kind in "if" and dtype.newbyteorder("=") in _CONVERTED_DTYPES
    raise _refused(TypeError, _dtype_problem(value, what), "convert" if helps else None)


def _check_finite(array, what):
    """Refuses the first NaN or infinity of a float array: no sample, so no conversion gives it
    a value."""
    for start, block in zip(range(0, array.shape[0], 1 << 16), _blocks(array)):
        finite = _np.isfinite(block)
        if finite.all():
            continue
        first = _np.unravel_index(_np.argmin(finite), block.shape)
        value = block[first]
        where = (f"frame {start + first[0]}, column {first[1]}" if array.ndim == 2 else
                 f"index {start + first[0]}")
        raise ValueError(f"{what} holds {value} at {where}: NaN and infinities are no samples, "
                         "so convert=True does not take them (finite values beyond full scale, "
                         "+-1.0, are clipped)")


@_with_remedy
def measure(*arrays, swap=False, convert=False, checksums=False, threads=0, progress=None,
            timeline=False, segment_frames=0, default_sample_rate=0, skip=None, until=None,
            explain=False, reference=None):
    """measure(samples, *, swap=False, convert=False, checksums=False, threads=0, progress=None,
            timeline=False, segment_frames=0, default_sample_rate=0, skip=None, until=None,
            explain=False, reference=None)
    measure(follow, lead, *, ...) -> Result

    Measures samples in memory. samples: a numpy array of shape (n, 2), one row per frame,
    column 0 the follow channel and column 1 the lead channel, as in a file. Or two
    one-dimensional arrays of n samples each. Arrays are read in place at any strides (only a
    byte-swapped dtype is copied), and compared pass by pass with their first reading: an array
    that another thread writes meanwhile raises ReadError, never gives a figure.

    The samples are int16, measured as they are. With convert=True they may also be float32 or
    float64 (full scale +-1.0: scaled by 32768) or int32 (full scale +-2^31), rounded to the
    nearest 16-bit value (halves up): exactly as audio files of those sample formats are
    converted (the tool's --convert), so the figures equal those of such a file measured with
    convert=True. Values beyond full scale are clipped to the 16-bit range (-1.5 gives -32768,
    1.0 and more give 32767); NaN and infinities are refused with ValueError, naming the first.

    swap exchanges the two channels. checksums also computes the CRC-32 fields. threads: how
    many threads one measurement may use, 0 for as many as may run. progress: called now and
    then, in the calling thread, with the share of the work done (0 to 1); an exception it
    raises stops the measurement and propagates.

    timeline=True also gives result.timeline: each channel's coded bytes, bits per value, level,
    peak, clipped samples, residual level and prediction gain, segment by segment, as numpy
    arrays that view the result's memory. Segments are segment_frames long (0: one second at
    default_sample_rate, which is 44100 when 0, and at least 1000 frames).

    skip and until measure an excerpt, the frames from skip up to (not including) until, as a
    recording of its own: each a frame count (an int; a negative one counts from the end) or a
    place as the tool's --skip and --until spell it: "44100", "90s", "1:30.5" from the start,
    "-10s" from the end, and for until "+10s" after skip. Times go by default_sample_rate here,
    by the file's own rate for an audio file. result.first_frame is where the excerpt begins,
    and the timeline's first_frame counts from the input's start. An excerpt that does not fit
    the recording raises ValueError.

    explain=True also gives result.explanation: what each stage of the scheme buys, the ideal
    bits per value of each rung of the ladder (R0 the values as they are, R1 each channel's own
    history, R2 both histories, R3 the measured predictor, and with timeline=True R4, refitted
    per segment with its coefficients, and R5, R4's values under a model that adapts), R3 as
    coded and the entropy of its values, and each over both channels; with timeline=True also
    each rung segment by segment, each segment's entropies, and the channels' correlation and
    side level per segment.

    reference="flac" (or "flac:LEVEL", 0 to 8; 8 by default) or "wavpack" ("wavpack:MODE": f,
    normal, h, hh; hh by default) also codes the same frames with that real coder, in the
    process beside the measurement: result.reference, its bits per value and ratio over both
    channels (and per segment with timeline=True), the coder library and its version named.
    A reference, not part of the promise of the same bits everywhere. ValueError in a build
    without the coders (reference_available is False).

    Raises TypeError for a dtype that is not measured (with what would measure it), ValueError
    for a wrong shape, a NaN or an infinity among float samples, or a recording that cannot be
    measured (fewer than 2 frames, a value after prediction too large for the coder),
    MemoryError, and KeyboardInterrupt on Ctrl-C.
    """
    _require_flags(swap=swap, convert=convert, checksums=checksums)
    _check_common(threads, progress)
    timeline_args = _timeline_args(timeline, segment_frames, default_sample_rate, explain,
                                   reference)
    excerpt_args = _excerpt_args(skip, until)
    if len(arrays) == 1:
        samples = _sample_array(arrays[0], "samples", convert)
        if samples.ndim != 2 or samples.shape[1] != 2:
            raise ValueError("samples must have shape (n, 2), one row per frame (follow, lead); "
                             f"got {samples.shape}")
        follow, lead = samples[:, 0], samples[:, 1]
    elif len(arrays) == 2:
        follow = _sample_array(arrays[0], "follow", convert)
        lead = _sample_array(arrays[1], "lead", convert)
        for channel, what in ((follow, "follow"), (lead, "lead")):
            if channel.ndim != 1:
                raise ValueError(f"{what} must be one-dimensional; got shape {channel.shape}")
        if follow.shape[0] != lead.shape[0]:
            raise ValueError(f"follow and lead must have the same length; got {follow.shape[0]} "
                             f"and {lead.shape[0]}")
        if follow.dtype.newbyteorder("=") != lead.dtype.newbyteorder("="):
            raise TypeError(f"follow and lead must have the same dtype; got {follow.dtype} and "
                            f"{lead.dtype}")
    else:
        raise TypeError(f"measure takes samples, or follow and lead: {len(arrays)} arrays given")
    if convert and follow.dtype.kind == "f":
        if len(arrays) == 1:
            _check_finite(samples, "samples")
        else:
            _check_finite(follow, "follow")
            _check_finite(lead, "lead")
    return _call(_core.measure_arrays, follow, lead, bool(swap), bool(convert), bool(checksums),
                 int(threads), progress, timeline_args, excerpt_args)


def _file_name(path):
    name = _os.fsencode(path)  # str, bytes or os.PathLike, encoded as the OS expects
    # The system's calls would stop at a NUL and open another file.
    if b"\0" in name:
        raise ValueError("embedded null byte")
    return name


@_with_remedy
def measure_file(path, *, raw=False, header_bytes=64000, swap=False, channels=None, convert=False,
                 checksums=False, threads=0, progress=None, timeline=False, segment_frames=0,
                 default_sample_rate=0, skip=None, until=None, explain=False, reference=None):
    """Measures the file at path (str, bytes or os.PathLike) -> Result.

    An audio file (WAV, FLAC, AIFF, CAF, W64, RF64, ...) is recognised by its content and
    decoded; any other file is read in the raw layout (a 64000-byte header, then frames of two
    signed 16-bit little-endian values, follow first). raw=True always reads the raw layout.
    header_bytes: the size of the raw layout's header, 0 or more (0 for frames as a pipe gives
    them: sox -t raw, ffmpeg -f s16le). "-" reads the interpreter's standard input, whole, into
    memory.

    channels: a (follow, lead) pair of the file's channel numbers counted from 1; by default a
    two-channel file's first channel is follow and its second lead. swap exchanges them after
    they were picked. convert allows audio that is not 16-bit integer PCM, converted to 16 bits
    without dither. checksums, threads, progress, the timeline's arguments and the excerpt's
    (skip, until), explain and reference as for measure(); an audio file's segments are one second at its own sample
    rate by default (at least 1000 frames), and its times go by that rate.

    Raises FileNotFoundError, PermissionError, IsADirectoryError (or another OSError with
    errno) when the system refuses the file; ReadError (an OSError) when it is no readable
    recording or changed while it was measured; ValueError when it cannot be measured or the
    channels do not fit; MemoryError; KeyboardInterrupt on Ctrl-C.
    """
    _check_common(threads, progress)
    options = _file_options(raw, header_bytes, swap, channels, convert, checksums, timeline,
                            segment_frames, default_sample_rate, skip, until, explain, reference)
    return _call(_core.measure_path, _file_name(path), *options[:7], int(threads), progress,
                 *options[7:])


def _file_options(raw, header_bytes, swap, channels, convert, checksums, timeline,
                  segment_frames, default_sample_rate, skip, until, explain, reference=None):
    """measure_file's options, checked, as _core's measure_path and measure_row take them:
    (raw, header_bytes, swap, follow, lead, convert, checksums, threads, timeline, excerpt)
    without threads."""
    _require_flags(raw=raw, swap=swap, convert=convert, checksums=checksums)
    timeline_args = _timeline_args(timeline, segment_frames, default_sample_rate, explain,
                                   reference)
    excerpt_args = _excerpt_args(skip, until)
    follow, lead = _channel_pair(channels)
    return (bool(raw), _header_size(header_bytes), bool(swap), follow, lead, bool(convert),
            bool(checksums), timeline_args, excerpt_args)


# Bytes a file object is asked for at a time: Ctrl-C is seen between two reads.
_READ_BYTES = 1 << 20
# How long measure_bytes waits by default while a file object's read() gives None (a non-blocking
# stream with nothing ready) before it gives up: ten minutes without a byte, far longer than a
# working producer pauses (a decoder or an effect that reads its whole input before it writes a
# byte takes seconds to a minute or two on hours of audio), and a bound all the same for a stream
# that nothing will ever write to, which would hold a batch job forever.
_READ_TIMEOUT = 600.0
# The longest a wait for a file object lasts between two reads.
_POLL_SECONDS = 0.1


def _read_timeout(read_timeout):
    if read_timeout is None:
        return None
    if not isinstance(read_timeout, _numbers.Real) or isinstance(read_timeout, bool):
        raise TypeError("read_timeout must be a number of seconds or None, not "
                        f"{type(read_timeout).__name__}")
    if not read_timeout >= 0:  # NaN too
        raise ValueError("read_timeout must be 0 or more seconds, or None to wait for as long "
                         "as it takes")
    return float(read_timeout)


def _read_to_end(stream, read_timeout, name):
    """All a binary file object gives until its end, copied as each piece arrives: read() may
    give fewer bytes than asked (sockets, pipes, raw streams), a buffer that its next read()
    overwrites, or None while a non-blocking stream has none ready; after read_timeout seconds
    of None alone, ReadError."""
    data = bytearray()
    idle_since = None
    while True:
        piece = stream.read(_READ_BYTES)
        if piece is None:
            now = _time.monotonic()
            if idle_since is None:
                idle_since = now
            left = _POLL_SECONDS
            if read_timeout is not None:
                if now - idle_since >= read_timeout:
                    raise ReadError(
                        (f"{name}: " if name else "") + f"no data for {read_timeout:g} seconds: "
                        "the file object's read() gave None (nothing ready) all that time; "
                        "read_timeout=None waits for as long as it takes", name or None)
                left = min(left, read_timeout - (now - idle_since))
            try:
                _select.select([stream], [], [], left)
            except (TypeError, ValueError, OSError):  # no descriptor to wait on
                _time.sleep(min(left, 0.01))
            continue
        idle_since = None
        if not isinstance(piece, (bytes, bytearray, memoryview)):
            raise TypeError("data must be a binary file object (opened with 'rb'), bytes or a "
                            f"buffer; its read() gave {type(piece).__name__}")
        size = len(data)
        data += piece  # a copy now: the stream may reuse what it gave for its next read()
        if len(data) == size:
            return data


@_with_remedy
def measure_bytes(data, *, name=None, raw=False, header_bytes=64000, swap=False, channels=None,
                  convert=False, checksums=False, threads=0, progress=None, timeline=False,
                  segment_frames=0, default_sample_rate=0, skip=None, until=None,
                  explain=False, reference=None, read_timeout=_READ_TIMEOUT):
    """Measures a whole file's bytes as measure_file would read them from disk -> Result.

    data: bytes, bytearray, memoryview, mmap or any contiguous buffer, or a binary file object,
    read to its end first (however few bytes each read() gives, each piece copied as it comes,
    so a read() may hand back the buffer it fills again the next time). The bytes are copied
    before they are measured (they must not change while they are copied; Ctrl-C stops the copy
    too), so measuring takes their size in memory once more. name (str, bytes or os.PathLike)
    is the input's name in messages and in result.input.name; by default a file object's own
    name, else "".

    read_timeout: how many seconds in a row a file object's read() may give None (a non-blocking
    stream with nothing ready; its descriptor, if it has one, is waited on meanwhile) before
    ReadError says so: 600, ten minutes without a byte, by default; None waits for as long as it
    takes. A blocking stream waits in read() itself, as any reader of it does. The other
    arguments as for measure_file().
    """
    _require_flags(raw=raw, swap=swap, convert=convert, checksums=checksums)
    _check_common(threads, progress)
    timeline_args = _timeline_args(timeline, segment_frames, default_sample_rate, explain,
                                   reference)
    excerpt_args = _excerpt_args(skip, until)
    if name is None:
        own = getattr(data, "name", None)
        name = own if isinstance(own, (str, bytes, _os.PathLike)) else ""
    label = _os.fsencode(name)
    read_timeout = _read_timeout(read_timeout)
    if hasattr(data, "read"):
        data = _read_to_end(data, read_timeout, _os.fsdecode(name))
    elif isinstance(data, str):
        raise TypeError("data must be bytes or a buffer, not str (a path goes to measure_file)")
    try:
        memoryview(data)
    except TypeError:
        raise TypeError("data must be bytes, a buffer or a binary file object, not "
                        f"{type(data).__name__}") from None
    follow, lead = _channel_pair(channels)
    return _call(_core.measure_buffer, data, label, bool(raw), _header_size(header_bytes),
                 bool(swap), follow, lead, bool(convert), bool(checksums), int(threads), progress,
                 timeline_args, excerpt_args)


def _jobs(jobs):
    _require_int("jobs", jobs)
    if jobs < 0 or jobs > _INT_MAX:
        raise ValueError("jobs must be 0 (one per processor this process may run on) or more")
    if jobs == 0:
        try:
            return len(_os.sched_getaffinity(0)) or 1
        except AttributeError:  # no affinity on this system
            return _os.cpu_count() or 1
    return int(jobs)


@_with_remedy
def measure_many(paths, *, jobs=0, progress=True, errors="row", client=None, send_bytes=False,
                 retries=2, raw=False, header_bytes=64000, swap=False, channels=None,
                 convert=False, checksums=False, threads=None, timeline=False, segment_frames=0,
                 default_sample_rate=0, skip=None, until=None, explain=False, reference=None,
                 resume=None, resume_check=False, resume_mismatch="stop", table_format=None):
    """Measures many files -> a pandas.DataFrame: the tool's table for them (stereo-ratio -f tsv
    FILE...), one row per path in the order given, with the same columns and values. Its
    attrs["provenance"] holds the line the tool's table begins with, saying what made it (the
    version, the scheme, the options that change the figures).

    resume: a table of an earlier run (the tool's -f tsv, csv or jsonl, or one made so here),
    which the call completes as stereo-ratio --resume=TABLE does: the rows of files unchanged
    since (the same size and mtime; with resume_check=True also the same audio_md5; a row with
    status error is measured again) are taken as done, the other files are measured and their
    rows appended to the table whole as each is done (on a cluster too), and at the end the table
    holds a row per path in the order given, byte for byte the tool's. A table made under other
    figure options or another version raises stereo_ratio.TableMismatch (a ValueError), unless
    resume_mismatch="restart", which keeps it as TABLE~ and measures every file anew. The table's
    format is table_format or the one its name ends in (.tsv, .csv, .jsonl). Rows taken from a
    TSV or CSV table hold its six decimals; a JSON Lines table keeps the exact doubles.

    paths: an iterable of paths (str, bytes, os.PathLike); each row's file is the path as given.
    The options raw ... reference are measure_file's and measure each file as the tool's options
    of the same names do (explain=True adds the --explain columns, EXPLAIN_COLUMNS; with
    timeline=True or segment_frames, as with --segment, their R4 and R5 columns have figures;
    reference= adds the --reference columns, REFERENCE_COLUMNS). Only the rows are kept, not each
    file's Result.

    Columns and dtypes: the tool's columns in its order (COLUMNS, then EXPLAIN_COLUMNS, then
    REFERENCE_COLUMNS), and any column a later tool adds. Counts (frames, *_verified, *_defect, sample_rate, *_clipped,
    first_frame, input_frames) are pandas' nullable Int64; ratios, bits per value, levels and
    duration float64, each the tool's exact double (its -f jsonl value); file, status, error,
    container and encoding pandas' string dtype; converted the nullable boolean. Where the tool's
    table has an empty cell the DataFrame holds <NA> (NaN in float64 columns): every column but
    file, status and error of a file that was not measured, raw input's sample_rate and
    duration, a level for digital silence, a rung without a figure.

    errors="row": a file that could not be measured is a row with status "error" and the error
    column as the tool words it, as in the tool's table. errors="raise": the first such file's
    exception (FileNotFoundError, stereo_ratio.ReadError, ValueError, ... as measure_file raises)
    is raised instead, and the measurements in flight are stopped. A row whose status is "cut" or
    "mismatch" is a measurement, and never raised.

    jobs: files measured at once, in threads of this process (0: one per processor). threads:
    threads per measurement; None, as the tool does, gives 1 when several files are measured at
    once (jobs or a cluster), else as many as may run. progress: True shows a tqdm bar on stderr
    where tqdm is installed (nothing otherwise); False shows nothing; a callable is called with
    (files done, files in all) after each file.

    Ctrl-C raises KeyboardInterrupt within a fraction of a second: every measurement in flight is
    stopped (through the library's stop flag), files not begun are not, and the threads have
    ended when it propagates.

    client: a dask.distributed Client; each file is then one task on its cluster (jobs does not
    apply), sent as an absolute path that every worker must be able to open (a shared file
    system) or, with send_bytes=True, as the file's bytes read here (a few files ahead of the
    workers, so memory holds only those; files that are not regular files are measured here).
    A task whose worker dies is run again on another, and one that raises is retried retries
    times: no row is lost and none comes twice. Ctrl-C cancels the cluster's tasks (those running
    end on their workers, unseen).

    Raises TypeError and ValueError for arguments that are wrong (before anything is measured),
    ImportError naming the package when pandas is missing.
    """
    _corpus.pandas()  # before anything is measured
    if isinstance(paths, (str, bytes, _os.PathLike)):
        raise TypeError("paths must be an iterable of paths (a list), not a single path")
    paths = list(paths)
    names = [_file_name(path) for path in paths]
    labels = [_corpus.file_label(path) for path in paths]
    if errors not in _corpus.ERRORS:
        raise ValueError(f"errors must be 'row' or 'raise', not {errors!r}")
    if not (isinstance(progress, (bool, _np.bool_)) or callable(progress)):
        raise TypeError("progress must be True, False or a callable taking (files done, files "
                        f"in all), not {type(progress).__name__}")
    _require_flags(send_bytes=send_bytes)
    _require_int("retries", retries)
    if retries < 0:
        raise ValueError("retries must be 0 or more")
    jobs = _jobs(jobs)
    if threads is not None:
        _check_common(threads, None)
    file_options = dict(raw=raw, header_bytes=header_bytes, swap=swap, channels=channels,
                        convert=convert, checksums=checksums, timeline=timeline,
                        segment_frames=segment_frames, default_sample_rate=default_sample_rate,
                        skip=skip, until=until, explain=explain, reference=reference)
    options = _file_options(**file_options)
    # The --reference columns only when asked, as the tool adds them.
    columns = (_core.table_columns(bool(explain), reference=True) if reference is not None
               else _core.table_columns(bool(explain)))
    several = client is not None or min(jobs, len(paths)) > 1
    threads = (1 if several else 0) if threads is None else int(threads)
    core_options = options[:7] + (threads,) + options[7:]
    if resume_mismatch not in ("stop", "restart"):
        raise ValueError(f"resume_mismatch must be 'stop' or 'restart', not {resume_mismatch!r}")
    _require_flags(resume_check=resume_check)
    table = None
    todo = list(range(len(paths)))
    if resume is not None:
        table_format = _corpus.table_format_of(resume, table_format)
        table = _corpus.ResumeTable(resume, table_format,
                                    _core.table_provenance(*core_options, table_format),
                                    bool(explain), reference is not None, labels, names,
                                    resume_mismatch == "restart")
        if resume_check:
            for index in range(len(paths)):
                if table.kept[index] is not None and _core.digest_path(
                        names[index], *core_options) != table.kept_md5(index):
                    table.drop(index)
        todo = [index for index in range(len(paths)) if table.kept[index] is None]
        table.open()
    bar = _corpus.progress_bar(progress, len(todo))
    done = None
    if table is not None:
        def done(at, row, lines):
            table.append(todo[at], lines[table.format])
    try:
        measured_names = [names[index] for index in todo]
        measured_labels = [labels[index] for index in todo]
        if client is None:
            measured = _corpus.measure_here(measured_names, measured_labels, core_options, jobs,
                                            bar, errors, done)
        else:
            measured = _corpus.measure_on(client, measured_names, measured_labels, file_options,
                                          threads, bar, errors, int(retries), bool(send_bytes),
                                          core_options, done)
        if table is not None:
            table.finish(len(paths))
    finally:
        bar.close()
        if table is not None and not table.file.closed:
            table.file.close()
    rows = [None] * len(paths)
    for at, index in enumerate(todo):
        rows[index] = measured[at]
    for index in range(len(paths)):
        if rows[index] is None:
            rows[index] = table.kept_row(index)
            rows[index]["file"] = labels[index]
    result = _corpus.frame(rows, columns)
    result.attrs["provenance"] = _core.table_provenance(*core_options, "tsv").rstrip("\n")
    return result

