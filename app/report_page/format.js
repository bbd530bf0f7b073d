// format.js - figures and names as the page writes them: numbers, durations, changes, and names
// with their invisible characters made visible. Plain functions of their arguments, with no
// page around them (tests/report_page/format.test.js).
(function (page) {
  'use strict';

  const kNone = '\u2014';  // an em dash where there is no figure
  const kMinus = '\u2212';

  function fixed(value, decimals) {
    return value === null || value === undefined ? kNone : value.toFixed(decimals);
  }

  // A coefficient ({value, bits}) as the shortest text that reads back to the same double; JSON
  // has no NaN or infinity, whose value is null and whose bits say which it was.
  function exact(coefficient) {
    if (coefficient.value !== null) return String(coefficient.value);
    if (coefficient.bits === '7ff0000000000000') return '+infinity';
    if (coefficient.bits === 'fff0000000000000') return '-infinity';
    return 'NaN (unsolved)';
  }

  // frames / rate seconds as m:ss.mmm (minutes past 59 go on: 75:00.000), rounded to the
  // millisecond from the exact quotient, a tie up: integers stay exact below 2^53.
  function clock_text(frames, rate) {
    const millis = Math.floor((2 * frames * 1000 + rate) / (2 * rate));
    const minutes = Math.floor(millis / 60000);
    const seconds = Math.floor(millis / 1000) % 60;
    return minutes + ':' + String(seconds).padStart(2, '0') + '.' +
           String(millis % 1000).padStart(3, '0');
  }

  // frames / rate seconds with six decimals, from the exact quotient, a tie up (as the tool's
  // tables write a duration): a moment a millisecond cannot tell, such as a cut at frame 10.
  // Frames below 2^31 keep every integer here below 2^53, exact.
  function seconds_text(frames, rate) {
    const micros = Math.floor((2 * frames * 1000000 + rate) / (2 * rate));
    return Math.floor(micros / 1000000) + '.' + String(micros % 1000000).padStart(6, '0');
  }

  // A change to three significant digits, with at least `decimals` decimals and a sign: -5.11,
  // -0.247, +0.000372 (a true minus sign).
  function change_text(value, decimals) {
    if (value === 0) return '0.' + '0'.repeat(decimals);
    const size = Math.abs(value);
    const shown = Math.min(6, Math.max(decimals, 2 - Math.floor(Math.log10(size))));
    return (value < 0 ? kMinus : '+') + size.toFixed(shown);
  }

  // The decimals a tick label needs for ticks `step` apart: enough that every multiple of the
  // step reads as itself (0.25 apart: two), and none for whole steps.
  function step_decimals(step) {
    if (!(step > 0) || !Number.isFinite(step)) return 0;
    let decimals = Math.max(0, -Math.floor(Math.log10(step)));
    while (decimals < 20 && Math.abs(Number(step.toFixed(decimals)) - step) > step * 1e-9) {
      decimals += 1;
    }
    return decimals;
  }

  // A tick's label: the value with its step's decimals, in plain digits (0.000014, never
  // 1.4e-5 or 1.400000E-5), with a true minus sign, and 0 never negative.
  function tick_text(value, step) {
    const text = Math.abs(value).toFixed(step_decimals(step));
    return value < 0 && Number(text) !== 0 ? kMinus + text : text;
  }

  // seconds as h:mm:ss with `decimals` decimals of a second (1:02:03.5), rounded, a tie up.
  function hms_text(seconds, decimals) {
    const scale = Math.pow(10, decimals);
    const units = Math.floor(seconds * scale + 0.5);
    const whole = Math.floor(units / scale);
    const two = (n) => String(n).padStart(2, '0');
    const text = Math.floor(whole / 3600) + ':' + two(Math.floor(whole / 60) % 60) + ':' +
                 two(whole % 60);
    return decimals > 0 ? text + '.' + String(units % scale).padStart(decimals, '0') : text;
  }

  // Characters that do not show as themselves: C0 and C1 controls, DEL, and the invisible ones
  // that change how the text around them reads (soft hyphen, zero-width and bidirectional
  // controls, line and paragraph separators, the byte order mark).
  const kInvisible =
      /[\u0000-\u001f\u007f-\u009f\u00ad\u200b-\u200f\u2028-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;

  // An invisible character as an escape, as a JSON string writes it: \t, \n, \r, else \u and
  // four hex digits (a tab in a name shows as \t, in a box of its own, in place of a space).
  function visible_character(c) {
    const short = {'\t': '\\t', '\n': '\\n', '\r': '\\r'}[c];
    return short || '\\u' + c.codePointAt(0).toString(16).padStart(4, '0');
  }

  function code_point(c) {
    return 'U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
  }

  // A name as plain text (a canvas, the window's title): its invisible characters replaced.
  function visible_text(text) {
    return String(text).replace(kInvisible, visible_character);
  }

  page.format = {
    kNone: kNone,
    kMinus: kMinus,
    kInvisible: kInvisible,
    fixed: fixed,
    exact: exact,
    clock_text: clock_text,
    seconds_text: seconds_text,
    change_text: change_text,
    step_decimals: step_decimals,
    tick_text: tick_text,
    hms_text: hms_text,
    visible_character: visible_character,
    code_point: code_point,
    visible_text: visible_text,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
