// stereo_ratio_module.cpp - the Python module stereo_ratio: a thin binding over the public API.
//
// Read me first:
// - Arrays are measured in place. A C-contiguous int16 array goes to
//   measure_frames as it is; an (n, 2) array whose columns are each contiguous
//   (Fortran order) goes to measure_channels; only other layouts, a byte-swapped
//   dtype or an unaligned buffer are copied first. The arrays stay referenced
//   by this frame while the GIL is released, so their memory outlives the call.
// - The GIL is released for the whole measurement; nothing Python is touched
//   until it is taken back.
// - Library messages and paths are bytes; they become str with UTF-8 and
//   surrogateescape, as os.fsdecode does, so an undecodable path survives.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"

namespace py = pybind11;

namespace {

// numpy's NPY_ARRAY_ALIGNED, which pybind11 does not name.
constexpr int kArrayAligned = 0x0100;

// Returns an owned str or throws the Python error that decoding left behind. It creates a Python
// object, so it must run with the GIL held. measure_without_gil therefore raises its errors after
// the released block.
py::str decode_text(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  // A null return means CPython has already set an exception. error_already_set picks that one up,
  // so no new message is made here.
  if (decoded == nullptr) throw py::error_already_set();
  // PyUnicode_DecodeUTF8 hands back a new reference. Stealing takes it over as it is, whereas
  // borrowing would add a second count and leak the string.
  return py::reinterpret_steal<py::str>(decoded);
}

// str(obj), as Python prints it.
std::string text_of(const py::handle& obj) { return py::str(obj).cast<std::string>(); }

// Raises the library's error as the matching Python exception, with its message.
[[noreturn]] void raise_error(const stereo_ratio::Error& error) {
  // ValueError is the starting choice, and the two cases below replace it. The codes that keep it
  // are still listed, with no default label, so that a compiler that checks switches over enums
  // can point out a newly added code.
  PyObject* type = PyExc_ValueError;
  switch (error.code) {
    case stereo_ratio::ErrorCode::kCannotRead:
      type = PyExc_OSError;
      break;
    case stereo_ratio::ErrorCode::kOutOfMemory:
      type = PyExc_MemoryError;
      break;
    case stereo_ratio::ErrorCode::kNone:
    case stereo_ratio::ErrorCode::kInvalidArgument:
    case stereo_ratio::ErrorCode::kInvalidInput:
      break;
  }
  // The message becomes a str before the exception is set, so a failure to decode surfaces as its
  // own error. PyErr_SetObject takes its own reference, which is why the temporary str may die at
  // the end of this statement.
  PyErr_SetObject(type, decode_text(error.message).ptr());
  throw py::error_already_set();
}

// Both array entry points and measure_path call this first, so a negative thread count is reported
// before any array or path is looked at. Zero passes through unchanged and no upper limit is
// applied here. Fields not set here keep the defaults of Options; measure_path then fills in more
// of them.
stereo_ratio::Options make_options(bool swap, bool checksums, int threads) {
  if (threads < 0) throw py::value_error("threads must be 0 (as many as may run) or more");
  stereo_ratio::Options options;
  options.swap_channels = swap;
  options.checksums = checksums;
  options.threads = threads;
  return options;
}

// The array behind obj, refused unless it holds 16-bit signed integers.
py::array int16_array(const py::handle& obj, const char* what) {
  // Nothing is converted at this point: a list of ints is refused with TypeError, not turned into
  // an array, so a caller never gets a silent change of type or an unexpected copy.
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error(std::string(what) + " must be a numpy array of dtype int16, not " +
                         text_of(py::type::handle_of(obj).attr("__name__")));
  }
  // Borrowing adds a reference to the caller's own array, so the result shares its buffer and
  // keeps it alive for as long as the caller of this function holds it.
  auto array = py::reinterpret_borrow<py::array>(obj);
  const py::dtype dtype = array.dtype();
  // Kind and size say nothing of byte order, so a big-endian int16 array passes on a little-endian
  // machine and is copied later, when readable_in_place says no. uint16 has kind 'u' and int32 has
  // 4 bytes, so both are refused.
  if (dtype.kind() != 'i' || dtype.itemsize() != 2) {
    throw py::type_error(std::string(what) + " must have dtype int16, not " + text_of(dtype) +
                         " (convert it first if no value is lost, e.g. with .astype(numpy.int16))");
  }
  return array;
}

