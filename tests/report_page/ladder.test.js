// ladder.test.js - the ladder's steps (ladder.js) down to the gap to a real coder: each step is
// to - from of its two stages, in bits per value and per cent of from, for each channel and both
// channels, for the table, the charts and the ladder's words; and the corpus's ladder, every
// file's values pooled (stages.js).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {ladder, stages} = require('./load.js');

// A channel's figures in an --analyze --explain document: R0..R4 (or R5)'s ideal cost, the
// coded cost and the values' entropy (binary fractions, so that every difference is exact);
// unsolved: a rung's unsolved coefficients by index.
function channel(ideal, coded, entropy, unsolved) {
  return {rungs: ideal.map((bits, r) => ({rung: 'R' + r, title: 'rung ' + r,
                                          ideal_bits_per_value: bits,
                                          unsolved: (unsolved || {})[r] || 0,
                                          out_of_range_index: null,
                                          coefficient_bits: r >= 4 ? 6400 : 0})),
          r4_residuals: {ideal_bits_per_value: ideal[4] === undefined ? null : ideal[4] - 1},
          coded_bits_per_value: coded, entropy_bits_per_value: entropy};
}
// Both channels' figures, as the document gives them (here the mean: as many values each).
function both(lead, follow) {
  const mean = (a, b) => (a === null || b === null ? null : (a + b) / 2);
  return {rungs: lead.rungs.map((rung, r) => ({rung: rung.rung, title: rung.title,
                                               ideal_bits_per_value: mean(
                                                   rung.ideal_bits_per_value,
                                                   follow.rungs[r].ideal_bits_per_value)})),
          r4_residuals: {ideal_bits_per_value: mean(lead.r4_residuals.ideal_bits_per_value,
                                                    follow.r4_residuals.ideal_bits_per_value)},
          coded: {bits_per_value: mean(lead.coded_bits_per_value, follow.coded_bits_per_value)},
          entropy: {bits_per_value: mean(lead.entropy_bits_per_value,
                                         follow.entropy_bits_per_value)}};
}
const kFlac = {coder: 'flac', setting: '8', library: 'libFLAC', version: '1.4.2',
               vendor: 'reference libFLAC 1.4.2 20221022', bytes: 3000, bits_per_value: 3,
               ratio: 0.1875, segment_bits_per_value: null};

// Written before R5, both channels and the reference: R0..R4 per channel.
const before = {
  per_segment: true,
  lead: channel([8, 5, 4.5, 4, 3.25], 4.25, 3.5),
  // Silent until R1, and R2 without a figure (a value too large for the model).
  follow: channel([0, 0, null, 2, 1.5], 2.125, 1.75),
};
// The gap: R5 and the reference coder, figures for both channels; the lead channel's R1 left
// two coefficients unsolved, R4 three in the follow channel.
const lead = channel([8, 5, 4.5, 4.5, 4.25, 3.75], 4.75, 4, {1: 2});
const follow = channel([8, 6, 5, 4, 3.5, 3.25], 4.125, 3.5, {4: 3});
const gap = {per_segment: true, lead: lead, follow: follow, both: both(lead, follow),
             reference: kFlac};

