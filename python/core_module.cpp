// core_module.cpp - stereo_ratio._core: the measurement and the tool, bound to Python.
//
// The package stereo_ratio (stereo_ratio/__init__.py) wraps this module: it
// checks and documents the arguments, builds the result classes from the
// dicts returned here and turns a Failure into the exception Python users
// expect. Read me first:
// - Arrays are read in place, at whatever strides they have (a SampleView);
//   only a byte-swapped dtype is copied first. The arrays stay referenced by
//   this frame until the measurement has ended.
// - Every measurement runs on a thread of its own with the GIL released,
//   while the calling thread waits in slices of kSlice: between them it takes
//   the GIL to let Python run its signal handlers (Ctrl-C) and to hand the
//   progress callback the latest share. An exception there raises the
//   library's stop flag, waits for the measurement to end and propagates.
// - measure_row gives a file's row of the tool's table, made by the tool's
//   own code (its table cells, as table_rows.h binds them), so measure_many's columns are the
//   tool's, new ones included; a StopFlag stops the measurements of many threads at once.
// - Library messages and paths are bytes; they become str with UTF-8 and
//   surrogateescape, as os.fsdecode does, so an undecodable path survives.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"
#include "stereo_ratio_tool.h"
#include "table_rows.h"

namespace py = pybind11;

