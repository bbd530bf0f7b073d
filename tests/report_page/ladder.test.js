// ladder.test.js - the ladder's steps (ladder.js): each step is to - from of its two stages, in
// bits per value and per cent of from, for the table, the charts and the ladder's words.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {ladder} = require('./load.js');

// A channel's figures in an --analyze --explain document: R0..R4's ideal cost, the coded cost
// and the values' entropy (binary fractions, so that every difference is exact).
function channel(ideal, coded, entropy) {
  return {rungs: ideal.map((bits, r) => ({rung: 'R' + r, title: 'rung ' + r,
                                          ideal_bits_per_value: bits, unsolved: 0,
                                          out_of_range_index: null})),
          coded_bits_per_value: coded, entropy_bits_per_value: entropy};
}
const explanation = {
  per_segment: true,
  lead: channel([8, 5, 4.5, 4, 3.25], 4.25, 3.5),
  // Silent until R1, and R2 without a figure (a value too large for the model).
  follow: channel([0, 0, null, 2, 1.5], 2.125, 1.75),
};

test('the table\'s steps are to - from, for each channel, null without either figure', () => {
  assert.deepEqual(ladder.step_fields(explanation), {
    lead_r0_r1: -3, follow_r0_r1: 0,
    lead_r1_r2: -0.5, follow_r1_r2: null,
    lead_r2_r3: -0.5, follow_r2_r3: null,
    lead_r3_r4: -0.75, follow_r3_r4: -0.5,
    lead_coder: 0.25, follow_coder: 0.125,   // as coded over R3 ideal
    lead_model: 0.5, follow_model: 0.25,     // R3 ideal over the entropy
  });
  // R4 is a fit per segment: no step to it without the figures per segment.
  const whole = ladder.step_fields(Object.assign({}, explanation, {per_segment: false}));
  assert.equal(whole.lead_r3_r4, null);
  assert.equal(whole.lead_r2_r3, -0.5);
  // A file measured without --explain has every step's column, each without a figure.
  const none = ladder.step_fields(null);
  assert.equal(Object.keys(none).length, 12);
  assert.ok(Object.values(none).every((value) => value === null));
});

test('the ladder says each step in bits per value and per cent of where it comes from', () => {
  const file = {explain: explanation, lead_cut: null, follow_cut: 10};
  const stage = (key) => ladder.kStages.find((s) => s.key === key);
  for (const [channel, key, full, compact] of [
    ['lead', 'R0', '16\u2192R0 \u22128.00 bits/value (\u221250.0%)', '\u22128.00 (\u221250.0%)'],
    ['lead', 'R1', 'R0\u2192R1 \u22123.00 bits/value (\u221237.5%)', '\u22123.00 (\u221237.5%)'],
    ['lead', 'R4', 'R3\u2192R4 \u22120.750 bits/value (\u221218.8%)', '\u22120.750 (\u221218.8%)'],
    ['lead', 'coded', 'coder overhead +0.250 bits/value (+6.25%)', '+0.250 (+6.25%)'],
    // From the entropy to R3 ideal, not the other way round.
    ['lead', 'entropy', 'model overhead +0.500 bits/value (+14.3%)', '+0.500 (+14.3%)'],
    // No per cent of nothing; no step from or to a stage without a figure.
    ['follow', 'R1', 'R0\u2192R1 0.00 bits/value (\u2014)', '0.00 (\u2014)'],
    ['follow', 'R2', 'R1\u2192R2: no figure', null],
    // A channel cut short was coded only up to its cut.
    ['follow', 'coded', 'coder overhead: not comparable, coded only up to frame 10',
     'not comparable, coded only up to frame 10'],
  ]) {
    assert.equal(ladder.ladder_step_text(file, channel, stage(key)), full, `${channel} ${key}`);
    if (compact === null) continue;
    assert.equal(ladder.ladder_step_text(file, channel, stage(key), true), compact,
                 `${channel} ${key}, compact`);
  }
});