// Whether the array's int16 values can be read in place from its buffer.
bool readable_in_place(const py::array& array) {
  // The dtype comparison takes in byte order, which the check in int16_array leaves out. Strides
  // are not judged here: a sliced array can pass, so callers must test contiguity themselves
  // before they walk a plain pointer.
  return array.dtype().equal(py::dtype::of<int16_t>()) && (array.flags() & kArrayAligned) != 0;
}

// A C-ordered, aligned, native int16 copy.
py::array c_order_copy(const py::array& array) {
  // astype copies by default even when dtype and order already match, so the result has its own
  // buffer with values side by side. The caller has to hold the returned array for as long as it
  // uses a pointer into it.
  return array.attr("astype")(py::dtype::of<int16_t>(), "C");
}

// The pointer borrows from the array and carries no stride. Call it on an array that passed
// readable_in_place or came from c_order_copy, and keep that array alive while the pointer is in
// use.
const int16_t* int16_data(const py::array& array) {
  return static_cast<const int16_t*>(array.data());
}

// Runs measure() with the GIL released, then raises its error or returns its result. Every
// entry point measures through here, so the one test that needs the GIL free covers them all.
template <typename Measure>
stereo_ratio::Result measure_without_gil(const Measure& measure) {
  // Declared outside the block so that the outcome is still there once the GIL is back. measure()
  // may touch plain C++ data but no Python object.
  stereo_ratio::Measurement measurement;
  {
    // The destructor takes the GIL back at the closing brace, also when measure() throws, so
    // pybind11 can turn a C++ exception into a Python one with the lock held.
    py::gil_scoped_release unlocked;
    measurement = measure();
  }
  // This has to stay below the block, since raise_error creates Python objects. It does not
  // return, so the line after it sees a successful measurement.
  if (!measurement.ok()) raise_error(measurement.error);
  // The result is a member of a local, not the local itself, so a plain return would copy its
  // vectors and strings. The explicit move avoids that.
  return std::move(measurement.result);
}

stereo_ratio::Result measure_samples(const py::object& samples_object, bool swap, bool checksums,
                                     int threads) {
  const stereo_ratio::Options options = make_options(swap, checksums, threads);
  py::array samples = int16_array(samples_object, "samples");
  // ndim is tested first because shape(1) on a one-dimensional array would raise an index error in
  // place of this message. An empty (0, 2) array passes, and its frame count of 0 is left to the
  // library to judge.
  if (samples.ndim() != 2 || samples.shape(1) != 2) {
    throw py::value_error("samples must have shape (n, 2), one row per frame (follow, lead); got " +
                          text_of(py::tuple(samples.attr("shape"))));
  }
  const auto frame_count = static_cast<std::size_t>(samples.shape(0));
  // Strides count bytes while int16_t pointers count values, so this constant converts between
  // them. A C-ordered (1000, 2) array has strides (4, 2); a Fortran-ordered one has (2, 2000).
  constexpr py::ssize_t kValueBytes = 2;
  // Frames side by side, or each channel in one run (a transposed (2, n) array).
  const bool frames_contiguous = samples.strides(1) == kValueBytes &&
                                 (samples.strides(0) == 2 * kValueBytes || frame_count <= 1);
  // With one frame or none there is no run to speak of, so such an array is either taken as
  // contiguous frames or copied below.
  const bool channels_contiguous =
      !frames_contiguous && samples.strides(0) == kValueBytes && frame_count > 1;
  // Layout alone is not enough: a byte-swapped array with contiguous columns fails the first test
  // and falls through to the copy.
  if (readable_in_place(samples) && channels_contiguous) {
    const int16_t* follow = int16_data(samples);
    // The step between columns gives the start of the second one. For a Fortran-ordered (1000, 2)
    // array it is 2000 / 2 = 1000 values on. A slice of a longer array keeps the longer step, and
    // reversed columns give a negative one; both still land on column 1.
    const int16_t* lead = follow + samples.strides(1) / kValueBytes;
    return measure_without_gil(
        [&] { return stereo_ratio::measure_channels(follow, lead, frame_count, options); });
  }
  // Assigning to samples drops this frame's reference to the original and holds the copy instead,
  // so the copy lives until the measurement ends. The pointer below must be taken after this line,
  // or it would point into the old buffer.
  if (!readable_in_place(samples) || !frames_contiguous) samples = c_order_copy(samples);
  const int16_t* frames = int16_data(samples);
  return measure_without_gil(
      [&] { return stereo_ratio::measure_frames(frames, frame_count, options); });
}

