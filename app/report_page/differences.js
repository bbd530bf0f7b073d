// differences.js - differences over time (with --explain and its figures per segment): any two
// of a file's figures per segment (a rung, R4's residuals alone, the entropies, the figure as
// coded, the reference coder), the one minus the other segment by segment, for each channel and
// both, the reader picking the two; on the file's time axis, zoomed with its other charts.
// compare.js takes the same figures to set recordings against one another.
(function (page) {
  'use strict';

  const {el} = page.dom;
  const {colours} = page.style;
  const {drawn} = page.charts;
  const {line, segments_text} = page.time_axis;
  const {time_chart, update_time_chart} = page.time_chart;
  const {kChannels, kFigureWords, reference_name, reference_library} = page.ladder;

  // Both channels' figure of a segment from each channel's: the mean, as each channel's values
  // in a segment are as many as the other's (every rung costs every value of both).
  function mean_of(lead, follow) {
    const length = Math.max(lead.length, follow.length);
    const both = [];
    for (let s = 0; s < length; s += 1) {
      const a = s < lead.length ? lead[s] : null;
      const b = s < follow.length ? follow[s] : null;
      both.push(a === null || b === null ? null : (a + b) / 2);
    }
    return both;
  }

  // Both channels' bits per value as coded, segment by segment: their bytes over their values
  // (8 x bytes / values), where both channels coded the whole segment (not from a cut on).
  function coded_both(file) {
    const timeline = file.analysis.timeline;
    const lead = timeline.lead;
    const follow = timeline.follow;
    const count = timeline.first_frame.length;
    const full = (channel, s) => s < timeline[channel].stream_bytes.length &&
                                 (file[channel + '_cut'] === null ||
                                  s < timeline[channel].stream_bytes.length - 1);
    const both = [];
    for (let s = 0; s < count; s += 1) {
      const values = full('lead', s) && full('follow', s) ?
                     lead.coded_values[s] + follow.coded_values[s] : 0;
      both.push(values > 0 ? 8 * (lead.stream_bytes[s] + follow.stream_bytes[s]) / values : null);
    }
    return both;
  }

  // The figures a file has per segment, each {key, name (short, for a legend), title (in full),
  // lead, follow, both: arrays per segment, null where it has none}: as coded (every measured
  // file with a timeline), and with --explain's figures per segment R0 .. R5, R4's residuals
  // alone, R3's and R4's entropy and the reference coder (both channels alone), those the
  // document has.
  function segment_figures(file) {
    const timeline = file.analysis.timeline;
    if (!timeline || !timeline.first_frame.length) return [];
    const figures = [{key: 'coded', name: 'as coded', title: 'R3 as coded (the printed figure)',
                      lead: timeline.lead.bits_per_value,
                      follow: timeline.follow.bits_per_value,
                      both: timeline.lead.stream_bytes ? coded_both(file) : null}];
    const explanation = file.explain;
    if (!explanation || !explanation.per_segment) return figures;
    const per_channel = (key, name, title, from) => {
      const lead = from(explanation.lead);
      const follow = from(explanation.follow);
      if (lead && follow) {
        figures.push({key: key, name: name, title: title, lead: lead, follow: follow,
                      both: mean_of(lead, follow)});
      }
    };
    for (const rung of explanation.lead.rungs) {
      per_channel(rung.rung, rung.rung, rung.rung + ' ' + rung.title,
                  (e) => e.segment_bits_per_value[rung.rung]);
    }
    per_channel('r4_residuals', 'R4 residuals', 'R4\'s residuals alone (no code length)',
                (e) => e.segment_bits_per_value.r4_residuals);
    for (const rung of ['R3', 'R4']) {
      per_channel('entropy_' + rung, rung + ' entropy', 'the entropy of ' + rung + '\'s values',
                  (e) => (e.segment_entropy_bits_per_value || {})[rung]);
    }
    const reference = explanation.reference;
    if (reference && reference.segment_bits_per_value) {
      figures.push({key: 'reference', name: reference_name(reference),
                    title: reference_name(reference) + ' (' + reference_library(reference) +
                           ', both channels together)',
                    lead: null, follow: null, both: reference.segment_bits_per_value});
    }
    return figures;
  }

  // to - from, value by value: null where either has none.
  function difference(from, to) {
    if (!from || !to) return null;
    const length = Math.max(from.length, to.length);
    const out = [];
    for (let i = 0; i < length; i += 1) {
      const a = i < from.length ? from[i] : null;
      const b = i < to.length ? to[i] : null;
      out.push(a === null || b === null ? null : b - a);
    }
    return out;
  }

  // The dashes of each figure's line, wherever differences are drawn.
  const kDashes = {lead: 'solid', follow: 'dashed', both: 'dotted'};
  const kColours = {lead: colours.lead, follow: colours.follow, both: colours.other};

  // The series of a file's differences, to - from (figures of segment_figures), a line per
  // channel and one for both; a figure that has no channel's (the reference coder) leaves that
  // channel's line without values.
  function difference_series(file, from, to) {
    const text = to.name + ' \u2212 ' + from.name;
    return ['lead', 'follow', 'both'].map(function (figure) {
      const s = line(kFigureWords[figure] + ': ' + text, figure === 'both' ? null : figure,
                     kDashes[figure],
                     {per_segment: difference(from[figure], to[figure]) || [], to_end: true},
                     {strokeWidth: figure === 'both' ? 2 : 1.5});
      s.colour = kColours[figure];
      s.figure = figure;
      return s;
    });
  }

  function line_name(figure) {
    return figure === 'both' ? 'the both-channels line' : 'the ' + figure + ' channel\'s line';
  }

  // Why a difference's lines have gaps.
  function difference_causes(file, series, from, to) {
    const timeline = file.analysis.timeline;
    const causes = [];
    const only_both = [from, to].filter((f) => f.lead === null);
    if (only_both.length) {
      causes.push(only_both.map((f) => f.name).join(' and ') + ' codes both channels together: ' +
                  'only the both-channels line');
    }
    for (const s of series) {
      if (s.figure !== 'both' && only_both.length) continue;
      const missing = [];
      for (let i = 0; i < timeline.first_frame.length; i += 1) {
        if (i >= s.per_segment.length || s.per_segment[i] === null) missing.push(i);
      }
      if (missing.length && missing.length < timeline.first_frame.length) {
        causes.push(line_name(s.figure) + ' has no figure in ' + segments_text(timeline, missing) +
                    ', where ' +
                    'one of the two has none (a segment that coded nothing, a channel past its ' +
                    'cut)');
      } else if (missing.length) {
        causes.push(line_name(s.figure) + ' has no figure at all');
      }
    }
    return causes;
  }

  // A select of the figures, the one at `chosen` selected.
  function figure_select(figures, chosen, label) {
    const select = el('select', {'aria-label': label});
    for (const figure of figures) {
      const option = el('option', {value: figure.key, text: figure.title});
      option.selected = figure.key === chosen;
      select.append(option);
    }
    return select;
  }

  // The pair a reader sees first: what the whole-file fit costs (R4 - R3), else the first two.
  function first_pair(figures) {
    const keys = figures.map((f) => f.key);
    if (keys.includes('R3') && keys.includes('R4')) return ['R3', 'R4'];
    return [keys[0], keys[Math.min(1, keys.length - 1)]];
  }

  function difference_title(from, to) {
    return 'Differences over time: ' + to.name + ' \u2212 ' + from.name + ', segment by segment';
  }

  // The chart of a file's differences, with the two selects above it that pick them: the
  // figure shown minus the figure it is set against.
  function differences_chart(parent, file) {
    const figures = segment_figures(file);
    const by_key = (key) => figures.find((f) => f.key === key);
    const [from_key, to_key] = first_pair(figures);
    const controls = el('div', {'class': 'difference-choice', role: 'group',
                                'aria-label': 'The two figures set against each other'});
    const to_select = figure_select(figures, to_key, 'the figure shown');
    const from_select = figure_select(figures, from_key, 'the figure it is set against');
    to_select.dataset.side = 'to';
    from_select.dataset.side = 'from';
    controls.append(el('span', {text: 'Difference per segment: '}), to_select,
                    el('span', {text: ' \u2212 '}), from_select);
    parent.append(controls);
    let from = by_key(from_key);
    let to = by_key(to_key);
    let series = difference_series(file, from, to);
    const chart = time_chart(parent, 'differences', file, series, {
      title: difference_title(from, to),
      ylabel: '\u0394 bits per value',
      causes: [],
      entry: {differences: {from: from.key, to: to.key}},
    });
    const entry = drawn.find((d) => d.chart === chart);
    const note = el('p', {'class': 'note gaps differences'});
    parent.append(note);
    function say_causes() {
      const causes = difference_causes(file, series, from, to);
      note.textContent = causes.length ? 'Gaps: ' + causes.join('; ') + '.' : '';
      note.hidden = causes.length === 0;
    }
    say_causes();
    function redraw() {
      from = by_key(from_select.value);
      to = by_key(to_select.value);
      series = difference_series(file, from, to);
      entry.differences = {from: from.key, to: to.key};
      update_time_chart(chart, file, series, {title: difference_title(from, to)});
      say_causes();
    }
    to_select.addEventListener('change', redraw);
    from_select.addEventListener('change', redraw);
    return chart;
  }

  page.differences = {
    mean_of: mean_of,
    coded_both: coded_both,
    segment_figures: segment_figures,
    difference: difference,
    kDashes: kDashes,
    kColours: kColours,
    difference_series: difference_series,
    difference_causes: difference_causes,
    figure_select: figure_select,
    first_pair: first_pair,
    differences_chart: differences_chart,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
