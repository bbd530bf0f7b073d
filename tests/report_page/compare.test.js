// compare.test.js - recordings compared on one time axis (compare.js, time_axis.js): each file's
// bits per value from its own start at its own rate, each line ending with its file or at its
// channel's cut, a row wherever any line steps or ends.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {records, compare, time_axis} = require('./load.js');

// A file's record (records.js) from its entry in the page's data: frames at rate, segments of
// segment frames, each channel's bits per value per segment and for the whole file; cut: the
// frame at which the follow channel's coding stopped. No timeline with segment null.
function recording(index, name, frames, rate, segment, lead, follow, cut) {
  const timeline = segment === null ? null : {
    sample_rate: rate, segment_frames: segment,
    first_frame: lead.map((_, s) => s * segment),
    lead: {bits_per_value: lead}, follow: {bits_per_value: follow},
  };
  const analysis = {
    frames: frames, timeline: timeline,
    lead: {coded_values: frames - 1, bits_per_value: 5.5},
    follow: {coded_values: cut === undefined ? frames - 1 : cut - 1, bits_per_value: 6.5},
  };
  return records.file_record({
    row: {file: name, status: cut === undefined ? 'ok' : 'cut', error: '', container: 'wav',
          frames: frames, first_frame: 0, input_frames: frames, lead_ratio: 0.5,
          follow_ratio: 0.6, lead_bits_per_value: 5.5, follow_bits_per_value: 6.5},
    lead_ratio_text: '0.500000', follow_ratio_text: '0.600000', analysis: analysis,
    sample_rate: rate,
  }, index);
}

// 2.5 s at 8000 Hz, segments of a second; 1.5 s at 4000 Hz, its follow channel cut at 1.25 s.
const long = recording(0, 'long.wav', 20000, 8000, 8000, [1, 2, 3], [4, 5, 6]);
const short = recording(2, 'short\t.wav', 6000, 4000, 4000, [7, 8], [9, 10], 5000);

test('two recordings on one axis: each from its start, each line to its own end', () => {
  const series = compare.compare_series([long, short]);
  assert.deepEqual(series.map((s) => s.label), [
    '1. long.wav, lead (solid, circles)', '1. long.wav, follow (dashed, circles)',
    '3. short\\t.wav, lead (solid, squares)', '3. short\\t.wav, follow (dashed, squares)']);
  assert.deepEqual(series.map((s) => s.colour), ['#0072B2', '#0072B2', '#D55E00', '#D55E00']);
  assert.deepEqual(time_axis.step_rows(series), [
    [0, 1, 4, 7, 9],
    [1, 2, 5, 8, 10],           // each file's second segment, at its own rate
    [1.25, 2, 5, 8, null],      // the short file's follow channel stops at its cut
    [1.5, 2, 5, null, null],    // the short file ends
    [2, 3, 6, null, null],
    [2.5, null, null, null, null],  // the long one ends: a last row for its last step
  ]);
});

test('a recording without a timeline is its whole-file figure up to its end', () => {
  const whole = recording(1, 'whole.raw', 3000, 1000, null);
  assert.deepEqual(time_axis.step_rows(compare.compare_series([whole, long])), [
    [0, 5.5, 6.5, 1, 4],
    [1, 5.5, 6.5, 2, 5],
    [2, 5.5, 6.5, 3, 6],
    [2.5, 5.5, 6.5, null, null],
    [3, null, null, null, null],
  ]);
  assert.deepEqual(compare.compare_causes([whole, long]), [
    'each recording\'s lines end with it: 2. whole.raw at 0:03.000, 1. long.wav at 0:02.500',
    '2. whole.raw has no timeline: its lines are its whole-file figures']);
});

test('one recording minus another: each from its start, a difference where both have one', () => {
  // The long file's segments (1 s at 8000 Hz) against the short one's (1 s at 4000 Hz, its
  // follow channel cut at 1.25 s): rows wherever either steps or ends.
  const a = compare.figure_lines(long, 'coded', false);
  const b = compare.figure_lines(short, 'coded', false);
  assert.deepEqual(compare.difference_rows(a, b), [
    [0, 6, 5],
    [1, 6, 5],
    [1.25, 6, null],     // the short file's follow channel stops at its cut
    [1.5, null, null],   // the short file ends, and the difference with it
  ]);
  // Without a timeline, a file's whole-file figures stand all along.
  const whole = recording(1, 'whole.raw', 3000, 1000, null);
  assert.deepEqual(compare.difference_rows(compare.figure_lines(whole, 'coded', false), a), [
    [0, 1 - 5.5, 4 - 6.5], [1, 2 - 5.5, 5 - 6.5], [2, 3 - 5.5, 6 - 6.5], [2.5, null, null]]);
});

test('a rung or the reference coder compared: named in each line, none for a file without', () => {
  // A file with R4's figures per segment and the reference coder's, and one without --explain.
  const first = recording(0, 'a.wav', 20000, 8000, 8000, [1, 2, 3], [4, 5, 6]);
  first.explain = {
    per_segment: true,
    lead: {rungs: [{rung: 'R4', title: 'refitted', unsolved: 3}],
           segment_bits_per_value: {R4: [1, 1, 1]}},
    follow: {rungs: [{rung: 'R4', title: 'refitted', unsolved: 0}],
             segment_bits_per_value: {R4: [2, 2, 2]}},
    reference: {coder: 'flac', setting: '5', library: 'libFLAC', version: '1.4.2',
                segment_bits_per_value: [2, 2.5, 3]},
  };
  const plain = recording(1, 'b.wav', 20000, 8000, 8000, [1, 2, 3], [4, 5, 6]);
  assert.deepEqual(compare.compare_figures([first, plain]).map((f) => f.key),
                   ['coded', 'R4', 'reference']);
  assert.deepEqual(compare.compare_series([first, plain], 'R4', 'R4').map((s) => s.label),
                   ['1. a.wav, lead R4 (solid, circles)', '1. a.wav, follow R4 (dashed, circles)']);
  assert.deepEqual(compare.compare_series([first, plain], 'reference', 'flac -5').map(
      (s) => [s.label, s.per_segment]),
                   [['1. a.wav, flac -5, both channels (dotted, circles)', [2, 2.5, 3]]]);
  // A rung's unsolved coefficients are said where its figures are shown.
  assert.deepEqual(compare.compare_causes([first, plain], 'R4'),
                   ['1. a.wav: R4 left coefficients unsolved (lead 3, follow 0)',
                    '2. b.wav has no such figures (measured without --explain, or without ' +
                    '--reference): no lines']);
});