// Returns the caller's own array when it can be read in place, otherwise a copy. The caller cannot
// tell which, and in both cases must hold the returned array while measuring.
py::array one_channel(const py::object& obj, const char* what) {
  py::array channel = int16_array(obj, what);
  if (channel.ndim() != 1) {
    throw py::value_error(std::string(what) + " must be one-dimensional; got shape " +
                          text_of(py::tuple(channel.attr("shape"))));
  }
  // With no element or one, the stride is never used to step, so its value does not matter. One
  // column of a C-ordered frame array has stride 4 and a reversed array has stride -2; both are
  // copied.
  const bool contiguous = channel.strides(0) == 2 || channel.shape(0) <= 1;
  return readable_in_place(channel) && contiguous ? channel : c_order_copy(channel);
}

// The two arrays are checked and, where needed, copied independently, so one may be read in place
// while the other is a copy.
stereo_ratio::Result measure_follow_lead(const py::object& follow_object,
                                         const py::object& lead_object, bool swap, bool checksums,
                                         int threads) {
  const stereo_ratio::Options options = make_options(swap, checksums, threads);
  const py::array follow = one_channel(follow_object, "follow");
  const py::array lead = one_channel(lead_object, "lead");
  // measure_channels receives one frame count for both pointers, so with unequal lengths the
  // shorter array would be read past its end.
  if (follow.shape(0) != lead.shape(0)) {
    throw py::value_error("follow and lead must have the same length; got " +
                          std::to_string(follow.shape(0)) + " and " +
                          std::to_string(lead.shape(0)));
  }
  const auto frame_count = static_cast<std::size_t>(follow.shape(0));
  // These pointers lead into the local arrays follow and lead, which may be copies that nothing
  // else refers to. The locals therefore have to outlive the measurement below.
  const int16_t* follow_data = int16_data(follow);
  const int16_t* lead_data = int16_data(lead);
  return measure_without_gil(
      [&] { return stereo_ratio::measure_channels(follow_data, lead_data, frame_count, options); });
}

constexpr const char* kChannelsType = "channels must be a (follow, lead) pair of channel numbers";

// A channel number counted from 1, as the tool's --channels takes it.
int channel_index(const py::handle& number) {
  // Python's bool is a subclass of int, so True passes as channel 1. A float or a numpy integer is
  // not an int and is refused.
  if (!py::isinstance<py::int_>(number)) throw py::type_error(kChannelsType);
  const auto value = py::reinterpret_borrow<py::int_>(number);
  // The comparison is made between Python ints, which have no size limit, so a number such as
  // 10**30 is caught here and the cast below stays within int.
  if (value < py::int_(1) || value > py::int_(std::numeric_limits<int>::max())) {
    throw py::value_error("channel " + text_of(value) + " asked for: channels are counted from 1");
  }
  // Python callers count from 1 and Options from 0, so channel 1 becomes index 0.
  return value.cast<int>() - 1;
}

