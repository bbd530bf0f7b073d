// time_axis.test.js - the ticks of the charts on the time axis (time_axis.js): the time axis in
// h:mm:ss from an hour on, at the clock's own steps, and the value axes' labels in plain digits.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {time_axis} = require('./load.js');

test('a time axis reaching an hour is in h:mm:ss at the clock\'s steps', () => {
  assert.equal(time_axis.past_an_hour(3599.99), false);
  assert.equal(time_axis.past_an_hour(3600), true);
  const labels = (low, high, pixels) => time_axis.clock_ticks(low, high, pixels, 100)
                                                 .map((t) => t.label);
  // An hour and a quarter over 800 pixels, 8 labels' room: every 10 minutes; over 500 pixels
  // every 15.
  assert.deepEqual(labels(0, 4500, 800), ['0:00:00', '0:10:00', '0:20:00', '0:30:00', '0:40:00',
                                          '0:50:00', '1:00:00', '1:10:00']);
  assert.deepEqual(labels(0, 4500, 500),
                   ['0:00:00', '0:15:00', '0:30:00', '0:45:00', '1:00:00', '1:15:00']);
  // Zoomed into ten seconds across the hour: every 2 seconds.
  assert.deepEqual(labels(3595, 3605, 500), ['0:59:56', '0:59:58', '1:00:00', '1:00:02',
                                            '1:00:04']);
  // Into a second: tenths, their values exact multiples of the step.
  const ticks = time_axis.clock_ticks(3600.05, 3600.45, 400, 100);
  assert.deepEqual(ticks, [{v: 3600.1, label: '1:00:00.1'}, {v: 3600.2, label: '1:00:00.2'},
                           {v: 3600.3, label: '1:00:00.3'}, {v: 3600.4, label: '1:00:00.4'}]);
  // Ten hours on a narrow axis: every 2 hours.
  assert.deepEqual(labels(0, 36000, 500), ['0:00:00', '2:00:00', '4:00:00', '6:00:00',
                                          '8:00:00', '10:00:00']);
});

test('a value axis\'s ticks are labelled in plain digits, their step\'s decimals', () => {
  const ticks = [{v: 0, label: '0'}, {v: 0.000005, label: '5e-6'}, {v: 0.00001, label: '1e-5'},
                 {v: 0.000015, label: ''}];
  assert.deepEqual(time_axis.plain_ticks(ticks).map((t) => t.label),
                   ['0.000000', '0.000005', '0.000010', '']);  // an unlabelled tick stays so
  assert.deepEqual(time_axis.plain_ticks([{v: -2, label: '-2'}, {v: 0, label: '0'},
                                          {v: 2, label: '2'}]).map((t) => t.label),
                   ['\u22122', '0', '2']);
});