namespace {

// How often the waiting thread looks at Python's signals and the progress.
constexpr std::chrono::milliseconds kSlice{50};

// How Python names the options a message suggests; channels are counted from
// 1 going in and coming out.
const stereo_ratio::Terms& python_terms() {
  static const stereo_ratio::Terms terms = stereo_ratio::Terms()
                                               .set_convert("convert=True")
                                               .set_raw("raw=True")
                                               .set_channels("channels=(FOLLOW, LEAD)")
                                               .set_first_channel(1);
  return terms;
}

py::str decode_text(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// The private exception the package turns into FileNotFoundError, ValueError, ...
PyObject* failure_type = nullptr;

const char* remedy_name(stereo_ratio::Remedy remedy) {
  switch (remedy) {
    case stereo_ratio::Remedy::kConvert:
      return "convert";
    case stereo_ratio::Remedy::kRaw:
      return "raw";
    case stereo_ratio::Remedy::kChannels:
      return "channels";
    case stereo_ratio::Remedy::kNone:
      break;
  }
  return nullptr;
}

// Failure's arguments: (code, errno, input name, message in Python's terms,
// message in the tool's terms, remedy).
py::tuple failure_args(const stereo_ratio::Error& error) {
  const char* remedy = remedy_name(error.remedy());
  return py::make_tuple(stereo_ratio::error_code_name(error.code()), error.system_error(),
                        decode_text(error.input_name()),
                        decode_text(stereo_ratio::error_message(error, python_terms())),
                        decode_text(app::output::error_text(error)),
                        remedy != nullptr ? py::object(py::str(remedy)) : py::object(py::none()));
}

// Raises Failure(failure_args(error)).
[[noreturn]] void raise_failure(const stereo_ratio::Error& error) {
  const py::tuple args = failure_args(error);
  PyErr_SetObject(failure_type, args.ptr());
  throw py::error_already_set();
}

// A stop flag that Python code holds and raises from any thread: every
// measurement given it stops at its next block, as Ctrl-C stops one.
struct StopFlag {
  std::atomic<bool> raised{false};
};

// Samples in memory this short are measured on the calling thread, the GIL
// released: they take less time than a Ctrl-C may wait (a tenth of a second
// or so), and starting a thread would cost more than measuring a few
// hundred frames.
constexpr std::size_t kInlineFrames = std::size_t{1} << 17;

// Runs measure(options) on a thread of its own while this one, the GIL
// released, waits in slices; see the file's comment. work: the input's
// frames, when known beforehand; 0 when not. shared: a StopFlag's flag, which
// then stops the measurement (and is raised on Ctrl-C), or nullptr.
template <typename Measure>
stereo_ratio::Measurement measure_interruptibly(stereo_ratio::Options options,
                                                const py::object& progress, std::size_t work,
                                                const Measure& measure,
                                                std::atomic<bool>* shared = nullptr) {
  if (work != 0 && work < kInlineFrames) {
    options.set_stop(shared);
    stereo_ratio::Measurement measurement;
    {
      py::gil_scoped_release unlocked;
      measurement = measure(options);
    }
    if (measurement.ok() && !progress.is_none()) progress(1.0);
    return measurement;
  }
  std::atomic<bool> own_stop{false};
  std::atomic<bool>& stop = shared != nullptr ? *shared : own_stop;
  std::atomic<double> share{-1.0};
  options.set_stop(&stop);
  if (!progress.is_none()) options.set_progress([&share](double done) { share.store(done); });

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  stereo_ratio::Measurement measurement;
  const auto run = [&] {
    stereo_ratio::Measurement got;
    try {
      got = measure(options);
    } catch (...) {
      // The library reports its own failures; only copying the options can throw here.
      got.mutable_error().set_code(stereo_ratio::ErrorCode::kOutOfMemory);
      got.mutable_error().set_message("out of memory");
    }
    const std::lock_guard<std::mutex> lock(mutex);
    measurement = std::move(got);
    done = true;
    ended.notify_all();
  };
  std::thread worker;
  try {
    worker = std::thread(run);
  } catch (const std::system_error&) {
    // No thread to be had (the system's limits, memory): measure here, uninterruptibly.
    py::gil_scoped_release unlocked;
    run();
    return measurement;
  }
  double reported = -1.0;
  const auto report_progress = [&] {
    const double now = share.load();
    if (progress.is_none() || now == reported || now < 0.0) return;
    reported = now;
    progress(now);
  };
  for (;;) {
    bool finished = false;
    {
      py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> lock(mutex);
      finished = ended.wait_for(lock, kSlice, [&] { return done; });
    }
    if (finished) break;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      report_progress();
    } catch (...) {
      stop = true;
      {
        py::gil_scoped_release unlocked;
        worker.join();
      }
      throw;
    }
  }
  worker.join();
  if (measurement.ok()) report_progress();
  return measurement;
}

// An index the library gives 0 for none (index 0 is never coded): None then, as --analyze
// writes null.
py::object index_or_none(int64_t index) {
  return index != 0 ? py::object(py::int_(index)) : py::object(py::none());
}

// A Result as plain dicts for the package's classes; channels counted from 1.
py::dict channel_dict(const stereo_ratio::ChannelResult& channel, bool checksums) {
  py::dict dict;
  dict["ratio"] = channel.ratio();
  dict["stream_bytes"] = channel.stream_bytes();
  dict["verified"] = channel.verified();
  dict["mismatch_index"] = index_or_none(channel.mismatch_index());
  dict["coded_values"] = channel.coded_values();
  dict["cut_index"] = index_or_none(channel.cut_index());
  dict["defect"] = channel.defect();
  dict["coefficients"] = py::tuple(py::cast(channel.coefficients()));
  dict["residual_crc32"] =
      checksums ? py::object(py::int_(channel.residual_crc32())) : py::object(py::none());
  dict["stream_crc32"] =
      checksums ? py::object(py::int_(channel.stream_crc32())) : py::object(py::none());
  dict["peak_dbfs"] = channel.peak_dbfs();
  dict["rms_dbfs"] = channel.rms_dbfs();
  dict["clipped"] = channel.clipped();
  return dict;
}

// A read-only numpy array over values, which owner keeps alive: no copy.
template <typename T>
py::array array_view(const std::vector<T>& values, const py::handle& owner) {
  py::array array(py::dtype::of<T>(), {values.size()}, {sizeof(T)}, values.data(), owner);
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// The timeline as dicts of numpy arrays that view its own vectors, moved into a capsule that
// the arrays keep alive; None when no timeline was asked for.
py::object timeline_dict(stereo_ratio::Timeline&& timeline) {
  if (timeline.segment_frames() == 0) return py::none();
  auto* owned = new stereo_ratio::Timeline(std::move(timeline));
  const py::capsule owner(owned,
                          [](void* held) { delete static_cast<stereo_ratio::Timeline*>(held); });
  const auto channel_dict = [&owner](const stereo_ratio::ChannelTimeline& channel) {
    py::dict dict;
    dict["stream_bytes"] = array_view(channel.stream_bytes(), owner);
    dict["coded_values"] = array_view(channel.coded_values(), owner);
    dict["bits_per_value"] = array_view(channel.bits_per_value(), owner);
    dict["rms_dbfs"] = array_view(channel.rms_dbfs(), owner);
    dict["peak_dbfs"] = array_view(channel.peak_dbfs(), owner);
    dict["clipped"] = array_view(channel.clipped(), owner);
    dict["residual_rms_dbfs"] = array_view(channel.residual_rms_dbfs(), owner);
    dict["prediction_gain_db"] = array_view(channel.prediction_gain_db(), owner);
    return dict;
  };
  py::dict dict;
  dict["segment_frames"] = owned->segment_frames();
  dict["sample_rate"] = owned->sample_rate();
  dict["first_frame"] = array_view(owned->first_frame(), owner);
  dict["lead"] = channel_dict(owned->lead());
  dict["follow"] = channel_dict(owned->follow());
  return std::move(dict);
}

// A rung's figures as a dict for the package's RungFigures.
py::dict rung_dict(const char* name, const char* title, const stereo_ratio::RungFigures& figures) {
  py::dict item;
  item["rung"] = name;
  item["title"] = title;
  item["ideal_bits_per_value"] = figures.ideal_bits_per_value();
  item["ideal_ratio"] = figures.ideal_ratio();
  item["unsolved"] = figures.unsolved();
  item["out_of_range_index"] = index_or_none(figures.out_of_range_index());
  item["coefficient_bits"] = figures.coefficient_bits();
  return item;
}

// A figure over both channels as a dict for the package's BothChannelsFigure.
py::dict both_dict(const stereo_ratio::BothChannelsFigure& figure) {
  py::dict item;
  item["bits_per_value"] = figure.bits_per_value();
  item["ratio"] = figure.ratio();
  return item;
}

// The explanation as dicts, its figures per segment numpy arrays that view its own vectors,
// moved into a capsule that the arrays keep alive; None when none was asked for.
py::object explanation_dict(stereo_ratio::Explanation&& explanation) {
  if (!explanation.explained()) return py::none();
  auto* owned = new stereo_ratio::Explanation(std::move(explanation));
  const py::capsule owner(owned,
                          [](void* held) { delete static_cast<stereo_ratio::Explanation*>(held); });
  const auto channel_dict = [&owner](const stereo_ratio::ChannelExplanation& channel) {
    py::list rungs;
    py::list segments;
    for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
      const auto rung = static_cast<stereo_ratio::Rung>(r);
      rungs.append(rung_dict(stereo_ratio::rung_name(rung), stereo_ratio::rung_title(rung),
                             channel.rung(rung)));
      segments.append(array_view(channel.segment_bits_per_value(rung), owner));
    }
    py::dict dict;
    dict["rungs"] = py::tuple(rungs);
    dict["coded_bits_per_value"] = channel.coded_bits_per_value();
    dict["entropy_bits_per_value"] = channel.entropy_bits_per_value();
    dict["segment_bits_per_value"] = py::tuple(segments);
    // R4's residuals alone, named as the rung whose values they are.
    dict["r4_residuals"] =
        rung_dict("R4", "residuals alone, no code length", channel.r4_residuals());
    dict["r4_residuals_segment_bits_per_value"] =
        array_view(channel.r4_residuals_segment_bits_per_value(), owner);
    dict["segment_unsolved"] = array_view(channel.segment_unsolved(), owner);
    dict["segment_entropy_bits_per_value"] =
        array_view(channel.segment_entropy_bits_per_value(), owner);
    dict["r4_segment_entropy_bits_per_value"] =
        array_view(channel.r4_segment_entropy_bits_per_value(), owner);
    return dict;
  };
  py::list both_rungs;
  for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
    both_rungs.append(both_dict(owned->both().rung(static_cast<stereo_ratio::Rung>(r))));
  }
  py::dict both;
  both["rungs"] = py::tuple(both_rungs);
  both["r4_residuals"] = both_dict(owned->both().r4_residuals());
  both["coded"] = both_dict(owned->both().coded());
  both["entropy"] = both_dict(owned->both().entropy());
  py::dict dict;
  dict["per_segment"] = owned->per_segment();
  dict["lead"] = channel_dict(owned->lead());
  dict["follow"] = channel_dict(owned->follow());
  dict["correlation"] = array_view(owned->correlation(), owner);
  dict["side_rms_dbfs"] = array_view(owned->side_rms_dbfs(), owner);
  dict["both"] = std::move(both);
  return std::move(dict);
}