test('the table\'s steps are to - from, for each channel and both, null without a figure', () => {
  const fields = ladder.step_fields(before);
  assert.deepEqual(fields, Object.assign(fields, {
    lead_r0_r1: -3, follow_r0_r1: 0,
    lead_r1_r2: -0.5, follow_r1_r2: null,
    lead_r2_r3: -0.5, follow_r2_r3: null,
    lead_r3_r4: -0.75, follow_r3_r4: -0.5,
    lead_coder: 0.25, follow_coder: 0.125,   // as coded over R3 ideal
    lead_model: 0.5, follow_model: 0.25,     // R3 ideal over the entropy
    // No R5, no both channels' figures, no reference in this document.
    lead_r4_r5: null, both_r3_r4: null, both_r5_reference: null,
  }));
  assert.deepEqual(ladder.step_fields(gap), {
    lead_r0_r1: -3, follow_r0_r1: -2, both_r0_r1: -2.5,
    lead_r1_r2: -0.5, follow_r1_r2: -1, both_r1_r2: -0.75,
    lead_r2_r3: 0, follow_r2_r3: -1, both_r2_r3: -0.5,
    lead_r3_r4: -0.25, follow_r3_r4: -0.5, both_r3_r4: -0.375,   // the whole-file fit
    lead_r4_r5: -0.5, follow_r4_r5: -0.25, both_r4_r5: -0.375,   // the one static model
    both_r5_reference: -0.5,                                     // the coder codes both at once
    lead_coder: 0.25, follow_coder: 0.125, both_coder: 0.1875,
    lead_model: 0.5, follow_model: 0.5, both_model: 0.5,
  });
  // R4, R5 and the reference step need the figures per segment.
  const whole = ladder.step_fields(Object.assign({}, gap, {per_segment: false}));
  assert.deepEqual([whole.lead_r3_r4, whole.both_r4_r5, whole.both_r5_reference, whole.lead_r2_r3],
                   [null, null, null, 0]);
  // A file measured without --explain has every step's column, each without a figure.
  assert.ok(Object.values(ladder.step_fields(null)).every((value) => value === null));
});

test('a corpus shows the steps and figures some file has', () => {
  const steps = (explanations) => ladder.corpus_steps(explanations).map(
      (s) => s.key + ':' + s.figures.join(','));
  assert.deepEqual(steps([before]), [
    'r0_r1:lead,follow', 'r1_r2:lead,follow', 'r2_r3:lead,follow', 'r3_r4:lead,follow',
    'coder:lead,follow', 'model:lead,follow']);
  assert.deepEqual(steps([before, gap]), [
    'r0_r1:lead,follow,both', 'r1_r2:lead,follow,both', 'r2_r3:lead,follow,both',
    'r3_r4:lead,follow,both', 'r4_r5:lead,follow,both', 'r5_reference:both',
    'coder:lead,follow,both', 'model:lead,follow,both']);
  // The reference coder's step named by its coder, where the files share one.
  assert.equal(ladder.corpus_steps([before, gap])[5].name, 'R5\u2192flac -8');
});

test('the ladder runs down to the reference coder, its step from the last rung shown', () => {
  const shown = (e) => ladder.shown_stages(e).map((s) => [s.key, s.name, s.from || null]);
  assert.deepEqual(shown(gap), [
    ['raw', '16 bits', null], ['R0', 'R0', 'raw'], ['R1', 'R1', 'R0'], ['R2', 'R2', 'R1'],
    ['R3', 'R3 ideal', 'R2'], ['R4', 'R4', 'R3'], ['R5', 'R5', 'R4'],
    ['reference', 'flac -8', 'R5'], ['coded', 'R3 as coded', 'R3'],
    ['entropy', 'R3 entropy', 'entropy']]);
  assert.equal(ladder.shown_stages(gap)[7].title, 'libFLAC 1.4.2');
  // Without segments: no R4, no R5; the reference then comes from R3.
  const whole = Object.assign({}, gap, {per_segment: false});
  assert.deepEqual(shown(whole).slice(4, 7),
                   [['R3', 'R3 ideal', 'R2'], ['reference', 'flac -8', 'R3'],
                    ['coded', 'R3 as coded', 'R3']]);
  assert.deepEqual(shown(before).map((s) => s[0]),
                   ['raw', 'R0', 'R1', 'R2', 'R3', 'R4', 'coded', 'entropy']);
});