stereo_ratio::Result measure_path(const py::object& path, bool raw, bool swap,
                                  const py::object& channels, bool convert, bool checksums,
                                  int threads) {
  stereo_ratio::Options options = make_options(swap, checksums, threads);
  options.input = raw ? stereo_ratio::InputKind::kRaw : stereo_ratio::InputKind::kAuto;
  options.convert_to_16_bit = convert;
  // None leaves both channel fields at their defaults in Options, which leaves the choice to the
  // library.
  if (!channels.is_none()) {
    // A str or bytes of length 2 is a sequence too. Without the bytes test, b"12" would yield the
    // ints 49 and 50 and be taken for channel numbers. The length is asked for last, once the
    // object is known to be a sequence.
    if (!py::isinstance<py::sequence>(channels) || py::isinstance<py::str>(channels) ||
        py::isinstance<py::bytes>(channels) || py::len(channels) != 2) {
      throw py::type_error(kChannelsType);
    }
    const auto pair = py::reinterpret_borrow<py::sequence>(channels);
    // The pair (2, 1) gives follow index 1 and lead index 0. Whether the file has such channels is
    // not known yet, so that is not checked here. The swap flag travels separately and does not
    // alter these two fields.
    options.follow_channel = channel_index(pair[0]);
    options.lead_channel = channel_index(pair[1]);
  }
  // os.fsencode takes str, bytes and os.PathLike, and encodes as the OS expects.
  const std::string file_path =
      py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  // The C library would stop reading the path at a NUL and open another file.
  if (file_path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  // file_path is a C++ copy of the encoded bytes, so the measurement can read it without the GIL
  // and without holding the caller's path object.
  return measure_without_gil([&] { return stereo_ratio::measure_file(file_path, options); });
}

// Builds a new list of Python floats at each call, so changing it in Python does not reach the C++
// vector. NaN entries are carried over as NaN.
py::object float_list(const std::vector<double>& values) {
  py::list list;
  for (const double value : values) list.append(value);
  return std::move(list);
}

// Feeds both Result.to_dict and the repr. The keys match the attribute names of the ChannelResult
// class, and their order here is the order the repr prints, because dicts keep insertion order.
py::dict channel_dict(const stereo_ratio::ChannelResult& channel) {
  py::dict dict;
  dict["ratio"] = channel.ratio;
  dict["stream_bytes"] = channel.stream_bytes;
  dict["verified"] = channel.verified;
  dict["mismatch_index"] = channel.mismatch_index;
  dict["coded_values"] = channel.coded_values;
  dict["cut_index"] = channel.cut_index;
  dict["defect"] = channel.defect;
  dict["coefficients"] = float_list(channel.coefficients);
  dict["residual_crc32"] = channel.residual_crc32;
  dict["stream_crc32"] = channel.stream_crc32;
  return dict;
}

py::dict model_entry_dict(const stereo_ratio::ModelEntry& entry) {
  py::dict dict;
  dict["visits"] = entry.visits;
  dict["stops"] = entry.stops;
  // Widened in the same way as the bit_probability property, so the dict and the attribute give
  // equal numbers.
  dict["bit_probability"] = static_cast<double>(entry.bit_probability);
  return dict;
}

py::dict input_dict(const stereo_ratio::InputInfo& input) {
  py::dict dict;
  // Assigning the std::string directly would decode it as strict UTF-8 and raise on a path with
  // other bytes; decode_text keeps such a path.
  dict["name"] = decode_text(input.name);
  dict["format"] = decode_text(input.format);
  dict["encoding"] = decode_text(input.encoding);
  dict["sample_rate"] = input.sample_rate;
  dict["bits"] = input.bits;
  dict["channels"] = input.channels;
  dict["follow_channel"] = input.follow_channel;
  dict["lead_channel"] = input.lead_channel;
  dict["converted"] = input.converted;
  return dict;
}

// The values are copied into plain Python objects, so the returned dict does not depend on the
// Result and stays valid after it is gone.
py::dict result_dict(const stereo_ratio::Result& result) {
  py::list model;
  for (const stereo_ratio::ModelEntry& entry : result.model) model.append(model_entry_dict(entry));
  py::dict dict;
  dict["frames"] = result.frames;
  dict["lead"] = channel_dict(result.lead);
  dict["follow"] = channel_dict(result.follow);
  dict["model"] = std::move(model);
  dict["checksums"] = result.checksums;
  dict["input"] = input_dict(result.input);
  return dict;
}

// "Name(key=repr, ...)" from the record's own dict, nested records abridged.
std::string record_repr(const char* name, const py::dict& fields) {
  // Gives text such as InputInfo(name='-', format='raw', ...), in the order of the dict.
  std::string text = std::string(name) + "(";
  bool first = true;
  for (const auto& field : fields) {
    if (!first) text += ", ";
    first = false;
    // repr puts quotes around strings and escapes lone surrogates, so a name with undecodable
    // bytes can still be turned into a UTF-8 std::string, where its plain str could not.
    text += text_of(field.first) + "=" + std::string(py::repr(field.second));
  }
  return text + ")";
}

std::string channel_repr(const stereo_ratio::ChannelResult& channel) {
  py::dict fields = channel_dict(channel);
  // channel_dict has just built this dict, so removing the key does not affect to_dict. pop has no
  // fallback value, so renaming the key there would make this line raise KeyError.
  fields.attr("pop")("coefficients");  // 25 or 26 numbers: attribute coefficients
  return record_repr("ChannelResult", fields);
}

}  // namespace