// The reference coder's figures as a dict, its figures per segment a numpy array that views
// them, moved into a capsule; None when no reference coder was asked for.
py::object reference_dict(stereo_ratio::ReferenceResult&& reference) {
  if (!reference.coded()) return py::none();
  auto* owned = new stereo_ratio::ReferenceResult(std::move(reference));
  const py::capsule owner(
      owned, [](void* held) { delete static_cast<stereo_ratio::ReferenceResult*>(held); });
  py::dict dict;
  dict["coder"] = owned->coder();
  dict["setting"] = owned->setting();
  dict["library"] = owned->library();
  dict["version"] = owned->version();
  dict["vendor"] = decode_text(owned->vendor());
  dict["bytes"] = owned->bytes();
  dict["blocks"] = owned->blocks();
  dict["bits_per_value"] = owned->bits_per_value();
  dict["ratio"] = owned->ratio();
  dict["segment_bits_per_value"] = array_view(owned->segment_bits_per_value(), owner);
  return std::move(dict);
}

py::dict result_dict(stereo_ratio::Result&& result) {
  py::list model;
  for (const stereo_ratio::ModelEntry& entry : result.model()) {
    py::dict item;
    item["visits"] = entry.visits;
    item["stops"] = entry.stops;
    item["bit_probability"] = static_cast<double>(entry.bit_probability);
    model.append(std::move(item));
  }
  const stereo_ratio::InputInfo& input = result.input();
  py::dict info;
  info["name"] = decode_text(input.name());
  info["format"] = decode_text(input.format());
  info["encoding"] = decode_text(input.encoding());
  info["sample_rate"] = input.sample_rate();
  info["bits"] = input.bits();
  info["channels"] = input.channels();
  info["follow_channel"] = input.follow_channel() + 1;
  info["lead_channel"] = input.lead_channel() + 1;
  info["converted"] = input.converted();
  info["format_description"] = decode_text(input.format_description());
  info["frames"] = input.frames();
  info["file_size"] = input.file_size();
  info["file_mtime_ns"] = input.file_mtime_ns();
  py::dict dict;
  dict["frames"] = result.frames();
  dict["first_frame"] = result.first_frame();
  dict["lead"] = channel_dict(result.lead(), result.checksums());
  dict["follow"] = channel_dict(result.follow(), result.checksums());
  dict["model"] = std::move(model);
  dict["checksums"] = result.checksums();
  dict["input"] = std::move(info);
  dict["timeline"] = timeline_dict(std::move(result.mutable_timeline()));
  dict["explanation"] = explanation_dict(std::move(result.mutable_explanation()));
  dict["audio_md5"] = result.audio_md5();
  dict["reference"] = reference_dict(std::move(result.mutable_reference()));
  return dict;
}

