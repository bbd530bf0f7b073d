// differences.test.js - differences over time (differences.js): a file's figures per segment,
// both channels' from each channel's, and any two of them set against each other segment by
// segment, with the words for their gaps.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {records, differences, likeness} = require('./load.js');

// A file of three segments of 4 frames at 4 Hz (its last holding 2), with --explain's figures
// per segment (json34's shape) and the reference coder; cut: the frame at which the lead
// channel's coding stopped (the timeline then ends with the segment holding it).
function explained(cut) {
  const segments = cut === undefined ? 3 : 2;
  const timeline = {
    sample_rate: 4, segment_frames: 4, first_frame: [0, 4, 8],
    lead: {stream_bytes: [2, 4, 1].slice(0, segments), coded_values: [3, 4, 2].slice(0, segments),
           bits_per_value: [16 / 3, 8, 4].slice(0, segments), rms_dbfs: [-3, -3, -3]},
    follow: {stream_bytes: [1, 2, 1], coded_values: [3, 4, 2], bits_per_value: [8 / 3, 4, 4],
             rms_dbfs: [-3, -3, -3]},
  };
  const rung = (r) => ({rung: 'R' + r, title: 'rung ' + r, ideal_bits_per_value: 1, unsolved: 0,
                        out_of_range_index: null});
  const channel = (shift) => ({
    rungs: [0, 1, 2, 3, 4, 5].map(rung),
    segment_bits_per_value: {R0: [16, 16, 16], R1: [8, 8, 8], R2: [6, 6, 6],
                             R3: [5 + shift, 4 + shift, null], R4: [4 + shift, 6, null],
                             R5: [3 + shift, 5, null], r4_residuals: [2, 2, 2]},
    segment_unsolved: [0, 0, 0],
    segment_entropy_bits_per_value: {R3: [4, 3, 2], R4: [3, 2, 1]},
  });
  const analysis = {
    frames: 10, timeline: timeline,
    lead: {coded_values: cut === undefined ? 9 : cut - 1, bits_per_value: 6},
    follow: {coded_values: 9, bits_per_value: 3.5},
    explain: {per_segment: true, lead: channel(0), follow: channel(1),
              correlation: [0.5, -1, 1], side_rms_dbfs: [-20, -10, null]},
    reference: {coder: 'wavpack', setting: 'hh', library: 'libwavpack', version: '5.6.0',
                vendor: 'libwavpack 5.6.0', bytes: 9, bits_per_value: 3.6, ratio: 0.225,
                segment_bits_per_value: [3, 4, 3.5]},
  };
  return records.file_record({
    row: {file: 'x.wav', status: cut === undefined ? 'ok' : 'cut', error: '', container: 'wav',
          frames: 10, first_frame: 0, input_frames: 10, lead_ratio: 0.4, follow_ratio: 0.2,
          lead_bits_per_value: 6, follow_bits_per_value: 3.5},
    lead_ratio_text: '0.400000', follow_ratio_text: '0.200000', analysis: analysis,
    sample_rate: 4,
  }, 0);
}

test('a file\'s figures per segment, both channels\' from each channel\'s', () => {
  const figures = differences.segment_figures(explained());
  assert.deepEqual(figures.map((f) => [f.key, f.name]), [
    ['coded', 'as coded'], ['R0', 'R0'], ['R1', 'R1'], ['R2', 'R2'], ['R3', 'R3'], ['R4', 'R4'],
    ['R5', 'R5'], ['r4_residuals', 'R4 residuals'], ['entropy_R3', 'R3 entropy'],
    ['entropy_R4', 'R4 entropy'], ['reference', 'wavpack -hh']]);
  const by = (key) => figures.find((f) => f.key === key);
  // As coded: both channels' bytes over their values; a rung: the mean, null where either is.
  assert.deepEqual(by('coded').both, [8 * 3 / 6, 8 * 6 / 8, 8 * 2 / 4]);
  assert.deepEqual(by('R3').both, [5.5, 4.5, null]);
  // The reference coder codes both channels together: no channel's figure.
  assert.deepEqual([by('reference').lead, by('reference').both], [null, [3, 4, 3.5]]);
  // A channel cut short: both channels' as coded ends with the segment before its cut's.
  assert.deepEqual(differences.segment_figures(explained(6))[0].both, [4, null, null]);
});

test('two figures set against each other, segment by segment, each channel and both', () => {
  const file = explained();
  const figures = differences.segment_figures(file);
  const by = (key) => figures.find((f) => f.key === key);
  assert.deepEqual(differences.first_pair(figures), ['R3', 'R4']);
  const series = differences.difference_series(file, by('R3'), by('R4'));
  assert.deepEqual(series.map((s) => [s.label, s.per_segment]), [
    ['lead: R4 \u2212 R3 (solid)', [-1, 2, null]],
    ['follow: R4 \u2212 R3 (dashed)', [-1, 1, null]],
    ['both channels: R4 \u2212 R3 (dotted)', [-1, 1.5, null]],
  ]);
  assert.deepEqual(differences.difference_causes(file, series, by('R3'), by('R4')), [
    'the lead channel\'s line has no figure in the segment at 0:02.000, where one of the two ' +
    'has none (a segment that coded nothing, a channel past its cut)',
    'the follow channel\'s line has no figure in the segment at 0:02.000, where one of the two ' +
    'has none (a segment that coded nothing, a channel past its cut)',
    'the both-channels line has no figure in the segment at 0:02.000, where one of the two ' +
    'has none (a segment that coded nothing, a channel past its cut)']);
  // Against the reference coder: both channels alone.
  const gap = differences.difference_series(file, by('R5'), by('reference'));
  assert.deepEqual(gap.map((s) => s.per_segment), [[], [], [-0.5, -1, null]]);
  assert.deepEqual(differences.difference_causes(file, gap, by('R5'), by('reference')), [
    'wavpack -hh codes both channels together: only the both-channels line',
    'the both-channels line has no figure in the segment at 0:02.000, where one of the two ' +
    'has none (a segment that coded nothing, a channel past its cut)']);
});

test('channels in anti-phase are a band of their own, named as identical ones are', () => {
  const file = explained();
  assert.deepEqual(likeness.alike_bands(file), [{word: 'anti-phase', first: 1, last: 1},
                                                {word: 'identical', first: 2, last: 2}]);
  assert.equal(likeness.anti_phase_text(file, likeness.alike_bands(file)),
               'In anti-phase: the channels are in anti-phase in the segment at 0:01.000, a ' +
               'correlation of \u22121, the one channel the other inverted (shaded, marked ' +
               '"anti-phase").');
});
