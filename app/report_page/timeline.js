// timeline.js - a file's timeline: its charts on one time axis, segment by segment, zoomed
// together: the bits per value (with --explain, the ladder's rungs and the reference coder
// too), the signal level, the prediction gain and (with --explain) how alike the channels are
// and any two figures' difference.
(function (page) {
  'use strict';

  const {el} = page.dom;
  const {colours} = page.style;
  const {line} = page.time_axis;
  const {time_chart} = page.time_chart;
  const {rung_series} = page.rungs;
  const {inter_channel_chart} = page.likeness;
  const {differences_chart} = page.differences;

  // Each channel's bits per value, segment by segment and for the whole file; with --explain,
  // the ladder's rungs segment by segment too, each switched on and off by a box of its own
  // (rungs.js).
  function bits_chart(parent, file) {
    const a = file.analysis;
    const timeline = a.timeline;
    const whole = (channel) => (file[channel + '_cut'] === null ? channel + ', whole file' :
                                                                  channel + ', up to its cut');
    const rungs = rung_series(parent, file);
    return time_chart(parent, 'bits', file, [
      line('lead', 'lead', 'solid', {per_segment: timeline.lead.bits_per_value}),
      line('follow', 'follow', 'dashed', {per_segment: timeline.follow.bits_per_value}),
      line(whole('lead'), 'lead', 'dotted', {whole: a.lead.bits_per_value}, {strokeWidth: 2}),
      line(whole('follow'), 'follow', 'dot-dash', {whole: a.follow.bits_per_value},
           {strokeWidth: 2}),
    ].concat(rungs), {
      title: 'Bits per value over time',
      ylabel: 'bits per value',
      includeZero: true,
      showRangeSelector: true,
      rangeSelectorHeight: 32,
      // With the range selector dygraphs makes a drag pan; here it zooms, as on the other two.
      interactionModel: Dygraph.defaultInteractionModel,
    });
  }

  function level_chart(parent, file) {
    const timeline = file.analysis.timeline;
    const lead = timeline.lead;
    const follow = timeline.follow;
    const series = [
      line('lead RMS', 'lead', 'solid', {per_segment: lead.rms_dbfs}),
      line('follow RMS', 'follow', 'dashed', {per_segment: follow.rms_dbfs}),
      line('lead peak', 'lead', 'dotted', {per_segment: lead.peak_dbfs}, {strokeWidth: 1}),
      line('follow peak', 'follow', 'dot-dash', {per_segment: follow.peak_dbfs}, {strokeWidth: 1}),
    ];
    // No marker where none clipped.
    const counts = (values) => values.map((count) => (count > 0 ? count : null));
    const any_clipped = lead.clipped.concat(follow.clipped).some((count) => count > 0);
    if (any_clipped) {
      const markers = {strokeWidth: 0, drawPoints: true, pointSize: 4, stepPlot: false};
      series.push({label: 'lead clipped samples per segment (squares, right axis)',
                   channel: 'lead', colour: colours.lead, per_segment: counts(lead.clipped),
                   symbol: '\u25A0',
                   markers: Object.assign({drawPointCallback: Dygraph.Circles.SQUARE,
                                           drawHighlightPointCallback: Dygraph.Circles.SQUARE},
                                          markers)});
      series.push({label: 'follow clipped samples per segment (triangles, right axis)',
                   channel: 'follow', colour: colours.follow, per_segment: counts(follow.clipped),
                   symbol: '\u25B2',
                   markers: Object.assign({drawPointCallback: Dygraph.Circles.TRIANGLE,
                                           drawHighlightPointCallback: Dygraph.Circles.TRIANGLE},
                                          markers)});
    }
    return time_chart(parent, 'level', file, series, {
      title: 'Signal level' + (any_clipped ? ' and samples at the 16-bit limits' :
                                             ' (no sample at the 16-bit limits)'),
      ylabel: 'level (dBFS)',
      right_title: 'clipped samples',
    });
  }

  function gain_chart(parent, file) {
    const timeline = file.analysis.timeline;
    return time_chart(parent, 'gain', file, [
      line('lead', 'lead', 'solid', {per_segment: timeline.lead.prediction_gain_db}),
      line('follow', 'follow', 'dashed', {per_segment: timeline.follow.prediction_gain_db}),
    ], {
      title: 'Prediction gain: signal RMS over residual RMS',
      ylabel: 'prediction gain (dB)',
    });
  }

  function draw_timeline(parent, file) {
    const timeline = file.analysis.timeline;
    if (!timeline || !timeline.first_frame || timeline.first_frame.length === 0) {
      parent.append(el('p', {'class': 'note', text: 'This measurement carries no timeline.'}));
      return;
    }
    parent.append(el('p', {'class': 'hint',
                           text: 'Each step is one segment of ' + timeline.segment_frames +
                                 ' frames. Drag across a chart to zoom into a stretch, ' +
                                 'shift-drag to move along it, double-click to zoom out; or ' +
                                 'move the window under the first chart. The charts zoom ' +
                                 'together.'}));
    const charts = [bits_chart(parent, file), level_chart(parent, file), gain_chart(parent, file)];
    if (file.explain && file.explain.per_segment) {
      charts.push(inter_channel_chart(parent, file));
      charts.push(differences_chart(parent, file));
    }
    Dygraph.synchronize(charts, {zoom: true, selection: true, range: false});
  }

  page.timeline = {draw_timeline: draw_timeline};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