// The measurement's result, or its Failure raised.
template <typename Measure>
py::dict finish(const stereo_ratio::Options& options, const py::object& progress, std::size_t work,
                const Measure& measure) {
  stereo_ratio::Measurement measurement = measure_interruptibly(options, progress, work, measure);
  if (!measurement.ok()) raise_failure(measurement.error());
  return result_dict(std::move(measurement.mutable_result()));
}

// The timeline's, the ladder's and the reference coder's arguments, as the package checked
// them.
struct TimelineArgs {
  bool timeline = false;
  int32_t segment_frames = 0;
  int32_t default_sample_rate = 0;
  bool explain = false;
  // "" (none), "flac" or "wavpack", and its setting ("" for the default).
  std::string reference;
  std::string reference_setting;
};

// The excerpt's places as the tool spells them, which the package has checked.
struct ExcerptArgs {
  std::string skip;
  std::string until;
};

// The options every entry takes; channels are the library's, from 0 (-1: the default pair).
stereo_ratio::Options make_options(bool raw, int64_t header_bytes, bool swap, int follow, int lead,
                                   bool convert, bool checksums, int threads,
                                   const TimelineArgs& timeline, const ExcerptArgs& excerpt) {
  stereo_ratio::Options options;
  if (!excerpt.skip.empty()) stereo_ratio::parse_place(excerpt.skip, options.mutable_skip());
  if (!excerpt.until.empty()) stereo_ratio::parse_place(excerpt.until, options.mutable_until());
  options.set_timeline(timeline.timeline);
  options.set_segment_frames(timeline.segment_frames);
  options.set_default_sample_rate(timeline.default_sample_rate);
  options.set_explain(timeline.explain);
  options.set_reference(timeline.reference == "flac"      ? stereo_ratio::ReferenceCoder::kFlac
                        : timeline.reference == "wavpack" ? stereo_ratio::ReferenceCoder::kWavpack
                                                          : stereo_ratio::ReferenceCoder::kNone);
  options.set_reference_setting(timeline.reference_setting);
  options.set_input(raw ? stereo_ratio::InputKind::kRaw : stereo_ratio::InputKind::kAuto);
  options.set_raw_header_bytes(header_bytes);
  options.set_swap_channels(swap);
  options.set_follow_channel(follow);
  options.set_lead_channel(lead);
  options.set_convert_to_16_bit(convert);
  options.set_checksums(checksums);
  options.set_threads(threads);
  return options;
}

