// format.test.js - durations, numbers and names as the page writes them (format.js).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {format} = require('./load.js');

test('a duration is m:ss.mmm of the exact quotient, a tie up, minutes going on past 59', () => {
  for (const [frames, rate, text] of [
    [0, 44100, '0:00.000'],
    [132300, 44100, '0:03.000'],
    [1, 2000, '0:00.001'],             // 0.5 ms: the tie goes up
    [1, 3000, '0:00.000'],             // 0.333 ms
    [2, 3000, '0:00.001'],             // 0.667 ms
    [119999, 2000, '1:00.000'],        // 59999.5 ms: up into the next minute
    [3600 * 44100 - 1, 44100, '60:00.000'],
    [75 * 60 * 8000, 8000, '75:00.000'],
    [2147483647, 1, '35791394:07.000'],  // the most frames: still exact
    [2147483647, 44100, '811:35.774'],   // 48695.774263 s
  ]) {
    assert.equal(format.clock_text(frames, rate), text, `${frames} frames at ${rate} Hz`);
  }
});

test('a moment is seconds to six decimals of the exact quotient, a tie up', () => {
  for (const [frames, rate, text] of [
    [10, 44100, '0.000227'],           // a cut at frame 10
    [1, 2000000, '0.000001'],          // 0.5 us: the tie goes up
    [1, 3, '0.333333'],
    [2, 3, '0.666667'],
    [44100, 44100, '1.000000'],
    [2147483647, 7, '306783378.142857'],
  ]) {
    assert.equal(format.seconds_text(frames, rate), text, `${frames} frames at ${rate} Hz`);
  }
});

test('a figure has its decimals (a tie up), and a dash where there is none', () => {
  assert.equal(format.fixed(null, 6), '\u2014');
  assert.equal(format.fixed(undefined, 6), '\u2014');
  assert.equal(format.fixed(0, 6), '0.000000');
  assert.equal(format.fixed(1.2345675, 6), '1.234568');
  assert.equal(format.fixed(0.125, 2), '0.13');  // exactly a tie
  assert.equal(format.fixed(0.375, 2), '0.38');
});

test('a change has three significant digits, at least its decimals and a true sign', () => {
  for (const [value, decimals, text] of [
    [0, 2, '0.00'],
    [0, 1, '0.0'],
    [-5.114, 2, '\u22125.11'],
    [-0.2474, 2, '\u22120.247'],
    [0.000372, 2, '+0.000372'],
    [1.234e-7, 2, '+0.000000'],       // six decimals at most
    [123.456, 1, '+123.5'],           // no fewer than its decimals
    [-37.5, 1, '\u221237.5'],
    [9.996, 2, '+10.00'],             // rounds into another digit: the decimals stand
  ]) {
    assert.equal(format.change_text(value, decimals), text, `${value}, ${decimals} decimals`);
  }
});

test('a coefficient reads back to its double; JSON\'s null is what its bits say', () => {
  assert.equal(format.exact({value: 0.1, bits: '3fb999999999999a'}), '0.1');
  assert.equal(format.exact({value: -1.5e-300, bits: '81d1c4a0e1f2b2d3'}), '-1.5e-300');
  assert.equal(format.exact({value: null, bits: '7ff0000000000000'}), '+infinity');
  assert.equal(format.exact({value: null, bits: 'fff0000000000000'}), '-infinity');
  assert.equal(format.exact({value: null, bits: '7ff8000000000000'}), 'NaN (unsolved)');
});

test('a name shows its invisible characters as escapes and everything else as it is', () => {
  for (const [name, shown] of [
    ['tab\tand  two spaces.raw', 'tab\\tand  two spaces.raw'],
    ['line\r\nbreak', 'line\\r\\nbreak'],
    ['\u0000\u001f\u007f\u009f', '\\u0000\\u001f\\u007f\\u009f'],
    ['soft\u00adhyphen', 'soft\\u00adhyphen'],
    ['\u202eevil.wav', '\\u202eevil.wav'],          // right-to-left override
    ['zero\u200bwidth\ufeff', 'zero\\u200bwidth\\ufeff'],
    ['caf\u00e9 \u266b \u4e2d.wav', 'caf\u00e9 \u266b \u4e2d.wav'],
    ['<b>&amp;</b>', '<b>&amp;</b>'],              // text, not markup: left to the page
  ]) {
    assert.equal(format.visible_text(name), shown);
    assert.equal(format.visible_text(name), shown, 'the same a second time');
  }
  assert.equal(format.code_point('\u202e'), 'U+202E');
});

test('a tick\'s label is plain digits with its step\'s decimals and a true minus sign', () => {
  for (const [value, step, text] of [
    [0.000014, 0.000002, '0.000014'],  // no 1.4e-5, no 1.400000E-5
    [0.0003, 0.0001, '0.0003'],
    [-0.25, 0.25, '\u22120.25'],       // a step of 0.25 needs two decimals
    [2.5, 2.5, '2.5'],
    [-0.00000000001, 0.1, '0.0'],      // rounded to 0: never negative
    [12, 2, '12'],
    [3600, 600, '3600'],
    [0.1 + 0.2, 0.1, '0.3'],           // a sum's rounding does not show
    [1e-12, 5e-13, '0.0000000000010'],
  ]) {
    assert.equal(format.tick_text(value, step), text, `${value} in steps of ${step}`);
  }
});

test('a time past an hour is h:mm:ss, its fraction to the decimals asked, a tie up', () => {
  for (const [seconds, decimals, text] of [
    [0, 0, '0:00:00'],
    [3599, 0, '0:59:59'],
    [3600, 0, '1:00:00'],
    [3723.5, 1, '1:02:03.5'],
    [3723.5, 0, '1:02:04'],            // the tie goes up
    [3599.9996, 3, '1:00:00.000'],     // rounded up into the next hour
    [86400 + 61.25, 2, '24:01:01.25'],  // hours go on past a day
  ]) {
    assert.equal(format.hms_text(seconds, decimals), text, `${seconds} s, ${decimals} decimals`);
  }
});
