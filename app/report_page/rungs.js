// rungs.js - the ladder's rungs on a file's bits-per-value timeline (with --explain and its
// figures per segment): each rung's ideal cost segment by segment, a line per channel, R4's
// residuals alone, and the reference coder's bits per value over both channels, with a box for
// each that switches its lines on and off.
(function (page) {
  'use strict';

  const {el} = page.dom;
  const {colours, marks} = page.style;
  const {drawn} = page.charts;
  const {line, segments_text} = page.time_axis;
  const {kChannels, reference_name, reference_library} = page.ladder;

  const kRungMarks = ['circles', 'squares', 'diamonds', 'triangles', 'crosses', 'stars'];
  const kShownRungs = ['R3', 'R4', 'R5', 'reference'];

  // The lines a file's bits chart may show besides its own: {key, name, mark, lines: [{channel,
  // per_segment}], unsolved: per channel}, R0 .. R5, R4's residuals alone (no code length) and
  // the reference coder (both channels together, a line of its own colour), those the document
  // has.
  function rung_lines(file) {
    const explanation = file.explain;
    const lines = explanation.lead.rungs.map(function (rung, r) {
      const key = rung.rung;
      return {key: key, name: key + ' ' + (key === 'R3' ? 'as measured, ideal' : rung.title),
              mark: marks[kRungMarks[r]],
              lines: kChannels.map((channel) => ({
                channel: channel,
                per_segment: explanation[channel].segment_bits_per_value[key]})),
              unsolved: kChannels.map((channel) => explanation[channel].rungs[r].unsolved)};
    }).filter((rung) => rung.lines.every((l) => l.per_segment));
    if (explanation.lead.segment_bits_per_value.r4_residuals) {
      lines.push({key: 'r4_residuals', name: 'R4\'s residuals alone (no code length)',
                  mark: marks.pentagons, unsolved: [0, 0],
                  lines: kChannels.map((channel) => ({
                    channel: channel,
                    per_segment: explanation[channel].segment_bits_per_value.r4_residuals}))});
    }
    const reference = explanation.reference;
    if (reference && reference.segment_bits_per_value) {
      lines.push({key: 'reference', name: reference_name(reference) + ' (' +
                                          reference_library(reference) + ')',
                  mark: marks.pluses, unsolved: [0, 0],
                  lines: [{channel: null, per_segment: reference.segment_bits_per_value}]});
    }
    return lines;
  }

  // Where R4 left coefficients unsolved, segment by segment: a phrase per channel.
  function unsolved_segments(file) {
    const explanation = file.explain;
    const timeline = file.analysis.timeline;
    const phrases = [];
    for (const channel of kChannels) {
      const counts = explanation[channel].segment_unsolved;
      if (!counts) continue;
      const list = counts.map((n, s) => (n > 0 ? s : -1)).filter((s) => s >= 0);
      if (list.length) {
        phrases.push('the ' + channel + ' channel in ' + segments_text(timeline, list) + ' (' +
                     counts.reduce((a, b) => a + b, 0) + ' in all)');
      }
    }
    return phrases;
  }

  // The rungs' series for the file's bits chart (none without the figures per segment), and
  // above it a box per rung that switches the rung's lines on and off; R3, R4, R5 and the
  // reference coder start on.
  function rung_series(parent, file) {
    const explanation = file.explain;
    if (!explanation || !explanation.per_segment) return [];
    const series = [];
    const boxes = el('div', {'class': 'rung-switches', role: 'group',
                             'aria-label': 'Rungs on the bits-per-value chart'});
    boxes.append(el('span', {text: 'Rungs on the chart (ideal cost per segment): '}));
    rung_lines(file).forEach(function (rung, r) {
      const labels = [];
      rung.lines.forEach(function (figures, c) {
        const s = figures.channel === null ?
            Object.assign(line(rung.name + ', both channels', 'lead', 'dotted',
                               {per_segment: figures.per_segment, to_end: true},
                               {strokeWidth: 2}, Object.assign({offset: 30}, rung.mark)),
                          {channel: null, colour: colours.other}) :
            line(figures.channel + ' ' + rung.name, figures.channel, c === 0 ? 'solid' : 'dashed',
                 {per_segment: figures.per_segment, to_end: true},
                 {strokeWidth: 1}, Object.assign({offset: 8 + 14 * r + 36 * c}, rung.mark));
        s.hidden = !kShownRungs.includes(rung.key);
        s.rung = rung.key;
        labels.push(s.label);
        series.push(s);
      });
      const box = el('input', {type: 'checkbox', 'data-rung': rung.key});
      box.checked = kShownRungs.includes(rung.key);
      box.addEventListener('change', function () {
        const entry = drawn.find((d) => d.file === file.index && d.kind === 'bits');
        const all = entry.chart.getLabels();
        entry.chart.setVisibility(labels.map((label) => all.indexOf(label) - 1), box.checked);
      });
      const unsolved = kChannels.filter((c, k) => rung.unsolved[k] > 0)
                                .map((c) => c + ' ' + rung.unsolved[kChannels.indexOf(c)]);
      boxes.append(el('label', null, box, ' ' + rung.name + ' (' + rung.mark.symbol + ' ' +
                                           rung.mark.name +
                                           (unsolved.length ? '; unsolved: ' + unsolved.join(', ') :
                                                              '') + ')'));
    });
    parent.append(boxes);
    const unsolved = unsolved_segments(file);
    if (unsolved.length) {
      parent.append(el('p', {'class': 'note unsolved',
                             text: 'R4 left coefficients unsolved (counted as 0, the inputs ' +
                                   'they weigh dropped) in ' + unsolved.join('; ') + '.'}));
    }
    return series;
  }

  page.rungs = {rung_lines: rung_lines, unsolved_segments: unsolved_segments,
                rung_series: rung_series};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