// The sample type of an array whose dtype the package has already accepted.
stereo_ratio::SampleType sample_type(const py::array& array) {
  const py::dtype dtype = array.dtype();
  if (dtype.kind() == 'f') {
    return dtype.itemsize() == 4 ? stereo_ratio::SampleType::kFloat32
                                 : stereo_ratio::SampleType::kFloat64;
  }
  return dtype.itemsize() == 2 ? stereo_ratio::SampleType::kInt16
                               : stereo_ratio::SampleType::kInt32;
}

// The array itself when its bytes are in the machine's order, else a copy that is.
py::array in_native_order(const py::array& array) {
  const py::dtype dtype = array.dtype();
  if (dtype.attr("isnative").cast<bool>()) return array;
  return array.attr("astype")(dtype.attr("newbyteorder")("="));
}

// Measures follow and lead, 1-D arrays of one accepted dtype and length, in place.
py::dict measure_arrays(const py::array& follow_array, const py::array& lead_array, bool swap,
                        bool convert, bool checksums, int threads, const py::object& progress,
                        const TimelineArgs& timeline, const ExcerptArgs& excerpt) {
  const py::array follow = in_native_order(follow_array);
  const py::array lead = in_native_order(lead_array);
  stereo_ratio::SampleView view;
  view.follow = follow.data();
  view.lead = lead.data();
  view.follow_stride = follow.strides(0);
  view.lead_stride = lead.strides(0);
  view.type = sample_type(follow);
  const auto frames = static_cast<std::size_t>(follow.shape(0));
  return finish(
      make_options(false, 0, swap, -1, -1, convert, checksums, threads, timeline, excerpt),
      progress, frames, [&](const stereo_ratio::Options& options) {
        return stereo_ratio::measure_samples(view, frames, options);
      });
}

py::dict measure_path(const py::bytes& path, bool raw, int64_t header_bytes, bool swap, int follow,
                      int lead, bool convert, bool checksums, int threads,
                      const py::object& progress, const TimelineArgs& timeline,
                      const ExcerptArgs& excerpt) {
  const std::string file_path = path;
  return finish(make_options(raw, header_bytes, swap, follow, lead, convert, checksums, threads,
                             timeline, excerpt),
                progress, 0, [&](const stereo_ratio::Options& options) {
                  return stereo_ratio::measure_file(file_path, options);
                });
}

py::dict measure_buffer(const py::buffer& data, const py::bytes& name, bool raw,
                        int64_t header_bytes, bool swap, int follow, int lead, bool convert,
                        bool checksums, int threads, const py::object& progress,
                        const TimelineArgs& timeline, const ExcerptArgs& excerpt) {
  // A contiguous view of the bytes, held until the measurement has ended.
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
    throw py::error_already_set();
  }
  struct Release {
    Py_buffer* view;
    ~Release() { PyBuffer_Release(view); }
  } release{&view};
  const std::string input_name = name;
  const void* bytes = view.buf;
  const auto size = static_cast<std::size_t>(view.len);
  // Bytes are not known to be short: a compressed file's few bytes may hold hours of silence.
  return finish(make_options(raw, header_bytes, swap, follow, lead, convert, checksums, threads,
                             timeline, excerpt),
                progress, 0, [&](const stereo_ratio::Options& options) {
                  return stereo_ratio::measure_file_bytes(bytes, size, input_name, options);
                });
}