test('the ladder says each step in bits per value and per cent of where it comes from', () => {
  const file = (explanation, cut) => ({explain: explanation, lead_cut: null, follow_cut: cut});
  const stage = (e, key) => ladder.shown_stages(e).find((s) => s.key === key);
  for (const [explanation, figure, key, full, compact] of [
    [before, 'lead', 'R0', '16\u2192R0 \u22128.00 bits/value (\u221250.0%)', '\u22128.00 (\u221250.0%)'],
    [before, 'lead', 'R1', 'R0\u2192R1 \u22123.00 bits/value (\u221237.5%)', '\u22123.00 (\u221237.5%)'],
    [before, 'lead', 'R4', 'R3\u2192R4 \u22120.750 bits/value (\u221218.8%)', '\u22120.750 (\u221218.8%)'],
    [before, 'lead', 'coded', 'coder overhead +0.250 bits/value (+6.25%)', '+0.250 (+6.25%)'],
    // From the entropy to R3 ideal, not the other way round.
    [before, 'lead', 'entropy', 'model overhead +0.500 bits/value (+14.3%)', '+0.500 (+14.3%)'],
    // No per cent of nothing; no step from or to a stage without a figure.
    [before, 'follow', 'R1', 'R0\u2192R1 0.00 bits/value (\u2014)', '0.00 (\u2014)'],
    [before, 'follow', 'R2', 'R1\u2192R2: no figure', null],
    // A channel cut short was coded only up to its cut, and both channels' coded figure with it.
    [before, 'follow', 'coded', 'coder overhead: not comparable, coded only up to frame 10',
     'not comparable, coded only up to frame 10'],
    [gap, 'both', 'coded', 'coder overhead: not comparable, coded only up to frame 10', null],
    // The gap: the whole-file fit, the static model, what the scheme's form still misses.
    [gap, 'follow', 'R5', 'R4\u2192R5 \u22120.250 bits/value (\u22127.14%)', null],
    [gap, 'both', 'reference', 'R5\u2192flac -8 \u22120.500 bits/value (\u221214.3%)',
     '\u22120.500 (\u221214.3%)'],
    // The reference coder codes both channels at once: no channel's figure of its own.
    [gap, 'lead', 'reference', 'R5\u2192flac -8: both channels only, coded together',
     'both channels only, coded together'],
    // The lead channel's predictor is the same on R2 and R3: its step is its share of the
    // model; the follow channel's and both channels' are the rung's.
    [gap, 'lead', 'R3', 'R2\u2192R3 0.00 bits/value (0.0%): its share of the one model',
     '0.00 (0.0%), share of the model'],
    [gap, 'both', 'R3', 'R2\u2192R3 \u22120.500 bits/value (\u221210.5%)', null],
    // A rung that left coefficients unsolved says so beside its figure.
    [gap, 'lead', 'R1', 'R0\u2192R1 \u22123.00 bits/value (\u221237.5%); 2 unsolved', null],
    [gap, 'follow', 'R4', 'R3\u2192R4 \u22120.500 bits/value (\u221212.5%); 3 unsolved',
     '\u22120.500 (\u221212.5%); 3 unsolved'],
    [gap, 'both', 'R4', 'R3\u2192R4 \u22120.375 bits/value (\u22128.82%); 3 unsolved',
     '\u22120.375 (\u22128.82%); 3 unsolved'],
  ]) {
    const record = file(explanation, key === 'coded' ? 10 : null);
    const what = `${figure} ${key}${explanation === gap ? ' (gap)' : ''}`;
    assert.equal(ladder.ladder_step_text(record, figure, stage(explanation, key)), full, what);
    if (compact === null) continue;
    assert.equal(ladder.ladder_step_text(record, figure, stage(explanation, key), true), compact,
                 `${what}, compact`);
  }
});

