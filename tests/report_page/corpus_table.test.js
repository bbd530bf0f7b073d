// corpus_table.test.js - the corpus table's order when sorted by a column (corpus_table.js): a
// channel cut short has a ratio no other compares with, and sorts after every comparable one,
// whichever way; a file without the figure after those.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {corpus_table} = require('./load.js');

// Files as records.js makes them, with the figures the columns sort by: a lead ratio (its cut,
// if any), and the ladder's R0→R1 and coder overhead for the lead channel.
function file(index, lead_ratio, lead_cut, r0_r1, coder) {
  return {index: index, explain: {}, lead_ratio: lead_ratio, lead_cut: lead_cut,
          follow_ratio: 0.5, follow_cut: null, lead_r0_r1: r0_r1, lead_coder: coder};
}
const files = [
  file(0, 0.5, null, -3, 0.02),
  file(1, 0.1, 10, -1, 0.9),       // cut short: its tiny ratio is not the best
  file(2, null, null, null, null),  // not measured
  file(3, 0.3, null, -2, 0.01),
  file(4, 0.5, null, -4, 0.03),     // the same ratio as file 0
  file(5, 0.9, 400, -5, 0.001),    // cut short too
];

function order(key, ascending) {
  const column = corpus_table.table_columns(files, true).find((c) => c.key === key);
  return corpus_table.sorted_files(files, column, ascending).map((f) => f.index);
}

test('sorted by a ratio: comparable ratios in order, then the cut channels, then the rest', () => {
  // Equal figures, and files that are not compared, stay in the order of the arguments.
  assert.deepEqual(order('lead_ratio', true), [3, 0, 4, 1, 5, 2]);
  assert.deepEqual(order('lead_ratio', false), [0, 4, 3, 1, 5, 2]);
});

test('sorted by a step: only the coder overhead of a channel cut short is not comparable', () => {
  // The cut channel's R0→R1 counts all its values, as every other's does.
  assert.deepEqual(order('lead_r0_r1', true), [5, 4, 0, 3, 1, 2]);
  assert.deepEqual(order('lead_r0_r1', false), [1, 3, 0, 4, 5, 2]);
  assert.deepEqual(order('lead_coder', true), [3, 0, 4, 1, 5, 2]);
  assert.deepEqual(order('lead_coder', false), [4, 0, 3, 1, 5, 2]);
});

test('a cut channel\'s ratio shows where its coding stopped, its figure on hover', () => {
  const record = {frames: 132300, lead_cut: 10, lead_ratio: 0.0000907, lead_ratio_text: '0.000091',
                  follow_cut: null, follow_ratio: 0.5, follow_ratio_text: '0.500000'};
  assert.deepEqual(corpus_table.ratio_cell(record, 'lead'), {
    text: 'cut at frame 10',
    title: 'ratio 0.000091, over all 132300 frames though coding stopped at frame 10: not ' +
           'comparable with other ratios'});
  assert.deepEqual(corpus_table.ratio_cell(record, 'follow'), {text: '0.500000', title: '0.5'});
});