// A file measured as the tool measures it for its tables: (its -f jsonl row
// as text, with path as its file; None, or Failure's arguments when it was
// not measured). The file is read from path, or when data is not None, data
// holds its bytes (path is then only its name). stop: a StopFlag or None; a
// measurement stopped (by it or by Ctrl-C) raises Failure as measure_path does.
py::tuple measure_row(const py::bytes& path, const py::object& data, bool raw, int64_t header_bytes,
                      bool swap, int follow, int lead, bool convert, bool checksums, int threads,
                      const TimelineArgs& timeline, const ExcerptArgs& excerpt,
                      const py::object& stop, const py::object& file_stat,
                      const py::object& label) {
  const std::string file_path = path;
  // The file as the row and any error name it: the path as the caller gave it, where the path
  // opened is another (a cluster's worker opens its absolute form).
  const std::string shown = label.is_none() ? file_path : std::string(label.cast<py::bytes>());
  std::atomic<bool>* shared = stop.is_none() ? nullptr : &stop.cast<StopFlag&>().raised;
  const stereo_ratio::Options options = make_options(raw, header_bytes, swap, follow, lead, convert,
                                                     checksums, threads, timeline, excerpt);
  stereo_ratio::Measurement measurement;
  if (data.is_none()) {
    measurement = measure_interruptibly(
        options, py::none(), 0,
        [&](const stereo_ratio::Options& given) {
          return stereo_ratio::measure_file(file_path, given);
        },
        shared);
  } else {
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
      throw py::error_already_set();
    }
    struct Release {
      Py_buffer* view;
      ~Release() { PyBuffer_Release(view); }
    } release{&view};
    const void* bytes = view.buf;
    const auto size = static_cast<std::size_t>(view.len);
    measurement = measure_interruptibly(
        options, py::none(), 0,
        [&](const stereo_ratio::Options& given) {
          return stereo_ratio::measure_file_bytes(bytes, size, file_path, given);
        },
        shared);
  }
  if (!measurement.ok() && !label.is_none()) measurement.mutable_error().set_input_name(shown);
  if (measurement.error().code() == stereo_ratio::ErrorCode::kCancelled) {
    raise_failure(measurement.error());
  }
  // Bytes sent from the file: the file as the sender opened it, as the tool's row has it.
  if (!file_stat.is_none() && measurement.ok()) {
    const py::tuple stat = file_stat.cast<py::tuple>();
    measurement.mutable_result().mutable_input().set_file_size(stat[0].cast<int64_t>());
    measurement.mutable_result().mutable_input().set_file_mtime_ns(stat[1].cast<int64_t>());
  }
  const bool referenced = options.reference() != stereo_ratio::ReferenceCoder::kNone;
  return py::make_tuple(
      measured_row(shown, measurement, options.explain(), referenced),
      measurement.ok() ? py::object(py::none()) : py::object(failure_args(measurement.error())),
      table_lines(shown, measurement, options.explain(), referenced));
}

// The audio_md5 of a file's frames as a measurement with these options reads them, nothing
// measured; None when the file cannot be read so.
py::object digest_path(const py::bytes& path, bool raw, int64_t header_bytes, bool swap, int follow,
                       int lead, bool convert, bool checksums, int threads,
                       const TimelineArgs& timeline, const ExcerptArgs& excerpt) {
  stereo_ratio::Options options = make_options(raw, header_bytes, swap, follow, lead, convert,
                                               checksums, threads, timeline, excerpt);
  options.set_digest_only(true);
  const std::string file_path = path;
  stereo_ratio::Measurement measurement;
  {
    py::gil_scoped_release unlocked;
    measurement = stereo_ratio::measure_file(file_path, options);
  }
  if (!measurement.ok()) return py::none();
  return py::str(measurement.result().audio_md5());
}

// The line a table of format ("tsv", "csv", "jsonl") begins with for rows measured with these
// options, saying what made them.
std::string provenance_of_options(bool raw, int64_t header_bytes, bool swap, int follow, int lead,
                                  bool convert, bool checksums, int threads,
                                  const TimelineArgs& timeline, const ExcerptArgs& excerpt,
                                  const std::string& format) {
  return app::output::table_provenance(make_options(raw, header_bytes, swap, follow, lead, convert,
                                                    checksums, threads, timeline, excerpt),
                                       format);
}

