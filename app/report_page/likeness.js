// likeness.js - how alike a file's channels are over time (with --explain and its figures per
// segment): their correlation and the level of their difference on the file's time axis, with
// the passages that have no side signal (both channels silent, or the channels identical)
// shaded and named rather than left as gaps, and those in anti-phase (correlation -1) shaded
// and named alike.
(function (page) {
  'use strict';

  const {el} = page.dom;
  const {colours} = page.style;
  const {segments_text} = page.time_axis;
  const {time_chart} = page.time_chart;

  // The runs of segments without a side signal, {word: 'silent' (both channels) or
  // 'identical', first, last (segments)}, and of those whose channels are in anti-phase (word
  // 'anti-phase': a correlation of exactly -1, each channel the other's negative scaled, as
  // inverted channels are), in the order of the segments.
  function alike_bands(file) {
    const timeline = file.analysis.timeline;
    const side = file.explain.side_rms_dbfs;
    const correlation = file.explain.correlation;
    const bands = [];
    side.forEach(function (level, segment) {
      const inverted = level !== null && correlation[segment] === -1;
      if (level !== null && !inverted) return;
      const silent = timeline.lead.rms_dbfs[segment] === null &&
                     timeline.follow.rms_dbfs[segment] === null;
      const word = inverted ? 'anti-phase' : silent ? 'silent' : 'identical';
      const last = bands[bands.length - 1];
      if (last && last.word === word && last.last === segment - 1) {
        last.last = segment;
      } else {
        bands.push({word: word, first: segment, last: segment});
      }
    });
    return bands;
  }

  // Shades each band and writes its word in it where the word fits.
  function band_painter(file, bands) {
    const timeline = file.analysis.timeline;
    const end = (segment) => (segment + 1 < timeline.first_frame.length ?
                              timeline.first_frame[segment + 1] : file.first_frame + file.frames);
    return function (ctx, area, chart) {
      ctx.save();
      ctx.font = 'bold 12px sans-serif';
      ctx.textAlign = 'center';
      for (const band of bands) {
        const from = chart.toDomXCoord(timeline.first_frame[band.first] / timeline.sample_rate);
        const to = chart.toDomXCoord(end(band.last) / timeline.sample_rate);
        const left = Math.max(from, area.x);
        const right = Math.min(to, area.x + area.w);
        if (right <= left) continue;
        ctx.fillStyle = 'rgba(0, 0, 0, 0.08)';
        ctx.fillRect(left, area.y, right - left, area.h);
        if (ctx.measureText(band.word).width + 6 <= right - left) {
          ctx.fillStyle = '#333333';
          ctx.fillText(band.word, (left + right) / 2, area.y + area.h / 2);
        }
      }
      ctx.restore();
    };
  }

  function inter_channel_causes(file, bands) {
    const timeline = file.analysis.timeline;
    const causes = [];
    for (const word of ['silent', 'identical']) {
      const list = [];
      for (const band of bands.filter((b) => b.word === word)) {
        for (let s = band.first; s <= band.last; s += 1) list.push(s);
      }
      if (!list.length) continue;
      causes.push({
        'silent': 'both channels are silent in ' + segments_text(timeline, list) + ': no ' +
                  'correlation and no side level (shaded, marked "silent")',
        'identical': 'the channels are identical in ' + segments_text(timeline, list) + ': no ' +
                     'side signal at all (shaded, marked "identical")',
      }[word]);
    }
    const constant = [];
    file.explain.correlation.forEach(function (value, segment) {
      const silent = timeline.lead.rms_dbfs[segment] === null &&
                     timeline.follow.rms_dbfs[segment] === null;
      if (value === null && !silent) constant.push(segment);
    });
    if (constant.length) {
      causes.push('a channel is constant in ' + segments_text(timeline, constant) +
                  ': no correlation');
    }
    return causes;
  }

  // The passages in anti-phase, in words: not gaps (their side level is there), but named as
  // the identical ones are.
  function anti_phase_text(file, bands) {
    const list = [];
    for (const band of bands.filter((b) => b.word === 'anti-phase')) {
      for (let s = band.first; s <= band.last; s += 1) list.push(s);
    }
    if (!list.length) return null;
    return 'In anti-phase: the channels are in anti-phase in ' +
           segments_text(file.analysis.timeline, list) + ', a correlation of \u22121, the one ' +
           'channel the other inverted (shaded, marked "anti-phase").';
  }

  // The channels' correlation (left axis) and the level of their difference (right axis),
  // segment by segment, on the file's time axis.
  function inter_channel_chart(parent, file) {
    const explanation = file.explain;
    const bands = alike_bands(file);
    const chart = time_chart(parent, 'inter-channel', file, [
      {label: 'correlation of the channels\' samples (solid)', channel: null, dash: 'solid',
       colour: colours.other, drawing: {}, per_segment: explanation.correlation, to_end: true},
      {label: 'side level: RMS of lead \u2212 follow (dashed, right axis)', channel: null,
       dash: 'dashed', axis: 'y2', colour: colours.grey, drawing: {},
       per_segment: explanation.side_rms_dbfs, to_end: true},
    ], {
      title: 'How alike the channels are: their correlation and their difference\'s level',
      ylabel: 'correlation (\u22121 to 1)',
      valueRange: [-1.1, 1.1],
      right_title: 'side level (dBFS)',
      right_axis: {valueFormatter: (level) => level.toFixed(2) + ' dBFS'},
      underlayCallback: band_painter(file, bands),
      causes: inter_channel_causes(file, bands),
      entry: {bands: bands},
    });
    const anti_phase = anti_phase_text(file, bands);
    if (anti_phase) parent.append(el('p', {'class': 'note anti-phase', text: anti_phase}));
    return chart;
  }

  page.likeness = {
    alike_bands: alike_bands,
    inter_channel_causes: inter_channel_causes,
    anti_phase_text: anti_phase_text,
    inter_channel_chart: inter_channel_chart,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
