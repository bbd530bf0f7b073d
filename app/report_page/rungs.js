// rungs.js - the ladder's rungs on a file's bits-per-value timeline (with --explain and its
// figures per segment): each rung's ideal cost segment by segment, a line per channel, and a box
// per rung that switches its lines on and off.
(function (page) {
  'use strict';

  const {el} = page.dom;
  const {marks} = page.style;
  const {drawn} = page.charts;
  const {line} = page.time_axis;
  const {kChannels} = page.ladder;

  const kRungMarks = ['circles', 'squares', 'diamonds', 'triangles', 'crosses', 'stars'];
  const kShownRungs = ['R3', 'R4'];

  // The rungs' series for the file's bits chart (none without the figures per segment), and
  // above it a box per rung that switches the rung's two lines on and off; R3 and R4 start on.
  function rung_series(parent, file) {
    const explanation = file.explain;
    if (!explanation || !explanation.per_segment) return [];
    const series = [];
    const boxes = el('div', {'class': 'rung-switches', role: 'group',
                             'aria-label': 'Rungs on the bits-per-value chart'});
    boxes.append(el('span', {text: 'Rungs on the chart (ideal cost per segment): '}));
    explanation.lead.rungs.forEach(function (rung, r) {
      const key = rung.rung;
      const name = key + ' ' + (key === 'R3' ? 'as measured, ideal' : rung.title);
      const mark = marks[kRungMarks[r]];
      const labels = [];
      kChannels.forEach(function (channel, c) {
        const s = line(channel + ' ' + name, channel, c === 0 ? 'solid' : 'dashed',
                       {per_segment: explanation[channel].segment_bits_per_value[key],
                        to_end: true},
                       {strokeWidth: 1}, Object.assign({offset: 8 + 14 * r + 36 * c}, mark));
        s.hidden = !kShownRungs.includes(key);
        s.rung = key;
        labels.push(s.label);
        series.push(s);
      });
      const box = el('input', {type: 'checkbox', 'data-rung': key});
      box.checked = kShownRungs.includes(key);
      box.addEventListener('change', function () {
        const entry = drawn.find((d) => d.file === file.index && d.kind === 'bits');
        const all = entry.chart.getLabels();
        entry.chart.setVisibility(labels.map((label) => all.indexOf(label) - 1), box.checked);
      });
      boxes.append(el('label', null, box, ' ' + name + ' (' + mark.symbol + ' ' + mark.name + ')'));
    });
    parent.append(boxes);
    return series;
  }

  page.rungs = {rung_series: rung_series};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