// The tool itself, on these arguments (argv[0] included), as a process runs it.
int run_command_line(const std::vector<std::string>& arguments) {
  std::vector<std::string> owned = arguments;
  std::vector<char*> argv;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  py::gil_scoped_release unlocked;
  return app::run_program(static_cast<int>(owned.size()), argv.data());
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The measurement and the tool, for the stereo_ratio package; use that.";
  module.attr("version") = stereo_ratio::version();
  failure_type = PyErr_NewException("stereo_ratio._core.Failure", nullptr, nullptr);
  if (failure_type == nullptr) throw py::error_already_set();
  module.attr("Failure") = py::reinterpret_borrow<py::object>(failure_type);
  bind_table_rows(module);

  // The timeline's, the ladder's and the reference coder's arguments, (timeline,
  // segment_frames, default_sample_rate, explain, reference, reference_setting), come last.
  py::class_<TimelineArgs>(module, "TimelineArgs")
      .def(py::init([](bool timeline, int32_t segment_frames, int32_t default_sample_rate,
                       bool explain, std::string reference, std::string reference_setting) {
             return TimelineArgs{timeline, segment_frames,       default_sample_rate,
                                 explain,  std::move(reference), std::move(reference_setting)};
           }),
           py::arg("timeline"), py::arg("segment_frames"), py::arg("default_sample_rate"),
           py::arg("explain"), py::arg("reference") = "", py::arg("reference_setting") = "");
  // Whether the library has the reference coders.
  module.attr("reference_available") = stereo_ratio::reference_available();
  // The excerpt's places, (skip, until) as the tool spells them ("" for the default), come
  // after them.
  py::class_<ExcerptArgs>(module, "ExcerptArgs")
      .def(py::init([](std::string skip, std::string until) {
        return ExcerptArgs{std::move(skip), std::move(until)};
      }));
  // Whether text is a place as the tool spells it, and where it counts from:
  // "start", "end" or "skip"; None when it is none.
  module.def("place_from", [](const std::string& text) -> py::object {
    stereo_ratio::Place place;
    if (!stereo_ratio::parse_place(text, place)) return py::none();
    switch (place.from) {
      case stereo_ratio::Place::From::kStart:
        return py::str("start");
      case stereo_ratio::Place::From::kEnd:
        return py::str("end");
      case stereo_ratio::Place::From::kSkip:
        break;
    }
    return py::str("skip");
  });
  module.def("measure_arrays", &measure_arrays, py::arg("follow"), py::arg("lead"), py::arg("swap"),
             py::arg("convert"), py::arg("checksums"), py::arg("threads"), py::arg("progress"),
             py::arg("timeline"), py::arg("excerpt"));
  module.def("measure_path", &measure_path, py::arg("path"), py::arg("raw"),
             py::arg("header_bytes"), py::arg("swap"), py::arg("follow"), py::arg("lead"),
             py::arg("convert"), py::arg("checksums"), py::arg("threads"), py::arg("progress"),
             py::arg("timeline"), py::arg("excerpt"));
  module.def("measure_buffer", &measure_buffer, py::arg("data"), py::arg("name"), py::arg("raw"),
             py::arg("header_bytes"), py::arg("swap"), py::arg("follow"), py::arg("lead"),
             py::arg("convert"), py::arg("checksums"), py::arg("threads"), py::arg("progress"),
             py::arg("timeline"), py::arg("excerpt"));
  module.def("run_command_line", &run_command_line, py::arg("arguments"));
  py::class_<StopFlag, std::shared_ptr<StopFlag>>(module, "StopFlag")
      .def(py::init<>())
      .def("set", [](StopFlag& flag) { flag.raised = true; })
      .def("is_set", [](const StopFlag& flag) { return flag.raised.load(); });
  module.def("digest_path", &digest_path, py::arg("path"), py::arg("raw"), py::arg("header_bytes"),
             py::arg("swap"), py::arg("follow"), py::arg("lead"), py::arg("convert"),
             py::arg("checksums"), py::arg("threads"), py::arg("timeline"), py::arg("excerpt"));
  module.def("table_provenance", &provenance_of_options, py::arg("raw"), py::arg("header_bytes"),
             py::arg("swap"), py::arg("follow"), py::arg("lead"), py::arg("convert"),
             py::arg("checksums"), py::arg("threads"), py::arg("timeline"), py::arg("excerpt"),
             py::arg("format"));
  module.def("measure_row", &measure_row, py::arg("path"), py::arg("data"), py::arg("raw"),
             py::arg("header_bytes"), py::arg("swap"), py::arg("follow"), py::arg("lead"),
             py::arg("convert"), py::arg("checksums"), py::arg("threads"), py::arg("timeline"),
             py::arg("excerpt"), py::arg("stop"), py::arg("file_stat") = py::none(),
             py::arg("label") = py::none());
}