// Runs once on import. The name given here must match the extension's file name, because Python
// looks for an init function derived from it.
PYBIND11_MODULE(stereo_ratio, module) {
  module.doc() =
      "How well a stereo 16-bit recording compresses losslessly, measured exactly.\n\n"
      "measure() takes frames in memory, measure_file() a file; both return a Result\n"
      "and raise OSError (cannot read), ValueError (cannot be measured, bad\n"
      "arguments) or MemoryError with the tool's message. The GIL is released while\n"
      "measuring, so threads measure several recordings at once.";
  module.attr("__version__") = stereo_ratio::version();
  // The docstrings below give the signatures as a Python user writes them.
  py::options options;
  // The setting lasts as long as the options object, whose destructor restores the former state.
  // It has to stay in scope until the last definition below.
  options.disable_function_signatures();

  // No constructor is bound for this or the other three classes, so Python code gets instances
  // from a measurement but cannot create them. The name goes through decode_text for the same
  // reason as in input_dict.
  py::class_<stereo_ratio::InputInfo>(module, "InputInfo", "What was measured.")
      .def_property_readonly(
          "name", [](const stereo_ratio::InputInfo& info) { return decode_text(info.name); },
          "the path as given, '-' for standard input, '' for memory")
      .def_readonly("format", &stereo_ratio::InputInfo::format,
                    "'raw', 'memory', or the container: 'WAV', 'FLAC', 'AIFF', ...")
      .def_readonly("encoding", &stereo_ratio::InputInfo::encoding,
                    "'16-bit PCM', '24-bit PCM', '32-bit float', ...")
      .def_readonly("sample_rate", &stereo_ratio::InputInfo::sample_rate,
                    "0 when the input does not say (raw, memory)")
      .def_readonly("bits", &stereo_ratio::InputInfo::bits,
                    "bits per sample as stored (0 for a compressed encoding that has none)")
      .def_readonly("channels", &stereo_ratio::InputInfo::channels, "channels in the input")
      .def_readonly("follow_channel", &stereo_ratio::InputInfo::follow_channel,
                    "the input's channel measured as follow, counted from 0")
      .def_readonly("lead_channel", &stereo_ratio::InputInfo::lead_channel,
                    "the input's channel measured as lead, counted from 0")
      .def_readonly("converted", &stereo_ratio::InputInfo::converted,
                    "whether the samples were converted to 16 bits")
      .def("__repr__", [](const stereo_ratio::InputInfo& info) {
        return record_repr("InputInfo", input_dict(info));
      });

  // By the formula for ratio, 1000 frames coded in 1200 bytes give 1200 * 0.5 / 1000 = 0.6,
  // against 2000 raw bytes for one channel. The two index fields use 0 for "did not happen", so 0
  // is not a position there.
  py::class_<stereo_ratio::ChannelResult>(module, "ChannelResult", "One channel's figures.")
      .def_readonly("ratio", &stereo_ratio::ChannelResult::ratio,
                    "stream_bytes * 0.5 / frames: the coded size over the raw size")
      .def_readonly("stream_bytes", &stereo_ratio::ChannelResult::stream_bytes,
                    "the coded stream's length, its 7 closing bytes included")
      .def_readonly("verified", &stereo_ratio::ChannelResult::verified,
                    "values compared before the first difference: frames - 4 when all "
                    "matched (1 for 5 frames or fewer)")
      .def_readonly("mismatch_index", &stereo_ratio::ChannelResult::mismatch_index,
                    "the first index whose decoded value differed; 0 when all matched")
      .def_readonly("coded_values", &stereo_ratio::ChannelResult::coded_values,
                    "values coded in full: frames - 1, fewer when coding was cut short")
      .def_readonly("cut_index", &stereo_ratio::ChannelResult::cut_index,
                    "where coding had to stop (a value far longer than any the model "
                    "counted); 0 when every value was coded")
      .def_readonly("defect", &stereo_ratio::ChannelResult::defect,
                    "unknowns the least-squares solver left unsolved")
      .def_property_readonly(
          "coefficients",
          [](const stereo_ratio::ChannelResult& channel) {
            // Each access makes a fresh list, so code that reads many coefficients does better to
            // keep the list than to ask for the attribute in a loop.
            return float_list(channel.coefficients);
          },
          "the fitted predictor: 25 (lead) or 26 (follow) floats, NaN where unsolved")
      .def_readonly("residual_crc32", &stereo_ratio::ChannelResult::residual_crc32,
                    "CRC-32 of the values after prediction (with checksums=True)")
      .def_readonly("stream_crc32", &stereo_ratio::ChannelResult::stream_crc32,
                    "CRC-32 of the coded stream (with checksums=True)")
      .def("__repr__", &channel_repr);

  py::class_<stereo_ratio::ModelEntry>(module, "ModelEntry", "One bit position of the model.")
      .def_readonly("visits", &stereo_ratio::ModelEntry::visits)
      .def_readonly("stops", &stereo_ratio::ModelEntry::stops)
      .def_property_readonly(
          "bit_probability",
          [](const stereo_ratio::ModelEntry& entry) {
            return static_cast<double>(entry.bit_probability);
          },
          "the probability given to the bit symbol, a 32-bit float widened exactly")
      .def("__repr__", [](const stereo_ratio::ModelEntry& entry) {
        return record_repr("ModelEntry", model_entry_dict(entry));
      });

  py::class_<stereo_ratio::Result>(module, "Result", "What a measurement found.")
      .def_readonly("frames", &stereo_ratio::Result::frames)
      .def_readonly("lead", &stereo_ratio::Result::lead)
      .def_readonly("follow", &stereo_ratio::Result::follow)
      .def_property_readonly(
          "model",
          [](const py::object& self) {
            // Entries that refer into this Result, which they keep alive.
            const auto& result = self.cast<const stereo_ratio::Result&>();
            // The list is new on each access, though its entries are not copies. Appending to it
            // or clearing it leaves the Result unchanged.
            py::list model;
            for (const stereo_ratio::ModelEntry& entry : result.model) {
              // reference_internal needs the parent object to tie lifetimes together, which is why
              // the getter takes self as a py::object. One entry kept in Python is enough to keep
              // the whole Result alive.
              model.append(py::cast(entry, py::return_value_policy::reference_internal, self));
            }
            return model;
          },
          "the 24 bit positions of the model, in order")
      .def_readonly("checksums", &stereo_ratio::Result::checksums,
                    "whether the CRC-32 fields were computed")
      .def_readonly("input", &stereo_ratio::Result::input)
      .def("to_dict", &result_dict,
           "The result as plain dicts, lists, ints, floats, strs and bools (for json, csv, "
           "pandas); unsolved coefficients are NaN.")
      .def("__repr__", [](const stereo_ratio::Result& result) {
        // Put together by hand, not from to_dict, so that the model and the coefficients stay out
        // of the printed line. The flag is spelled True or False as Python would print it.
        return "Result(frames=" + std::to_string(result.frames) +
               ", lead=" + channel_repr(result.lead) + ", follow=" + channel_repr(result.follow) +
               ", checksums=" + (result.checksums ? "True" : "False") +
               ", input=" + record_repr("InputInfo", input_dict(result.input)) + ")";
      });

  // pybind11 tries overloads in the order they are defined. As the options are keyword-only, a
  // second positional array cannot be taken for swap, so measure(follow, lead) falls through to
  // the next overload. The arrays are accepted as plain objects, so a wrong type reaches
  // int16_array and gets its message, not pybind11's general one.
  module.def("measure", &measure_samples, py::arg("samples"), py::kw_only(),
             py::arg("swap") = false, py::arg("checksums") = false, py::arg("threads") = 0,
             R"(measure(samples, *, swap=False, checksums=False, threads=0) -> Result
measure(follow, lead, *, swap=False, checksums=False, threads=0) -> Result

Measures frames in memory. samples: a numpy int16 array of shape (n, 2), one
row per frame, column 0 the follow channel and column 1 the lead channel, as in
a file. Or two one-dimensional int16 arrays of n samples each. A C-contiguous
array (and each column of a Fortran-ordered one) is read in place, not copied,
and compared pass by pass with its first reading: an array that another thread
writes meanwhile raises OSError. swap exchanges the two channels.
checksums also computes the CRC-32 fields. threads: how many threads one
measurement may use, 0 for as many as may run.

Raises TypeError for a dtype other than int16 and ValueError for a wrong shape
or a recording that cannot be measured (fewer than 2 frames, a value after
prediction too large for the coder).)");
  // Has no docstring of its own because the text above describes both signatures.
  module.def("measure", &measure_follow_lead, py::arg("follow"), py::arg("lead"), py::kw_only(),
             py::arg("swap") = false, py::arg("checksums") = false, py::arg("threads") = 0);

  // path and channels are bound as plain objects, so measure_path does the checking itself. That
  // lets os.fsencode accept any path type it knows, and lets channels be None or any sequence of
  // two ints.
  module.def(
      "measure_file", &measure_path, py::arg("path"), py::kw_only(), py::arg("raw") = false,
      py::arg("swap") = false, py::arg("channels") = py::none(), py::arg("convert") = false,
      py::arg("checksums") = false, py::arg("threads") = 0,
      R"(measure_file(path, *, raw=False, swap=False, channels=None, convert=False, checksums=False, threads=0) -> Result

Measures the file at path (str, bytes or os.PathLike; "-" reads standard
input). An audio file (WAV, FLAC, AIFF, CAF, W64, RF64, ...) is recognised by
its content and decoded; any other file is read in the raw layout (a
64000-byte header, then frames of two signed 16-bit little-endian values,
follow first). raw=True always reads the raw layout. channels: a (follow,
lead) pair of the file's channel numbers counted from 1, as the tool's
--channels takes them; by default a two-channel file's first channel is follow
and its second lead. swap exchanges them after they were picked. convert
allows audio that is not 16-bit integer PCM, converted to 16 bits without
dither.

Raises OSError when the file cannot be opened or read, is not a regular file,
or changed while it was measured; ValueError when it cannot be measured or the
channels do not fit; MemoryError when memory runs out. The message is the
tool's, beginning with the path.)");
}