test('the ladder\'s table has a row per stage and R4\'s residuals alone after R4', () => {
  const rows = ladder.ladder_rows({explain: gap, lead_cut: null, follow_cut: null});
  assert.deepEqual(rows.map((row) => row[0]), [
    '16 bits the raw size', 'R0 rung 0', 'R1 rung 1', 'R2 rung 2', 'R3 ideal rung 3', 'R4 rung 4',
    'R4 residuals alone, without the coefficients: no code length', 'R5 rung 5',
    'flac -8 libFLAC 1.4.2', 'R3 as coded the printed ratio', 'R3 entropy of the coded values']);
  // stage | lead, its step | follow, its step | both, its step | unsolved
  assert.deepEqual(rows[6], ['R4 residuals alone, without the coefficients: no code length',
                             '3.250000', '', '2.500000', '', '2.875000', '', '']);
  assert.deepEqual(rows[8].slice(1), ['\u2014', 'R5\u2192flac -8: both channels only, coded ' +
                                      'together', '\u2014', 'R5\u2192flac -8: both channels ' +
                                      'only, coded together', '3.000000',
                                      'R5\u2192flac -8 \u22120.500 bits/value (\u221214.3%)', '']);
  assert.equal(rows[2][7], 'lead 2, follow 0');
  assert.equal(rows[5][7], 'lead 0, follow 3');
  assert.deepEqual(ladder.ladder_header(before), [
    'stage', 'lead bits per value', 'lead: the step to it', 'follow bits per value',
    'follow: the step to it', 'unsolved coefficients']);
});

test('the corpus\'s ladder pools every file\'s values, a figure where every file has it', () => {
  // Two files of 5 and 13 frames (4 and 12 values a channel, 10 and 26 values for the
  // reference); the first file's values count a quarter.
  const record = (index, frames, explanation, cut) => ({
    index: index, file: 'f' + index, explain: explanation, lead_cut: cut || null,
    follow_cut: null, analysis: {frames: frames, lead: {coded_values: frames - 1},
                                 follow: {coded_values: frames - 1}}});
  const other = {per_segment: true, lead: channel([16, 9, 8.5, 8.5, 8.25, 8.75], 8.75, 8),
                 follow: channel([16, 10, 9, 8, 7.5, 7.25], 8.125, 7.5),
                 reference: Object.assign({}, kFlac, {bytes: 13})};
  other.both = both(other.lead, other.follow);
  const files = [record(0, 5, gap), record(1, 13, other), {index: 2, explain: null}];
  const pooled = stages.pooled_record(files).explain;
  assert.equal(pooled.lead.rungs[1].ideal_bits_per_value, (5 * 4 + 9 * 12) / 16);
  assert.equal(pooled.follow.rungs[5].ideal_bits_per_value, (3.25 * 4 + 7.25 * 12) / 16);
  assert.equal(pooled.both.rungs[4].ideal_bits_per_value, (3.875 * 8 + 7.875 * 24) / 32);
  assert.equal(pooled.lead.coded_bits_per_value, (4.75 * 4 + 8.75 * 12) / 16);
  assert.equal(pooled.lead.rungs[1].unsolved, 2);
  // The reference coder: the bytes summed, over 2 values a frame.
  assert.deepEqual([pooled.reference.bytes, pooled.reference.bits_per_value],
                   [3013, 8 * 3013 / 36]);
  // A channel cut short leaves the corpus without a coded figure; a file without the reference
  // (or another coder) without the reference's.
  const cut = stages.pooled_record([record(0, 5, gap, 3), record(1, 13, other)]).explain;
  assert.deepEqual([cut.lead.coded_bits_per_value, cut.both.coded.bits_per_value,
                    cut.follow.coded_bits_per_value === null],
                   [null, null, false]);
  const without = Object.assign({}, other, {reference: null});
  assert.equal(stages.pooled_record([record(0, 5, gap), record(1, 13, without)]).explain.reference,
               null);
  // A file written before R5 leaves the corpus's ladder at R4, without both channels.
  const older = stages.pooled_record([record(0, 5, gap), record(1, 13, before)]).explain;
  assert.deepEqual([older.lead.rungs.length, older.both], [5, null]);
});
